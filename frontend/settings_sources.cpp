// Where a command's settings come from; see settings_sources.h.
#include "frontend/settings_sources.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include "frontend/paths.h"
#include "frontend/profiles.h"
#include "frontend/settings_form.h"

namespace vx {

// Splits at the first '=' only, so the value may itself hold '=': "header_text=A=B" gives key
// "header_text" and value "A=B". An '=' in first place (an empty key) is refused, but an empty
// value ("baud=") passes through.
std::pair<std::string, std::string> SplitSetting(const std::string& kv, const std::string& example) {
  size_t eq = kv.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw SettingsError("'" + kv + "' is not KEY=VALUE" +
                        (example.empty() ? "" : " (for example " + example + ")"));
  }
  return {kv.substr(0, eq), kv.substr(eq + 1)};
}

void AddSettingsOptions(CLI::App* cmd, SettingsSources* from, const std::string& setHelp) {
  auto* profile =
      cmd->add_option("--profile,-p", from->profile, "machine profile: a name (vx profiles) or a .toml file");
  auto* settings =
      cmd->add_option("--settings,-s", from->settings, "settings file: a binary record or a .toml form");
  // CLI11 refuses --profile together with --settings at parse time, before LoadSettings runs.
  profile->excludes(settings);
  // Each --set takes exactly one argument, and TakeAll keeps every occurrence in command-line
  // order, the order LoadSettings applies them.
  cmd->add_option("--set", from->sets, setHelp)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void ApplySetting(LoadedSettings& s, const std::string& key, const std::string& value) {
  // lineRate is set for every baud, zero included, before the branch below reads it. A nonzero
  // rate leaves the record holding RECORD_RATE_FOR_FAST_LINE instead of the value typed.
  if (key == "baud") s.lineRate = FastLineRateOf(value);
  if (key == kXoffToleranceKey) {
    s.xoffTolerance = ParseXoffTolerance(value);
  } else if (key == "baud" && s.lineRate != 0) {
    SetSettingText(s.record, key, std::to_string(RECORD_RATE_FOR_FAST_LINE));
  } else if (key == "port" && IsPortDevice(value)) {
    SetSettingText(s.record, key, "COM1");
    s.portDevice = value;
  } else {
    SetSettingText(s.record, key, value);
  }
}

// Sources are tried in this order: --settings, --profile, the user's default.toml (only with
// userDefault set and the file present), then the built-in record. Each --set is then applied over
// the result, so a later one wins.
LoadedSettings LoadSettings(const SettingsSources& from, int direction, std::string* label) {
  LoadedSettings s;
  std::string origin;
  struct stat st {};
  const std::string userDefault = UserConfigDir() + "/default.toml";
  if (!from.settings.empty()) {
    s = LoadSettingsFile(from.settings, direction);
    origin = "settings " + from.settings;
  } else if (!from.profile.empty()) {
    s = LoadSettingsFile(ResolveProfile(from.profile, UserConfigDir(), ShippedProfileDir()));
    origin = "profile " + from.profile;
    if (!s.portDevice.empty()) s.portFrom = origin;
  } else if (from.userDefault && stat(userDefault.c_str(), &st) == 0) {
    s = LoadSettingsFile(userDefault);
    origin = "profile default";
  } else {
    s.record = DefaultRecord();
    origin = "built-in settings";
  }
  for (const std::string& kv : from.sets) {
    auto [key, value] = SplitSetting(kv, from.setExample);
    // Clearing both first drops a device from the profile or an earlier --set. The check after
    // ApplySetting then credits this --set when it named a device.
    if (key == "port") s.portDevice = s.portFrom = "";
    ApplySetting(s, key, value);
    if (!s.portDevice.empty() && s.portFrom.empty()) s.portFrom = "--set " + kv;
    origin += ", " + kv;
  }
  if (label != nullptr) *label = origin;
  return s;
}

}  // namespace vx
