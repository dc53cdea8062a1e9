// The settings a command starts from, as its options name them: --settings (a
// settings file) or --profile (a profile by name or a .toml file), else a
// default, and then each --set KEY=VALUE in order. vx send, receive and
// settings new, vx sim and vx tape all load theirs here.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "frontend/settings_file.h"

namespace CLI {
class App;
}

namespace vx {

struct SettingsSources {
  std::string settings;           // --settings FILE
  std::string profile;            // --profile NAME|FILE.toml
  std::vector<std::string> sets;  // --set KEY=VALUE, applied in order
  // The default without --settings or --profile. true: the user's
  // default.toml where there is one, else vx's built-in record (the transfer
  // commands, whose settings a person keeps). false: always the built-in
  // record (vx sim and vx tape, which stand for a machine, not the person).
  bool userDefault = true;
  // Named in the error for a --set that is not KEY=VALUE; empty: none.
  std::string setExample = "baud=9600";
};

// --profile and --settings (each excluding the other) and the repeatable --set
// on cmd, into from; setHelp says what --set does, with an example.
void AddSettingsOptions(CLI::App* cmd, SettingsSources* from, const std::string& setHelp);

// One KEY=VALUE as --set gives it: a port device, a rate past the record's 16
// bits and xoff_tolerance are kept beside the record, anything else goes into
// it. Throws SettingsError naming the key.
void ApplySetting(LoadedSettings& s, const std::string& key, const std::string& value);

// The record and what its reader noted. The --settings file is read for
// direction (0 send, 1 receive), as the engine reads a legacy binary; a
// profile or the default as for sending. A command takes --settings or
// --profile, not both; given both, the file counts. label, when given, says
// where the settings came from ("profile fanuc-iso, baud=4800"). Throws
// SettingsError.
LoadedSettings LoadSettings(const SettingsSources& from, int direction = 0, std::string* label = nullptr);

// KEY=VALUE into its two halves; throws SettingsError, naming example
// ("baud=9600") when there is one.
std::pair<std::string, std::string> SplitSetting(const std::string& kv, const std::string& example);

}  // namespace vx
