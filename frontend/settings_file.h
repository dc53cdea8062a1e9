// Settings files on disk: the binary record (any name, usually .set) and the
// readable TOML form (.toml). Reading takes either, and either layout of the
// binary; writing gives the current layout or the TOML form.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "frontend/settings_form.h"

namespace vx {

enum class SettingsFormat { Binary, Toml };

// .toml is the readable form; every other name the binary record.
SettingsFormat FormatForPath(const std::string& path);

struct LoadedSettings {
  RecordBytes record{};
  std::string description;
  std::string portDevice;  // port = "/dev/...", which only the TOML form keeps
  std::string portFrom;    // where that device was named, for the transfer's header
  uint32_t lineRate = 0;   // baud past the record's 16 bits, which only the TOML form keeps; 0 none
  int xoffTolerance = 0;   // xoff_tolerance, which only the TOML form keeps; 0 when none
  SettingsFormat format = SettingsFormat::Binary;
  bool legacy = false;             // a legacy binary, converted
  std::vector<std::string> notes;  // what the reader had to say about the file
};

// Throws SettingsError naming the file and the fault. A legacy binary is
// read for the direction given (0 send, 1 receive), as the engine reads it.
LoadedSettings LoadSettingsFile(const std::string& path, int direction = 0);

// Writes atomically (a temporary file renamed over the old one). The binary
// record holds neither the description, a port device nor an XOFF tolerance.
void WriteSettingsFile(const std::string& path, const RecordBytes& rec, SettingsFormat format,
                       const std::string& description = "", const BesideRecord& beside = {});

// Changes keys in a TOML file line by line, so its comments stay; a key not
// in the file is added after the last key before the first table. The result
// is read back before it replaces the file, so a bad value changes nothing.
void SetKeysInTomlFile(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& keyValues);

std::string ReadWholeFile(const std::string& path);  // throws std::system_error

}  // namespace vx
