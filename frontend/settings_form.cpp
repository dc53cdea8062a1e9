// The settings form in TOML and the changes by key; see settings_form.h. The
// keys themselves are in settings_keys.cpp.
#include "frontend/settings_form.h"

#include "frontend/settings_keys.h"

#include <toml++/toml.h>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <variant>

namespace vx {

using namespace form;

namespace {

// Turns a parsed TOML node into the Value the key's write takes; shown is the node as toml++
// prints it, for messages. Seconds take an integer too, so xoff_timeout = 60 becomes 60.0. A node
// of the wrong type falls through to Refuse, which throws, so the function never returns without a
// value.
Value FromNode(const std::string& source, const SettingKey& k, const toml::node& n) {
  std::ostringstream shown;
  n.visit([&shown](auto&& v) { shown << v; });
  switch (k.kind) {
    case Kind::Bool:
      if (auto b = n.value_exact<bool>()) return *b;
      break;
    case Kind::Int:
      if (n.is_integer()) return Check(source, k, Value(*n.value<int64_t>()), shown.str());
      break;
    case Kind::Choice:
    case Kind::Text:
      if (n.is_string()) return Check(source, k, Value(*n.value<std::string>()), shown.str());
      break;
    case Kind::Seconds:
      if (n.is_integer() || n.is_floating_point())
        return Check(source, k, Value(*n.value<double>()), shown.str());
      break;
  }
  Refuse(source, k, shown.str(), " has the wrong type");
}

void ApplyValue(RecordBytes& rec, const SettingKey& k, const Value& v) { k.write(rec, v); }

// The record the keys alone give for the values they read out of rec.
RecordBytes Canonical(const RecordBytes& rec) {
  // Starts from the defaults, not from rec, so any byte no key reads is replaced; SettingsToToml
  // compares rec with this to find what must go under [record].
  RecordBytes c = DefaultRecord();
  for (const SettingKey& k : Keys()) ApplyValue(c, k, k.read(rec));
  FillDerived(c);
  return c;
}

// Where TOML allows blanks, only ASCII can stand: a non-ASCII character there
// is always a syntax error. Find it ourselves, because the packaged parser
// runs into undefined behaviour on some such code points before it reports
// one. Strings and comments may hold any UTF-8. A quote starts a string only
// after a blank, a line end, '=', '[', '{' or ','; anywhere else it is a
// syntax error, and the parser reads on past it as part of the value before.
// In a multi-line basic string the parser looks at what follows a backslash,
// past blanks and line ends, with the same faulty test: no non-ASCII there.
// Returns the 1-based line of the first offending byte, or 0 when there is
// none.
size_t NonAsciiOutsideStrings(const std::string& text) {
  size_t line = 1;
  size_t i = 0;
  auto at = [&](size_t k, const char* s) {
    return text.compare(k, std::char_traits<char>::length(s), s) == 0;
  };
  // A quote at the very start of the text counts as after a blank.
  auto opens = [&](size_t k) {
    char before = k > 0 ? text[k - 1] : ' ';
    return before == ' ' || before == '\t' || before == '\n' || before == '\r' || before == '=' ||
           before == '[' || before == '{' || before == ',';
  };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if ((c == '"' || c == '\'') && !opens(i)) {
      // A quote that cannot open a string is stepped over as one byte, and the scan goes on
      // outside any string.
      ++i;
    } else if (at(i, "\"\"\"") || at(i, "\'\'\'")) {
      const char* close = text[i] == '"' ? "\"\"\"" : "\'\'\'";
      bool escapes = text[i] == '"';
      i += 3;
      while (i < text.size() && !at(i, close)) {
        // The blanks and line ends after the backslash are skipped here and their newlines
        // counted, so the line returned is the one holding the offending byte: "\" followed by a
        // line end and then "é" gives line + 1.
        if (escapes && text[i] == '\\') {
          size_t k = i + 1;
          size_t lines = 0;
          for (; k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n');
               ++k)
            lines += text[k] == '\n' ? 1 : 0;
          if (k < text.size() && static_cast<unsigned char>(text[k]) >= 0x80) return line + lines;
          line += lines;
          // With no blank after it, the backslash and the next byte are skipped together, so an
          // escaped quote does not close the string; the min keeps i within the text.
          i = k > i + 1 ? k : std::min(i + 2, text.size());
          continue;
        }
        if (text[i] == '\n') ++line;
        ++i;
      }
      // An unclosed string leaves i past the end, which ends the outer loop.
      i += 3;
    } else if (c == '"' || c == '\'') {
      bool escapes = c == '"';
      ++i;
      // A single-line string ends at its quote or at a line end; an unclosed one stops on the
      // '\n', so the next pass still counts that line.
      while (i < text.size() && text[i] != char(c) && text[i] != '\n')
        i += (escapes && text[i] == '\\' && i + 1 < text.size()) ? 2 : 1;
      if (i < text.size() && text[i] == char(c)) ++i;
    } else if (c >= 0x80) {
      return line;
    } else {
      ++i;
    }
  }
  return 0;
}

constexpr const char* kXoffToleranceMeaning =
    "characters the machine takes after its XOFF; 0: the default, at most 2 follow it";
constexpr const char* kXoffToleranceAllowed = "0, or a whole number from 3 to 255";

// Example: 0 and 3 to 255 come back as they are; 2 is refused with the reason that the default
// already lets 2 follow; 256 is refused plainly.
int CheckXoffTolerance(const std::string& source, int64_t value, const std::string& shown) {
  if (value == 0 || (value >= kMinXoffTolerance && value <= kMaxXoffTolerance)) return int(value);
  std::string why =
      value == 1 || value == 2 ? " (1 and 2 mean nothing: the default already lets 2 follow)" : "";
  throw SettingsError(source + "key '" + kXoffToleranceKey + "': " + shown + " is not allowed" + why +
                      "; allowed: " + kXoffToleranceAllowed);
}

}  // namespace

