// The command line: the man page says what the help says, and mistakes in
// what is asked for end with status 2 and a message that names the fault,
// before anything is started.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "frontend/cli.h"
#include "frontend/settings_form.h"
#include "harness.h"

namespace vx {
namespace {

// Reads the roff source from the source tree. A missing file gives an empty string, which the test
// stops on.
std::string ManPage() {
  std::ifstream in(VX_SOURCE_DIR "/docs/vx.1");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Visits a command before its subcommands, depth first. The empty filter makes get_subcommands
// return all of them.
void Walk(CLI::App* app, const std::function<void(CLI::App*)>& visit) {
  visit(app);
  for (CLI::App* sub : app->get_subcommands({})) Walk(sub, visit);
}

TEST(Cli, ManPageAndHelpDescribeTheSameCommandsOptionsAndKeys) {
  CliValues values;
  auto app = MakeCli(values);
  std::string man = ManPage();
  ASSERT_FALSE(man.empty());
  // help and version are seeded because CLI11 adds them itself. The man page may name them, and
  // the reverse check must accept that.
  std::set<std::string> longNames = {"help", "version"};
  Walk(app.get(), [&](CLI::App* cmd) {
    if (cmd != app.get()) {
      EXPECT_NE(man.find(cmd->get_name()), std::string::npos) << "command " << cmd->get_name();
      EXPECT_FALSE(cmd->get_description().empty()) << cmd->get_name();
    }
    for (const CLI::Option* opt : cmd->get_options()) {
      EXPECT_FALSE(opt->get_description().empty()) << cmd->get_name() << " " << opt->get_name();
      for (const std::string& l : opt->get_lnames()) {
        longNames.insert(l);
        // Roff writes hyphens as \-, so an option such as --on-timeout appears in the page as
        // \-\-on\-timeout.
        std::string escaped = "\\-\\-" + std::regex_replace(l, std::regex("-"), "\\-");
        if (l != "help" && l != "version") {
          EXPECT_NE(man.find(escaped), std::string::npos) << cmd->get_name() << " --" << l;
        }
      }
    }
  });
  // Nothing in the man page that the program does not have.
  std::regex manOption(R"(\\-\\-([a-z]+(?:\\-[a-z]+)*))");
  // The reverse check turns each \-\-name in the page back into a plain name, which must be an
  // option of some command.
  for (std::sregex_iterator it(man.begin(), man.end(), manOption), end; it != end; ++it) {
    std::string name = std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-");
    EXPECT_TRUE(longNames.count(name)) << "the man page names --" << name;
  }
  // Each setting key must appear as a line of its own in the form ".B key".
  for (const SettingKeyInfo& k : SettingKeys())
    EXPECT_NE(man.find(".B " + k.name + "\n"), std::string::npos) << "key " << k.name;
}

// Each case runs vx as its own process and searches stdout and stderr together for the expected
// words. Help gives 0, usage and settings mistakes give 2, and a port that is not a serial device
// gives 13.
TEST(Cli, UsageAndSettingsMistakesEndWithStatusTwoAndSayWhatIsWrong) {
  vxtest::TempDir dir;
  dir.Write("p.nc", "G1 X1\n");
  dir.Write("old.nc", "kept\n");
  vxtest::VxOptions o = vxtest::IsolatedOptions(dir);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "subcommand"},
      {{"--help"}, 0, "Exit status"},
      {{"receive", "--help"}, 0, "--force"},
      {{"send"}, 2, "file is required"},
      {{"send", "p.nc", "--bogus"}, 2, "--bogus"},
      {{"send", "missing.nc"}, 2, "cannot read the data file missing.nc"},
      {{"send", "p.nc", "--profile", "nosuch"}, 2, "no profile called 'nosuch'; there are: "},
      {{"send", "p.nc", "--profile", "a", "--settings", "b"}, 2, "excludes"},
      {{"sned", "p.nc"}, 2, "unknown command 'sned'; did you mean 'send'?"},
      {{"send", "p.nc", "--set", "parity=evn"},
       2,
       "key 'parity': 'evn' is not allowed (did you mean 'even'?); allowed: one of even, odd, none"},
      {{"send", "p.nc", "--settings", "none.set"}, 2, "cannot read settings file none.set"},
      {{"send", "p.nc", "--port", "p.nc"}, 13, "cannot use the port p.nc: it is not a serial device"},
      {{"send", "p.nc", "--port", "/tmp", "--wait", "-1"}, 2, "--wait"},
      {{"tape", "p.nc", "-o", "old.nc"}, 2, "old.nc exists; add --force"},
      {{"tape", "p.nc", "-o", "new.svg", "--png", "old.nc"}, 2, "old.nc exists; add --force"},
      {{"send", "p.nc", "--on-timeout", "later"}, 2, "later"},
      {{"receive", "old.nc"}, 2, "old.nc exists; add --force"},
      {{"settings", "set", "p.nc", "baud"}, 2, "not KEY=VALUE"},
  };
  for (const Case& c : cases) {
    vxtest::Result r = vxtest::RunVx(c.args, o);
    std::string all = r.out + r.err;
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << "\n" << all;
    EXPECT_NE(all.find(c.says), std::string::npos) << shown << "\n" << all;
  }
  // old.nc still holds its text, so no refused run overwrote it.
  EXPECT_EQ(dir.Read("old.nc"), "kept\n");
  // A command's help is its own: the main help's footer stays with vx --help.
  for (const char* command : {"profiles", "ports", "settings"}) {
    vxtest::Result r = vxtest::RunVx({command, "--help"}, o);
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out.find("Exit status"), std::string::npos) << command << "\n" << r.out;
  }
}

