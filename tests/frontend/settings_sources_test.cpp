// Where a command's settings come from: the file or the profile named, else
// the person's default.toml or the built-in record as the command asks, then
// every --set in order; the label says which. A --set that is not KEY=VALUE
// is refused, with the command's example or without one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "frontend/settings_form.h"
#include "frontend/settings_sources.h"
#include "harness.h"

namespace vx {
namespace {

// The person's configuration folder, whose default.toml sets 4800 baud, and a
// settings form of 2400 baud beside it.
class SettingsSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(dir.File("varnolix").c_str(), 0700);
    dir.Write("varnolix/default.toml", "baud = 4800\n");
    dir.Write("mine.toml", "baud = 2400\n");
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  vxtest::TempDir dir;
};

TEST_F(SettingsSourcesTest, FileProfileOrDefaultThenEachSetInOrder) {
  const std::string mine = dir.File("mine.toml");
  struct Case {
    const char* what;
    SettingsSources from;
    const char* baud;
    std::string label;
  } cases[] = {
      {"the person's default", {"", "", {}, true}, "4800", "profile default"},
      {"a machine's default", {"", "", {}, false}, "9600", "built-in settings"},
      {"a settings file", {mine, "", {}, true}, "2400", "settings " + mine},
      {"a profile", {"", mine, {}, false}, "2400", "profile " + mine},
      {"the file, given both", {mine, "nosuch", {}, true}, "2400", "settings " + mine},
      {"sets after the default",
       {"", "", {"baud=19200", "baud=1200"}, true},
       "1200",
       "profile default, baud=19200, baud=1200"},
  };
  for (const Case& c : cases) {
    std::string label;
    const LoadedSettings s = LoadSettings(c.from, 0, &label);
    EXPECT_EQ(SettingValueText(s.record, "baud"), c.baud) << c.what;
    EXPECT_EQ(label, c.label) << c.what;
  }
}

// The device a port names, and where it was named: the transfer says both.
TEST_F(SettingsSourcesTest, APortDeviceComesWithWhereItWasNamed) {
  dir.Write("varnolix/default.toml", "port = \"/dev/ttyUSB1\"\n");
  dir.Write("mill.toml", "port = \"/dev/serial/by-id/usb-mill\"\n");
  const std::string mill = dir.File("mill.toml");
  struct Case {
    SettingsSources from;
    std::string device, where;
  } cases[] = {
      {{"", "", {}, true}, "/dev/ttyUSB1", dir.File("varnolix/default.toml")},
      {{"", mill, {}, true}, "/dev/serial/by-id/usb-mill", "profile " + mill},
      {{mill, "", {}, true}, "/dev/serial/by-id/usb-mill", mill},
      {{mill, "", {"port=/dev/ttyACM0"}, true}, "/dev/ttyACM0", "--set port=/dev/ttyACM0"},
      {{mill, "", {"port=COM2"}, true}, "", ""},
      {{"", "", {}, false}, "", ""},
  };
  for (const Case& c : cases) {
    const LoadedSettings s = LoadSettings(c.from);
    EXPECT_EQ(s.portDevice, c.device) << c.where;
    EXPECT_EQ(s.portFrom, c.where) << c.device;
  }
}

TEST_F(SettingsSourcesTest, XoffToleranceComesFromTheFormOrASet) {
  dir.Write("mill.toml", "xoff_tolerance = 8\n");
  const std::string mill = dir.File("mill.toml");
  struct Case {
    SettingsSources from;
    int tolerance;
  } cases[] = {
      {{mill, "", {}, true}, 8},
      {{"", mill, {}, true}, 8},
      {{mill, "", {"xoff_tolerance=20"}, true}, 20},
      {{mill, "", {"xoff_tolerance=0"}, true}, 0},
      {{"", "", {}, true}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadSettings(c.from).xoffTolerance, c.tolerance) << c.tolerance;
  EXPECT_THROW(LoadSettings({mill, "", {"xoff_tolerance=2"}, true}), SettingsError);
}

TEST_F(SettingsSourcesTest, SetThatIsNotKeyValueIsRefusedWithTheCommandsExample) {
  struct Case {
    std::string set;
    std::string example;
    std::string says;
  } cases[] = {
      {"baud", "baud=9600", "'baud' is not KEY=VALUE (for example baud=9600)"},
      {"=9600", "", "'=9600' is not KEY=VALUE"},
  };
  for (const Case& c : cases) {
    SettingsSources from;
    from.sets = {"parity=odd", c.set};
    from.setExample = c.example;
    try {
      LoadSettings(from);
      ADD_FAILURE() << c.set << " was taken";
    } catch (const SettingsError& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
    }
  }
}

}  // namespace
}  // namespace vx