// stoll would take leading blanks and '+', so digitFirst refuses " 5" and "+5"; used != size
// refuses "12x"; an overflow throws from stoll and is refused the same way. "-3" passes here and
// is refused by CheckXoffTolerance.
int ParseXoffTolerance(const std::string& text) {
  size_t used = 0;
  int64_t value = -1;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  bool digitFirst = !text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
  if (used == 0 || used != text.size() || !digitFirst)
    throw SettingsError(std::string("key '") + kXoffToleranceKey + "': '" + text +
                        "' is not a whole number; allowed: " + kXoffToleranceAllowed);
  return CheckXoffTolerance("", value, text);
}

// Keys come in Keys() order, and xoff_tolerance, which has no SettingKey, comes last.
std::vector<SettingKeyInfo> SettingKeys() {
  std::vector<SettingKeyInfo> out;
  for (const SettingKey& k : Keys()) out.push_back({k.name, Allowed(k), k.meaning});
  out.push_back({kXoffToleranceKey, kXoffToleranceAllowed, kXoffToleranceMeaning});
  return out;
}

bool IsSettingKey(const std::string& key) { return FindKey(key) != nullptr || key == kXoffToleranceKey; }

// Any '/' makes a device; "COM1" has none.
bool IsPortDevice(const std::string& value) { return value.find('/') != std::string::npos; }

bool IsFastLineRate(int64_t rate) {
  return rate == 115200 || rate == 230400 || rate == 460800 || rate == 921600;
}

// At most 7 digits and no sign, so stoll cannot overflow. Example: "230400" gives 230400; "57600"
// gives 0, because the record holds that rate itself.
uint32_t FastLineRateOf(const std::string& value) {
  if (value.empty() || value.size() > 7 || !std::all_of(value.begin(), value.end(), ::isdigit)) return 0;
  int64_t rate = std::stoll(value);
  return IsFastLineRate(rate) ? uint32_t(rate) : 0;
}

RecordBytes DefaultRecord() {
  // Built once, on the first call, and returned by value, so each caller gets a copy it may
  // change.
  static const RecordBytes rec = [] {
    RecordBytes r{};
    auto set = [&r](const char* key, const Value& v) { FindKey(key)->write(r, v); };
    set("baud", int64_t(9600));
    set("parity", std::string("even"));
    set("data_bits", int64_t(7));
    set("stop_bits", int64_t(2));
    set("code", std::string("iso"));
    set("xon_xoff_send", true);
    set("xon_xoff_receive", true);
    set("feed_count", int64_t(40));
    set("transmit_timeout", 60.5);
    set("xoff_timeout", 3600.0);
    set("idle_timeout", 10.0);
    // Without modem lines (many USB cables, a pseudo-terminal) hardware
    // handshake would hold the line for ever.
    set("cts_handshake", false);
    set("dsr_handshake", false);
    // Fills the fields no key gives from the values just set.
    FillDerived(r);
    return r;
  }();
  return rec;
}