// The bash completion that make install puts in place offers commands,
// choices, profiles and keys as vx itself knows them.
TEST(Cli, BashCompletionOffersWhatVxKnows) {
  vxtest::TempDir dir;
  vxtest::VxOptions o = vxtest::IsolatedOptions(dir);
  // The completion script runs in bash. PATH puts the built binaries first, so the script's calls
  // reach this build of vx.
  o.program = "/bin/bash";
  o.env["PATH"] = std::string(VX_BIN_DIR) + ":" + getenv("PATH");
  struct Case {
    std::string line, offers;
  } cases[] = {
      {"vx se", "send settings serve"},
      {"vx send p.nc --on-timeout ", "abort retry ignore"},
      {"vx send p.nc --profile fanuc-i", "fanuc-iso"},
      {"vx send p.nc --set bau", "baud="},
      {"vx settings set m.toml parit", "parity="},
      {"vx receive x --wa", "--wait"},
  };
  for (const Case& c : cases) {
    // Splits the line into COMP_WORDS and adds an empty word when the line ends in a space, so a
    // fresh word is completed. It then points COMP_CWORD at the last word, calls _vx and prints
    // COMPREPLY joined by spaces.
    std::string script = "source " VX_SOURCE_DIR "/scripts/completion/vx.bash; line='" + c.line +
                         "'; read -ra COMP_WORDS <<< \"$line\"; [[ $line == *' ' ]] && COMP_WORDS+=('');"
                         " COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _vx; echo \"${COMPREPLY[*]}\"";
    vxtest::Result r = vxtest::RunVx({"-c", script}, o);
    EXPECT_EQ(r.out, c.offers + "\n") << c.line << "\n" << r.err;
  }
}

// Asked by a person, varnolix says what it is and who runs it, and leaves the
// host link alone.
TEST(Cli, VarnolixHelpPrintsItsUsageOnStandardError) {
  // The check is skipped rather than failed when the binary is absent from the build.
  if (vxtest::VarnolixPath().empty()) GTEST_SKIP() << "varnolix has not been built";
  vxtest::TempDir dir;
  vxtest::VxOptions o = vxtest::IsolatedOptions(dir);
  o.program = vxtest::VarnolixPath();
  vxtest::Result r = vxtest::RunVx({"--help"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage: varnolix DIRECTION HOSTHANDLE SETTINGS [DATA]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("A host program runs varnolix"), std::string::npos) << r.err;
  // An empty run directory shows that printing help wrote nothing there.
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("run")));
}

}  // namespace
}  // namespace vx
