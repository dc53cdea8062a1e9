// The table of named settings keys behind the TOML form: for each key, the
// record fields it stands for, how it reads its value out of a record and
// writes it back, and what values it allows. A record value that no key
// value gives reads as a valid value; the form keeps the real bytes under
// [record].
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/record.h"

namespace vx::form {

using Value = std::variant<bool, int64_t, double, std::string>;

enum class Kind { Bool, Int, Choice, Text, Seconds };

struct SettingKey {
  const char* name = "";
  Kind kind = Kind::Bool;
  const char* meaning = "";
  std::vector<const char*> fields;  // record fields the key stands for
  std::function<Value(const RecordBytes&)> read;
  std::function<void(RecordBytes&, const Value&)> write;
  int64_t min = 0, max = 0;   // Int; Text: the length; Seconds: whole seconds, or ticks
  std::vector<int64_t> only;  // Int: the values allowed, when not a range
  std::vector<std::pair<const char*, int>> choices;  // Choice: name and code
  bool wholeSeconds = true;                          // Seconds: false = steps of one 55 ms tick
};

inline int64_t AsInt(const Value& v) { return std::get<int64_t>(v); }
inline const std::string& AsText(const Value& v) { return std::get<std::string>(v); }

const std::vector<SettingKey>& Keys();
const SettingKey* FindKey(const std::string& name);

// What the key allows, as messages say it.
std::string Allowed(const SettingKey& k);
// Throws SettingsError: source (a file name and ": ", or empty), the key,
// the value as shown, why it is refused, and what is allowed.
[[noreturn]] void Refuse(const std::string& source, const SettingKey& k, const std::string& shown,
                         const std::string& why = "");
[[noreturn]] void UnknownKey(const std::string& source, const std::string& name);
// Checks a value of the key's type against its limits and returns it.
Value Check(const std::string& source, const SettingKey& k, const Value& v, const std::string& shown);
// A value typed in a shell ("19200", "odd", "yes", "9.9").
Value FromText(const SettingKey& k, const std::string& text);
// The TOML literal of a value.
std::string Literal(const SettingKey& k, const Value& v);
std::string Quote(const std::string& s);

// Record fields that no key stands for (derived ones and unused ones).
bool IsDerivedField(const RecordField& f);
// The fields a key stands for and the fields derived from them.
std::vector<std::string> FieldsOfKey(const SettingKey& k);

// Letters to insert, delete or change to turn a into b; for "did you mean".
size_t EditDistance(const std::string& a, const std::string& b);

}  // namespace vx::form
