// Machine profiles: every shipped one reads cleanly, and a user's own
// profile of the same name comes first.
#include "frontend/profiles.h"

#include <gtest/gtest.h>

#include "frontend/settings_file.h"
#include "harness.h"

namespace vx {
namespace {

// The shipped profiles folder, joined to the source tree's path at compile time.
const std::string shipped = VX_SOURCE_DIR "/profiles";

TEST(Profiles, EveryShippedProfileReadsWithoutNotesAndSaysWhatItIsFor) {
  // A user folder that does not exist leaves only the shipped profiles in the list.
  std::vector<ProfileInfo> list = ListProfiles("/nonexistent", shipped);
  ASSERT_GE(list.size(), 4u);
  for (const ProfileInfo& p : list) {
    LoadedSettings s = LoadSettingsFile(p.path);
    EXPECT_FALSE(s.description.empty()) << p.name;
    std::vector<std::string> notes;
    SettingsToToml(s.record, s.description, &notes);
    // Google Test builds the text after << only when the check fails, so front() is read only when
    // notes holds at least one entry.
    EXPECT_TRUE(notes.empty()) << p.name << ": " << notes.front();
  }
  // The four kinds of control the project ships for.
  struct {
    const char* name;
    const char* key;
    const char* value;
  } cases[] = {
      {"fanuc-iso", "parity", "even"},
      {"fanuc-iso", "stop_bits", "2"},
      {"haas-xon", "data_bits", "8"},
      {"haas-xon", "xon_xoff_send", "true"},
      {"heidenhain-block", "send_mode", "block"},
      {"eia-punch", "code", "eia"},
      {"eia-punch", "send_mode", "punch"},
  };
  for (auto& c : cases) {
    // The user folder is missing here, so each name resolves to its shipped file.
    RecordBytes rec = LoadSettingsFile(ResolveProfile(c.name, "/nonexistent", shipped)).record;
    EXPECT_EQ(SettingValueText(rec, c.key), c.value) << c.name << " " << c.key;
  }
}

TEST(Profiles, YourOwnComeFirstAndAMissingOneListsWhatThereIs) {
  vxtest::TempDir user;
  // Same name as a shipped profile, so this user copy must be listed and resolved first.
  user.Write("fanuc-iso.toml", "description = \"my Fanuc\"\nbaud = 4800\n");
  user.Write("lathe.toml", "description = \"the lathe\"\n");
  user.Write("notes.txt", "not a profile\n");
  std::vector<ProfileInfo> list = ListProfiles(user.path(), shipped);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0].name, "fanuc-iso");
  EXPECT_TRUE(list[0].user);
  EXPECT_EQ(list[1].name, "lathe");
  for (const ProfileInfo& p : list) {
    // The shipped fanuc-iso stays listed, marked as shadowed by the user's copy.
    if (!p.user && p.name == "fanuc-iso") {
      EXPECT_TRUE(p.shadowed);
    }
  }
  EXPECT_EQ(ResolveProfile("fanuc-iso", user.path(), shipped), user.File("fanuc-iso.toml"));
  EXPECT_EQ(ResolveProfile("./x.toml", user.path(), shipped), "./x.toml");  // a path stays a path
  // An unknown name must throw SettingsError; reaching ADD_FAILURE means it did not.
  try {
    ResolveProfile("mill", user.path(), shipped);
    ADD_FAILURE();
  } catch (const SettingsError& e) {
    // The message names the profiles there are, the user's own first.
    EXPECT_NE(std::string(e.what()).find("there are: fanuc-iso, lathe, "), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vx