// Order matters: the non-ASCII scan before the parser, root keys onto the defaults, FillDerived,
// and the [record] values last, so they win over both the keys and the derived fields.
ParsedSettings ParseSettingsToml(const std::string& text, const std::string& sourceName) {
  std::string source = sourceName.empty() ? "" : sourceName + ": ";
  toml::table tbl;
  if (size_t bad = NonAsciiOutsideStrings(text))
    throw SettingsError(
        source + "line " + std::to_string(bad) +
        ": a non-ASCII character may stand only inside a string or a comment, and not after a backslash");
  try {
    tbl = toml::parse(text, sourceName);
  } catch (const toml::parse_error& e) {
    throw SettingsError(source + "line " + std::to_string(e.source().begin.line) + ": " +
                        std::string(e.description()));
  }
  ParsedSettings out;
  out.record = DefaultRecord();
  const toml::table* overrides = nullptr;
  for (auto&& [key, node] : tbl) {
    std::string name(key.str());
    if (name == "description") {
      if (!node.is_string()) throw SettingsError(source + "key 'description': must be a string");
      out.description = *node.value<std::string>();
      continue;
    }
    if (name == "record") {
      // Only remembered here; it is applied after FillDerived.
      overrides = node.as_table();
      if (!overrides) throw SettingsError(source + "'record' must be a table of record fields");
      continue;
    }
    // The record holds COM1 to COM9 only: a device stays beside it.
    if (name == "port" && node.is_string() && IsPortDevice(*node.value<std::string>())) {
      // Example: port = "/dev/ttyUSB0" keeps that path beside the record and stores COM1 in it;
      // port = "COM3" goes through the port key.
      out.portDevice = *node.value<std::string>();
      FindKey("port")->write(out.record, std::string("COM1"));
      continue;
    }
    // The record's 16 bits stop at 65535 baud: a faster line stays beside it.
    if (name == "baud" && node.is_integer() && IsFastLineRate(*node.value<int64_t>())) {
      // Example: baud = 230400 sets lineRate 230400 and stores 57600 in the record; baud = 57600
      // itself goes through the baud key.
      out.lineRate = uint32_t(*node.value<int64_t>());
      FindKey("baud")->write(out.record, RECORD_RATE_FOR_FAST_LINE);
      continue;
    }
    // No record field holds it, so it is checked here and kept only in the result.
    if (name == kXoffToleranceKey) {
      std::ostringstream shown;
      node.visit([&shown](auto&& v) { shown << v; });
      if (!node.is_integer())
        throw SettingsError(source + "key '" + name + "': " + shown.str() +
                            " has the wrong type; allowed: " + kXoffToleranceAllowed);
      out.xoffTolerance = CheckXoffTolerance(source, *node.value<int64_t>(), shown.str());
      continue;
    }
    const SettingKey* k = FindKey(name);
    // UnknownKey throws, so k is not null below.
    if (!k) UnknownKey(source, name);
    ApplyValue(out.record, *k, FromNode(source, *k, node));
  }
  FillDerived(out.record);
  if (overrides) {
    for (auto&& [key, node] : *overrides) {
      std::string name(key.str());
      const RecordField* f = FindRecordField(name);
      if (!f) throw SettingsError(source + "[record]: no record field is called '" + name + "'");
      // Example: width 1 gives 255, width 2 gives 65535, width 4 gives 4294967295.
      uint64_t limit = f->width == 4 ? 0xFFFFFFFFull : (1ull << (8 * f->width)) - 1;
      auto element = [&](const toml::node& n, int i) {
        // value_exact refuses a float or a string, so 1.0 is refused where 1 is taken.
        auto v = n.value_exact<int64_t>();
        if (!v || *v < 0 || uint64_t(*v) > limit)
          throw SettingsError(source + "[record] " + name + ": each value must be a whole number from 0 to " +
                              std::to_string(limit));
        SetField(out.record, *f, uint32_t(*v), i);
      };
      // A single field takes a bare number; a field of several takes an array of exactly count
      // numbers, element i going to index i.
      if (f->count == 1) {
        element(node, 0);
      } else {
        const toml::array* a = node.as_array();
        if (!a || a->size() != f->count)
          throw SettingsError(source + "[record] " + name + ": must be an array of " +
                              std::to_string(f->count) + " numbers");
        for (int i = 0; i < f->count; ++i) element(*a->get(size_t(i)), i);
      }
    }
  }
  return out;
}

