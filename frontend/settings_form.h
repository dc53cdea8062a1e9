// The readable form of the settings record: named keys (baud = 9600,
// parity = "even", send_mode = "punch" ...) in TOML, to and from the binary
// record. Each key reads and writes the record fields it stands for; the
// fields no key gives (the legacy pairs, the copies, the unused words) are
// derived as a current-layout writer derives them. Whatever a record holds
// beyond that is written under [record], field by field, so that
// binary -> TOML -> binary gives the same bytes.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/record.h"

namespace vx {

// A value refused: the message names the key and what is allowed.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SettingKeyInfo {
  std::string name;
  std::string allowed;  // the allowed values, as the error messages say them
  std::string meaning;
};
std::vector<SettingKeyInfo> SettingKeys();

// The settings vx starts from: COM1, 9600 baud, 7 data bits, even parity,
// 2 stop bits, ISO code, XON/XOFF, plain line mode.
RecordBytes DefaultRecord();

// What a TOML form keeps beside the record, which has no field for it.
struct BesideRecord {
  std::string portDevice;  // port = "/dev/..." or a network port: COM1 on that device; empty when none
  uint32_t lineRate = 0;   // baud = 115200: a rate the record cannot hold; 0 when none
  int xoffTolerance = 0;   // xoff_tolerance; 0 when none
};

struct ParsedSettings {
  RecordBytes record{};
  std::string description;  // a profile's description; empty when none
  std::string portDevice;   // port = "/dev/...": COM1 on that device; empty when none
  uint32_t lineRate = 0;    // baud = 115200: a rate the record cannot hold; 0 when none
  int xoffTolerance = 0;    // xoff_tolerance; 0 when none
};

// Rates past the record's 16 bits that the baud key takes (bits per second).
// The record then says RECORD_RATE_FOR_FAST_LINE and the rate is kept beside it.
bool IsFastLineRate(int64_t rate);
constexpr int64_t RECORD_RATE_FOR_FAST_LINE = 57600;
// A --set or a file's baud value as such a rate; 0 when it is not one.
uint32_t FastLineRateOf(const std::string& value);

// xoff_tolerance: how many characters the machine takes after its XOFF, kept
// beside the record (which has no field for it) and handed to varnolix for
// the port. 0 is the default: at most 2 characters follow an XOFF.
constexpr const char* kXoffToleranceKey = "xoff_tolerance";
constexpr int kMinXoffTolerance = 3;
constexpr int kMaxXoffTolerance = 255;
// A value typed in a shell, checked; throws SettingsError naming the key.
int ParseXoffTolerance(const std::string& text);

// A port value that names a device (a path or a network port) rather than COMn.
bool IsPortDevice(const std::string& value);

// Reads a TOML settings form; keys it leaves out keep the defaults. Throws
// SettingsError for a syntax error, an unknown key or a value out of range;
// the message starts with sourceName.
ParsedSettings ParseSettingsToml(const std::string& text, const std::string& sourceName);

// Writes the form of a record. Notes get one line for every field whose bytes
// no key gives and that therefore goes under [record].
// A port device is written as the port key's value, a line rate as baud's,
// a non-zero XOFF tolerance as its key.
std::string SettingsToToml(const RecordBytes& rec, const std::string& description,
                           std::vector<std::string>* notes, const BesideRecord& beside = {});

// Changes one key from text as typed in a shell ("baud", "19200"). Fields
// under [record] that the key stands for are given up to the new value. A key
// kept beside the record (xoff_tolerance) is refused: the record cannot hold it.
void SetSettingText(RecordBytes& rec, const std::string& key, const std::string& value);

// The TOML literal for a key's value typed in a shell, after checking it:
// "19200", "\"odd\"", "true". Also takes a port device and the description,
// which only the TOML form keeps.
std::string SettingTomlLiteral(const std::string& key, const std::string& value);

// A key's value in a record, as a person reads it: "9600", "even", "^M^J".
std::string SettingValueText(const RecordBytes& rec, const std::string& key);

// Whether the key exists (for line-level edits of TOML files).
bool IsSettingKey(const std::string& key);

}  // namespace vx
