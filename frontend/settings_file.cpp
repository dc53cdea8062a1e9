// Reading and writing settings files; see settings_file.h.
#include "frontend/settings_file.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

namespace vx {

namespace {

// False when tail is longer than s, so compare never gets a start before the string; an empty tail
// matches any s.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Writes the bytes to path + ".vx-tmp" and renames that over path, so a reader finds either the
// whole old file or the whole new one. On any failure the temporary file is unlinked, path is left
// as it was, and a SettingsError names path with the errno text.
void WriteAtomically(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".vx-tmp";
  {
    // The inner scope closes the stream before rename, so the temporary file is complete when it
    // takes path's name.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The flush makes a failed write show in the stream state here, where it can still be
    // reported.
    out.flush();
    if (!out) {
      // errno is saved first, because unlink may overwrite it.
      int err = errno;
      unlink(tmp.c_str());
      throw SettingsError("cannot write settings file " + path + ": " + std::strerror(err));
    }
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    throw SettingsError("cannot write settings file " + path + ": " + std::strerror(err));
  }
}

}  // namespace

// Only the suffix decides: "a.toml" gives Toml, while "a.TOML", "a.set" and a name with no suffix
// give Binary.
SettingsFormat FormatForPath(const std::string& path) {
  return EndsWith(path, ".toml") ? SettingsFormat::Toml : SettingsFormat::Binary;
}

// Reads in binary mode, so line ends arrive as stored; an empty file gives an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

LoadedSettings LoadSettingsFile(const std::string& path, int direction) {
  std::string bytes;
  try {
    // A read failure is turned into SettingsError, so every failure of a load reaches the caller
    // as one exception type naming the file.
    bytes = ReadWholeFile(path);
  } catch (const std::system_error& e) {
    throw SettingsError("cannot read settings file " + path + ": " + e.code().message());
  }
  LoadedSettings out;
  // A binary record has NUL bytes; a TOML file never does.
  bool binary = FormatForPath(path) == SettingsFormat::Binary &&
                (bytes.find('\0') != std::string::npos || bytes.empty());
  // A binary-named file with no NUL is parsed as TOML, so a TOML form saved as "x.set" still loads
  // and reports format Toml; an empty binary-named file goes to the binary reader.
  if (!binary) {
    ParsedSettings p = ParseSettingsToml(bytes, path);
    out.record = p.record;
    out.description = p.description;
    out.portDevice = p.portDevice;
    out.lineRate = p.lineRate;
    // portFrom is set only when the TOML names a device, so the transfer's header can say which
    // file gave it.
    if (!p.portDevice.empty()) out.portFrom = path;
    out.xoffTolerance = p.xoffTolerance;
    out.format = SettingsFormat::Toml;
    return out;
  }
  // LoadRecordBytes tells the current layout from the legacy one; the converter appends its own
  // notes after the one pushed here.
  LoadedRecord loaded = LoadRecordBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  if (loaded.current) {
    out.record = loaded.bytes;
  } else {
    out.legacy = true;
    out.notes.push_back(path + " has the legacy layout (" + std::to_string(bytes.size()) +
                        " bytes, no signature); it is read as the engine reads it for a " +
                        (direction ? "receive" : "send"));
    out.record = ConvertLegacy(loaded.bytes, out.notes, direction);
  }
  // Bytes past SETTINGS_SIZE give a note, not an error.
  if (bytes.size() > SETTINGS_SIZE)
    out.notes.push_back(path + " is longer than " + std::to_string(SETTINGS_SIZE) +
                        " bytes; only the first " + std::to_string(SETTINGS_SIZE) + " count");
  return out;
}

// The TOML form is built with no notes list, so fields kept under [record] are written without
// comment; the binary form drops description and beside.
void WriteSettingsFile(const std::string& path, const RecordBytes& rec, SettingsFormat format,
                       const std::string& description, const BesideRecord& beside) {
  if (format == SettingsFormat::Toml)
    WriteAtomically(path, SettingsToToml(rec, description, nullptr, beside));
  else
    WriteAtomically(path, std::string(rec.begin(), rec.end()));
}

void SetKeysInTomlFile(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& keyValues) {
  std::string text;
  try {
    text = ReadWholeFile(path);
  } catch (const std::system_error& e) {
    throw SettingsError("cannot read settings file " + path + ": " + e.code().message());
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Pairs are applied in order to the lines the previous pair left, so a key given twice ends with
  // its last value.
  for (const auto& [key, value] : keyValues) {
    // Computed first: a refused value throws here, before any line changes.
    std::string literal = SettingTomlLiteral(key, value);
    std::regex keyLine("^\\s*" + key + "\\s*=.*$");
    std::regex tableLine("^\\s*\\[.*$");
    std::regex anyKey("^\\s*[A-Za-z0-9_\"'-]+\\s*=.*$");
    bool done = false;
    size_t lastRootKey = std::string::npos, firstTable = lines.size();
    // Only the root, the lines before the first "[" header, is searched; every matching root line
    // is rewritten, and a key inside [record] or a later table is not touched.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (std::regex_match(lines[i], tableLine)) {
        firstTable = i;
        break;
      }
      if (std::regex_match(lines[i], keyLine)) {
        lines[i] = key + " = " + literal;
        done = true;
      }
      // Tested after the rewrite, so a replaced line also counts as a root key.
      if (std::regex_match(lines[i], anyKey)) lastRootKey = i;
    }
    if (!done) {
      // Example: lines "# c", "baud = 9600", "", "[record]" give lastRootKey 1, so the new key
      // goes in at index 2; a root with no keys puts it just before the first table, or at the end
      // when there is none.
      size_t at = lastRootKey == std::string::npos ? firstTable : lastRootKey + 1;
      lines.insert(lines.begin() + long(at), key + " = " + literal);
    }
  }
  std::string out;
  // getline dropped each "\n", so every line, the last included, now ends in one.
  for (const std::string& l : lines) out += l + "\n";
  ParseSettingsToml(out, path);  // refuses before anything is written
  WriteAtomically(path, out);
}

}  // namespace vx