// Writes header comments, the description, one line per key in Keys() order, xoff_tolerance when
// not 0, then under [record] each field whose bytes differ from what the keys alone give, so that
// parsing the text again yields rec.
std::string SettingsToToml(const RecordBytes& rec, const std::string& description,
                           std::vector<std::string>* notes, const BesideRecord& beside) {
  const std::string& portDevice = beside.portDevice;
  const uint32_t lineRate = beside.lineRate;
  const int xoffTolerance = beside.xoffTolerance;
  std::string out;
  out += "# Transfer settings for varnolix. Keys left out take vx's defaults;\n";
  out += "# vx settings keys lists every key with its allowed values.\n";
  if (!description.empty()) out += "description = " + Quote(description) + "\n";
  out += "\n";
  for (const SettingKey& k : Keys()) {
    bool device = !portDevice.empty() && std::string(k.name) == "port";
    bool fast = lineRate != 0 && std::string(k.name) == "baud";
    std::string line = std::string(k.name) + " = " +
                       (device ? Quote(portDevice)
                        : fast ? std::to_string(lineRate)
                               : Literal(k, k.read(rec)));
    // Pads to column 32 so the comments line up; a longer line just gets " # ".
    if (line.size() < 32) line.resize(32, ' ');
    out += line + " # " + (device ? "the device, as COM1" : k.meaning) + "\n";
  }
  if (xoffTolerance != 0) {
    std::string line = std::string(kXoffToleranceKey) + " = " + std::to_string(xoffTolerance);
    if (line.size() < 32) line.resize(32, ' ');
    out += line + " # " + kXoffToleranceMeaning + "\n";
  }
  RecordBytes canonical = Canonical(rec);
  std::string kept;
  for (const RecordField& f : RecordFields()) {
    bool differs = false;
    for (int i = 0; i < f.count; ++i) differs |= GetField(rec, f, i) != GetField(canonical, f, i);
    if (!differs) continue;
    std::string value;
    if (f.count == 1) {
      value = std::to_string(GetField(rec, f, 0));
    } else {
      value = "[";
      for (int i = 0; i < f.count; ++i) value += (i ? ", " : "") + std::to_string(GetField(rec, f, i));
      value += "]";
    }
    kept += std::string(f.name) + " = " + value + "\n";
    // A derived field that differs is kept without a note; only a field some key lists gets one.
    if (notes && !IsDerivedField(f))
      notes->push_back(std::string("field ") + f.name + " holds " + value +
                       ", which no key value gives; it is kept under [record]");
  }
  if (!kept.empty()) {
    out += "\n# Record fields as the file holds them where the keys above would give other\n";
    out += "# bytes; they are written over the keys' values, so the file converts back unchanged.\n";
    out += "[record]\n" + kept;
  }
  return out;
}

void SetSettingText(RecordBytes& rec, const std::string& key, const std::string& value) {
  if (key == kXoffToleranceKey)
    throw SettingsError(std::string("a binary settings file cannot hold ") + kXoffToleranceKey +
                        "; only the TOML form does (vx settings convert FILE FILE.toml)");
  const SettingKey* k = FindKey(key);
  if (!k) UnknownKey("", key);
  Value v = FromText(*k, value);
  // The key writes only its own bits, so other bits of a shared word stay;
  // the fields derived from its fields follow the new value.
  k->write(rec, v);
  // FillDerived works on a copy, and only the fields derived from this key's fields are copied
  // back, so a value kept under [record] for any other field stays.
  RecordBytes derived = rec;
  FillDerived(derived);
  for (const std::string& name : FieldsOfKey(*k)) {
    // The key's own fields already hold what write put there.
    if (std::find(k->fields.begin(), k->fields.end(), name) != k->fields.end()) continue;
    const RecordField* f = FindRecordField(name);
    for (int i = 0; i < f->count; ++i) SetField(rec, *f, GetField(derived, *f, i), i);
  }
}

std::string SettingValueText(const RecordBytes& rec, const std::string& key) {
  const SettingKey* k = FindKey(key);
  if (!k) UnknownKey("", key);
  Value v = k->read(rec);
  // Choice and Text come back bare, "even" rather than "\"even\""; the others come back as their
  // TOML literal, such as 9600, true or 60.5.
  if (k->kind == Kind::Choice || k->kind == Kind::Text) return AsText(v);
  return Literal(*k, v);
}

std::string SettingTomlLiteral(const std::string& key, const std::string& value) {
  // The description is quoted with no further check; a device port is quoted, xoff_tolerance is
  // checked, and a fast rate is written as typed. The rest go through FromText, so "parity" with
  // "ODD" gives "\"odd\"".
  if (key == "description" || (key == "port" && IsPortDevice(value))) return Quote(value);
  if (key == kXoffToleranceKey) return std::to_string(ParseXoffTolerance(value));
  if (key == "baud" && FastLineRateOf(value) != 0) return value;
  const SettingKey* k = FindKey(key);
  if (!k) UnknownKey("", key);
  return Literal(*k, FromText(*k, value));
}

}  // namespace vx
