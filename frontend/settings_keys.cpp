// The settings keys; see settings_keys.h.
#include "frontend/settings_keys.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frontend/settings_form.h"

namespace vx::form {

namespace {

// read and write are left empty; each builder below sets them.
SettingKey MakeKey(const char* name, Kind kind, const char* meaning, std::vector<const char*> fields) {
  SettingKey k;
  k.name = name;
  k.kind = kind;
  k.meaning = meaning;
  k.fields = std::move(fields);
  return k;
}

// ASCII without NUL: what a string field can hold and TOML can carry.
bool PlainAscii(const std::string& s) {
  // Rejects NUL and every byte from 0x80 whether char is signed or not; an empty string passes.
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0 && uint8_t(c) < 0x80; });
}

// Reads whether any bit under mask is set, with inverted flipping the answer; write changes only
// those bits, so keys sharing a word leave each other alone. Example: cts_handshake (mask 0x01,
// inverted) true clears bit 0 of handshakeOff, false sets it.
SettingKey BoolBit(const char* name, const char* field, uint32_t mask, bool inverted, const char* meaning) {
  SettingKey k = MakeKey(name, Kind::Bool, meaning, {field});
  std::string f = field;
  k.read = [f, mask, inverted](const RecordBytes& r) {
    return Value(((GetField(r, f.c_str()) & mask) != 0) != inverted);
  };
  k.write = [f, mask, inverted](RecordBytes& r, const Value& v) {
    uint32_t word = GetField(r, f.c_str());
    bool set = std::get<bool>(v) != inverted;
    SetField(r, f.c_str(), set ? (word | mask) : (word & ~mask));
  };
  return k;
}

SettingKey Choice(const char* name, const char* field,
                  const std::vector<std::pair<const char*, int>>& choices, const char* meaning) {
  SettingKey k = MakeKey(name, Kind::Choice, meaning, {field});
  k.choices = choices;
  std::string f = field;
  // A stored code that no choice has reads as the first choice, so a stray value still shows a
  // name.
  k.read = [f, choices](const RecordBytes& r) {
    uint32_t code = GetField(r, f.c_str());
    for (auto& [n, c] : choices)
      if (uint32_t(c) == code) return Value(std::string(n));
    return Value(std::string(choices.front().first));
  };
  // A name not in the list leaves the field as it was; Check refuses such names before any write.
  k.write = [f, choices](RecordBytes& r, const Value& v) {
    for (auto& [n, c] : choices)
      if (AsText(v) == n) SetField(r, f.c_str(), uint32_t(c));
  };
  return k;
}

SettingKey Number(const char* name, const char* field, int64_t min, int64_t max, const char* meaning,
                  bool isSigned = false) {
  SettingKey k = MakeKey(name, Kind::Int, meaning, {field});
  k.min = min;
  k.max = max;
  std::string f = field;
  // With isSigned the field is read as 16-bit signed, so 0xFFFF is -1; a value outside min..max
  // reads as min, e.g. feed_count 0xFFFF reads 0.
  k.read = [f, min, max, isSigned](const RecordBytes& r) {
    int64_t v = GetField(r, f.c_str());
    if (isSigned) v = int16_t(v);
    return Value(v >= min && v <= max ? v : min);
  };
  // Stores the number unchecked; Check keeps it within min..max.
  k.write = [f](RecordBytes& r, const Value& v) { SetField(r, f.c_str(), uint32_t(AsInt(v))); };
  return k;
}

SettingKey Text(const char* name, const char* field, const char* meaning) {
  SettingKey k = MakeKey(name, Kind::Text, meaning, {field});
  k.max = 15;
  std::string f = field;
  // A stored text longer than 15 characters or not plain ASCII reads as empty, so Canonical
  // differs from the record and SettingsToToml keeps the field under [record].
  k.read = [f](const RecordBytes& r) {
    std::string s = GetText(r, f.c_str());
    return Value(s.size() <= 15 && PlainAscii(s) ? s : std::string());
  };
  k.write = [f](RecordBytes& r, const Value& v) { SetText(r, f.c_str(), AsText(v)); };
  return k;
}

SettingKey WholeSeconds(const char* name, const char* field, const char* meaning) {
  SettingKey k = MakeKey(name, Kind::Seconds, meaning, {field});
  // Above 3640 s the product with 18 ticks no longer fits the 16-bit word.
  k.max = 3640;
  std::string f = field;
  k.read = [f](const RecordBytes& r) {
    // Reads clamp to 3640, so a larger stored count shows as 3640 and the field goes under
    // [record].
    return Value(double(std::min<uint32_t>(GetField(r, f.c_str()), 3640)));
  };
  // The value is a whole number by then, as Check refuses fractions for these keys.
  k.write = [f](RecordBytes& r, const Value& v) { SetField(r, f.c_str(), uint32_t(std::get<double>(v))); };
  return k;
}

}  // namespace

const std::vector<SettingKey>& Keys() {
  // Built once; FindKey hands out pointers into this static vector, and its order is the order of
  // lines in a written TOML form and of SettingKeys.
  static const std::vector<SettingKey> keys = [] {
    std::vector<SettingKey> t;
    {
      SettingKey k =
          MakeKey("port", Kind::Choice, "the COM port; vx --port says which device it is", {"port"});
      // COM1 to COM9 are stored as codes 0 to 8.
      for (int i = 0; i < 9; ++i) {
        static const char* const names[] = {"COM1", "COM2", "COM3", "COM4", "COM5",
                                            "COM6", "COM7", "COM8", "COM9"};
        k.choices.push_back({names[i], i});
      }
      auto choices = k.choices;
      k.read = [choices](const RecordBytes& r) {
        // Read as 16-bit signed, so 0xFFFF is -1; any code outside 0 to 8 reads as COM1.
        int16_t p = int16_t(GetField(r, "port"));
        return Value(std::string(p >= 0 && p <= 8 ? choices[p].first : "COM1"));
      };
      k.write = [choices](RecordBytes& r, const Value& v) {
        for (auto& [n, c] : choices)
          if (AsText(v) == n) SetField(r, "port", uint32_t(c));
      };
      t.push_back(k);
    }
    {
      SettingKey k = MakeKey("baud", Kind::Int, "line speed in baud", {"baud"});
      k.only = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
      auto only = k.only;
      k.read = [only](const RecordBytes& r) {
        uint32_t b = GetField(r, "baud");
        // A code below 6 is an index and goes through BaudRateOf; a larger code is the rate itself
        // when only lists it, and anything else reads as 9600.
        if (b < 6) return Value(int64_t(BaudRateOf(uint16_t(b))));
        if (std::find(only.begin(), only.end(), int64_t(b)) != only.end()) return Value(int64_t(b));
        return Value(int64_t(9600));
      };
      // The six rates of the table are stored by their index, others as the rate.
      k.write = [](RecordBytes& r, const Value& v) {
        // A rate equal to one of baudTable's first six entries is stored as its index; any other
        // rate as its own number, which read then finds in only.
        int64_t rate = AsInt(v);
        uint32_t code = uint32_t(rate);
        for (int i = 0; i < 6; ++i)
          if (baudTable[i] == rate) code = uint32_t(i);
        SetField(r, "baud", code);
      };
      t.push_back(k);
    }
    t.push_back(Choice("parity", "parity", {{"even", 0}, {"odd", 1}, {"none", 2}}, "parity bit on the line"));
    {
      SettingKey k = MakeKey("data_bits", Kind::Int, "data bits per character", {"dataBitsCode"});
      k.only = {5, 6, 7, 8};
      k.read = [](const RecordBytes& r) {
        uint32_t c = GetField(r, "dataBitsCode");
        // Codes 1 to 4 stand for 5 to 8 data bits, so 7 is stored as 3; any other code reads as 8.
        return Value(int64_t(c >= 1 && c <= 4 ? c + 4 : 8));
      };
      k.write = [](RecordBytes& r, const Value& v) { SetField(r, "dataBitsCode", uint32_t(AsInt(v) - 4)); };
      t.push_back(k);
    }
    {
      SettingKey k = MakeKey("stop_bits", Kind::Int, "stop bits per character", {"stopBits"});
      k.only = {1, 2};
      // Only a stored 2 reads as two stop bits; 1 is written as 0, not 1.
      k.read = [](const RecordBytes& r) { return Value(int64_t(GetField(r, "stopBits") == 2 ? 2 : 1)); };
      k.write = [](RecordBytes& r, const Value& v) { SetField(r, "stopBits", AsInt(v) == 2 ? 2 : 0); };
      t.push_back(k);
    }
    t.push_back(Choice("code", "lineCodeSet", {{"eia", 0}, {"iso", 1}, {"none", 2}},
                       "line code: EIA RS-244, ISO 7-bit with even parity, or plain bytes"));
    // cts and dsr share the handshakeOff word, bits 0x01 and 0x02, each set meaning the handshake
    // is off.
    t.push_back(BoolBit("cts_handshake", "handshakeOff", 0x01, true,
                        "hold the transmitter while the machine drops CTS"));
    t.push_back(BoolBit("dsr_handshake", "handshakeOff", 0x02, true,
                        "hold the transmitter while the machine drops DSR"));
    {
      // Read through BoolBit: true when any of the low 16 bits is set. The write is replaced to
      // store exactly 1 or 0 in softFlow element 0; element 1 belongs to xon_xoff_receive.
      SettingKey k = BoolBit("xon_xoff_send", "softFlow", 0xFFFF, false,
                             "while sending, watch the line for XOFF, XON, ACK and NAK");
      k.write = [](RecordBytes& r, const Value& v) { SetField(r, "softFlow", std::get<bool>(v), 0); };
      t.push_back(k);
    }
    {
      SettingKey k =
          MakeKey("xon_xoff_receive", Kind::Bool,
                  "while receiving, watch for XOFF, XON, ACK and NAK around codes sent", {"softFlow"});
      k.read = [](const RecordBytes& r) { return Value(GetField(r, "softFlow", 1) != 0); };
      k.write = [](RecordBytes& r, const Value& v) { SetField(r, "softFlow", std::get<bool>(v), 1); };
      t.push_back(k);
    }
    // Static, so send_mode and receive_mode share one list of names and codes.
    static const std::vector<std::pair<const char*, int>> modes = {
        {"plain", 0}, {"reader", 1}, {"punch", 2}, {"block", 3}};
    t.push_back(Choice("send_mode", "sendMode", modes,
                       "plain; reader (waits for XON, DC1/DC3); punch (DC2/DC4, leader); block (ACK/NAK)"));
    t.push_back(
        Choice("receive_mode", "receiveMode", modes,
               "plain (controls kept as ^X); reader (DC2/DC4 dropped); punch (controls dropped); block"));
    t.push_back(Number("char_delay_ms", "charDelay", 0, 65535, "milliseconds to wait after each code sent"));
    // Signed with a floor of 0, so a stored value with the top bit set reads as 0.
    t.push_back(Number("feed_count", "feedCount", 0, 32767,
                       "feed characters (blank tape) for leader, trailer and the feed mark", true));
    {
      SettingKey k =
          MakeKey("feed_mark", Kind::Text,
                  "one character: feed before it; two: a leader escape that ends the line", {"feedMark"});
      k.max = 2;
      // The second byte counts only after a usable first one, so a NUL or non-ASCII first byte
      // reads empty whatever the second holds.
      k.read = [](const RecordBytes& r) {
        uint8_t a = uint8_t(GetField(r, "feedMark", 0)), b = uint8_t(GetField(r, "feedMark", 1));
        std::string s;
        if (a && a < 0x80) s += char(a);
        if (a && a < 0x80 && b && b < 0x80) s += char(b);
        return Value(s);
      };
      // Bytes past the text are set to 0, so "X" clears a second byte left from an earlier
      // two-character mark.
      k.write = [](RecordBytes& r, const Value& v) {
        const std::string& s = AsText(v);
        SetField(r, "feedMark", s.size() > 0 ? uint8_t(s[0]) : 0, 0);
        SetField(r, "feedMark", s.size() > 1 ? uint8_t(s[1]) : 0, 1);
      };
      t.push_back(k);
    }
    // Each of these texts takes up to 15 plain ASCII characters.
    t.push_back(Text("rx_start_string", "rxStartString", "receive: nothing is stored until this arrives"));
    t.push_back(Text("rx_end_string", "rxEndString", "receive: the reception ends when this arrives"));
    t.push_back(Text("tx_start_string", "txStartString", "send: sent before the first line"));
    t.push_back(Text("eol_string", "eolString", "send: the end of each line; empty = LF"));
    t.push_back(Text("tx_end_string", "txEndString", "send: sent after the last line"));
    t.push_back(
        Text("header_text", "headerText", "punch mode: text punched as readable dots after the leader"));
    {
      SettingKey k = MakeKey("pad_char", Kind::Text,
                             "character that makes each line's code count even; empty = none", {"padChar"});
      k.max = 1;
      // 0 or a byte from 0x80 reads empty; write stores the first character or 0.
      k.read = [](const RecordBytes& r) {
        uint32_t c = GetField(r, "padChar");
        return Value(c > 0 && c < 0x80 ? std::string(1, char(c)) : std::string());
      };
      k.write = [](RecordBytes& r, const Value& v) {
        SetField(r, "padChar", AsText(v).empty() ? 0 : uint8_t(AsText(v)[0]));
      };
      t.push_back(k);
    }
    {
      SettingKey k =
          MakeKey("transmit_timeout", Kind::Seconds,
                  "seconds a held code waits before Abort/Retry/Ignore (steps of 0.055 s)", {"txTimeout"});
      k.wholeSeconds = false;
      k.max = 65535;  // ticks
      // Stored in ticks of 55 ms. Example: 60.5 s is 60500 / 55 = 1100 ticks, which reads back as
      // 1100 * 0.055 = 60.5; the top, 65535 ticks, is 3604.425 s.
      k.read = [](const RecordBytes& r) { return Value(GetField(r, "txTimeout") * 0.055); };
      k.write = [](RecordBytes& r, const Value& v) {
        SetField(r, "txTimeout", uint32_t(std::llround(std::get<double>(v) * 1000.0 / 55.0)));
      };
      t.push_back(k);
    }
    t.push_back(WholeSeconds("xoff_timeout", "xoffTimeout",
                             "seconds after an XOFF before sending resumes by itself"));
    t.push_back(WholeSeconds("idle_timeout", "idleTimeout",
                             "receive: seconds of silence, once data has come, that end the reception"));
    t.push_back(BoolBit("tape_display", "displayFlags", 0x0001, false,
                        "draw every code sent as a row of punched tape"));
    {
      // Packs bit 0x0002 of displayFlags as value bit 0 and bit 0x0020 as value bit 1:
      // displayFlags 0x0023 reads 3.
      SettingKey k =
          MakeKey("host_flags", Kind::Int,
                  "two option bits passed to the host at the start; vx does not use them", {"displayFlags"});
      k.min = 0;
      k.max = 3;
      k.read = [](const RecordBytes& r) {
        uint32_t d = GetField(r, "displayFlags");
        return Value(int64_t(((d & 0x0002) ? 1 : 0) | ((d & 0x0020) ? 2 : 0)));
      };
      k.write = [](RecordBytes& r, const Value& v) {
        // Clears only these two bits, so tape_display's 0x0001 and every other bit of the word
        // stay.
        uint32_t d = GetField(r, "displayFlags") & ~0x0022u;
        if (AsInt(v) & 1) d |= 0x0002;
        if (AsInt(v) & 2) d |= 0x0020;
        SetField(r, "displayFlags", d);
      };
      t.push_back(k);
    }
    // Both echo bits are inverted: set means the echo is off; highlight_incoming's bit is not.
    t.push_back(
        BoolBit("echo_sent", "echoOptions", 0x0004, true, "show the characters and line numbers sent"));
    t.push_back(
        BoolBit("echo_incoming", "echoOptions", 0x0008, true, "show characters that arrive while sending"));
    t.push_back(BoolBit("highlight_incoming", "echoOptions", 0x0010, false,
                        "show those characters in their own colour"));
    t.push_back(BoolBit("skip_leading_blanks", "sendFlags", 0x01, false,
                        "send: leave out spaces and tabs at the start of a line"));
    t.push_back(BoolBit("drop_spaces", "sendFlags", 0x02, false, "send: leave out every space"));
    t.push_back(BoolBit("skip_blank_lines", "sendFlags", 0x80, false, "send: leave out empty lines"));
    return t;
  }();
  return keys;
}

const SettingKey* FindKey(const std::string& name) {
  // A linear search; xoff_tolerance and any unknown name give nullptr.
  for (const SettingKey& k : Keys())
    if (name == k.name) return &k;
  return nullptr;
}

static std::string JoinChoices(const SettingKey& k) {
  std::string s;
  // Example: parity gives "even, odd, none".
  for (auto& [n, c] : k.choices) s += (s.empty() ? "" : ", ") + std::string(n);
  return s;
}

// The same wording shows in refusals and in SettingKeys; an Int key with a list of values shows
// the list, otherwise its range. 3604.425 is 65535 ticks of 0.055 s.
std::string Allowed(const SettingKey& k) {
  switch (k.kind) {
    case Kind::Bool: return "true or false";
    case Kind::Choice: return "one of " + JoinChoices(k);
    case Kind::Int: {
      if (k.only.empty())
        return "a whole number from " + std::to_string(k.min) + " to " + std::to_string(k.max);
      std::string s;
      for (int64_t v : k.only) s += (s.empty() ? "" : ", ") + std::to_string(v);
      return "one of " + s;
    }
    case Kind::Text:
      return k.max == 1 ? "empty or one ASCII character"
                        : "up to " + std::to_string(k.max) +
                              " ASCII characters (control characters in caret notation, e.g. ^M^J)";
    case Kind::Seconds:
      return k.wholeSeconds ? "whole seconds from 0 to " + std::to_string(k.max)
                            : "seconds from 0 to 3604.425";
  }
  return "";
}

void Refuse(const std::string& source, const SettingKey& k, const std::string& shown,
            const std::string& why) {
  // Always throws; an empty why becomes " is not allowed".
  std::string msg = source + "key '" + k.name + "': " + shown + (why.empty() ? " is not allowed" : why) +
                    "; allowed: " + Allowed(k);
  throw SettingsError(msg);
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    uint8_t u = uint8_t(c);
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else
      out += c;
  }
  return out + "\"";
}

// '\r\n' in a TOML literal string or a shell arrives as backslashes: they mean
// what they mean in a TOML basic string, not four characters on the line.
static std::string Unescaped(const std::string& source, const SettingKey& k, const std::string& s,
                             const std::string& shown) {
  std::string out;
  // Example: the four characters \r\n typed give CR LF and \e gives ESC; a lone backslash at the
  // end or one before any other character is refused.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    const char* known = std::strchr("rnte\\", next);
    if (next == '\0' || known == nullptr)
      Refuse(source, k, shown,
             " has a backslash that is not \\r, \\n, \\t, \\e or \\\\; write control characters in caret "
             "notation, e.g. ^M^J for CR LF");
    out += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'e' ? '\x1B' : '\\';
    ++i;
  }
  return out;
}

// Checks a value of the right type against the key's limits and returns it in
// the form its write takes.
Value Check(const std::string& source, const SettingKey& k, const Value& v, const std::string& shown) {
  // Checks come in the same order for every caller, so a file value and a typed value get the same
  // message.
  switch (k.kind) {
    case Kind::Bool: return v;
    case Kind::Choice: {
      std::string best;
      // Suggests the nearest choice within edit distance 2, the earlier on a tie: "od" is 1 from
      // "odd" and gets "did you mean 'odd'".
      size_t bestDist = 3;
      for (auto& [n, c] : k.choices) {
        if (AsText(v) == n) return v;
        size_t d = EditDistance(AsText(v), n);
        if (d < bestDist) bestDist = d, best = n;
      }
      // Refuse throws, so control never falls into the Int case.
      Refuse(source, k, shown, best.empty() ? "" : " is not allowed (did you mean '" + best + "'?)");
    }
    case Kind::Int: {
      int64_t i = AsInt(v);
      bool ok = k.only.empty() ? (i >= k.min && i <= k.max)
                               : std::find(k.only.begin(), k.only.end(), i) != k.only.end();
      if (!ok) Refuse(source, k, shown);
      return v;
    }
    case Kind::Text: {
      // Unescaped first, so the length counts the characters stored: \r\n typed counts as 2.
      std::string s = Unescaped(source, k, AsText(v), shown);
      if (!PlainAscii(s)) Refuse(source, k, shown, " holds a character that is not plain ASCII");
      if (int64_t(s.size()) > k.max)
        Refuse(source, k, shown, " is " + std::to_string(s.size()) + " characters long");
      return Value(s);
    }
    case Kind::Seconds: {
      double d = std::get<double>(v);
      // The negated test also refuses NaN.
      if (!(d >= 0)) Refuse(source, k, shown);
      if (k.wholeSeconds) {
        if (d != std::floor(d) || d > double(k.max)) Refuse(source, k, shown);
      } else if (std::llround(d * 1000.0 / 55.0) > k.max) {
        Refuse(source, k, shown);
      }
      return v;
    }
  }
  return v;
}

// Reads a value as typed in a shell; booleans take true/yes/on/1 and false/no/off/0 in any case.
Value FromText(const SettingKey& k, const std::string& text) {
  std::string shown = "'" + text + "'";
  switch (k.kind) {
    case Kind::Bool: {
      std::string t = text;
      std::transform(t.begin(), t.end(), t.begin(), ::tolower);
      if (t == "true" || t == "yes" || t == "on" || t == "1") return true;
      if (t == "false" || t == "no" || t == "off" || t == "0") return false;
      Refuse("", k, shown);
    }
    case Kind::Int: {
      // Digits only, at most 12, so stoll cannot overflow and a minus sign is refused.
      if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), ::isdigit))
        Refuse("", k, shown);
      return Check("", k, Value(int64_t(std::stoll(text))), shown);
    }
    case Kind::Choice: {
      if (std::string(k.name) == "port" && text.find('/') != std::string::npos)
        Refuse("", k, shown,
               " is a device, which only a TOML settings file keeps (vx settings convert FILE "
               "FILE.toml); or name it with --port");
      std::string t = text;
      // Port names are upper case, the other choices lower case.
      std::transform(t.begin(), t.end(), t.begin(), std::string(k.name) == "port" ? ::toupper : ::tolower);
      return Check("", k, Value(t), shown);
    }
    case Kind::Text: return Check("", k, Value(text), shown);
    case Kind::Seconds: {
      char* end = nullptr;
      // A non-zero *end means characters after the number, so "5s" is refused; "1e3" passes as
      // 1000, and isfinite refuses "inf" and "nan".
      double d = text.empty() ? -1 : strtod(text.c_str(), &end);
      if (text.empty() || *end || !std::isfinite(d)) Refuse("", k, shown);
      return Check("", k, Value(d), shown);
    }
  }
  Refuse("", k, shown);
}

std::string Literal(const SettingKey& k, const Value& v) {
  switch (k.kind) {
    case Kind::Bool: return std::get<bool>(v) ? "true" : "false";
    case Kind::Int: return std::to_string(AsInt(v));
    case Kind::Choice: return Quote(AsText(v));
    case Kind::Text: {
      // A backslash is doubled once more, as the reader takes escapes in a text.
      std::string text;
      // Quote then doubles each backslash again, so a real backslash appears as four in the file;
      // the TOML parser leaves two and Unescaped turns them into one.
      for (char c : AsText(v)) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
      return Quote(text);
    }
    case Kind::Seconds: {
      double d = std::get<double>(v);
      // Whole seconds are printed as an integer.
      if (k.wholeSeconds) return std::to_string(int64_t(d));
      // Ticks of 55 ms: milliseconds are exact, so print them in full.
      int64_t ms = std::llround(d * 1000.0);
      std::string s = std::to_string(ms / 1000) + ".";
      char frac[16];
      snprintf(frac, sizeof frac, "%03d", int(ms % 1000));
      std::string f = frac;
      while (f.size() > 1 && f.back() == '0') f.pop_back();
      return s + f;
    }
  }
  return "";
}

size_t EditDistance(const std::string& a, const std::string& b) {
  // Levenshtein distance over one row; diag carries the previous row's entry at j - 1. Example:
  // "od" and "odd" give 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
      diag = up;
    }
  }
  return row[b.size()];
}

void UnknownKey(const std::string& source, const std::string& name) {
  std::string best;
  // Only names within distance 2 are suggested; otherwise every key name is listed.
  size_t bestDist = 3;
  for (const SettingKey& k : Keys()) {
    size_t d = EditDistance(name, k.name);
    if (d < bestDist) bestDist = d, best = k.name;
  }
  std::string msg = source + "unknown key '" + name + "'";
  if (!best.empty()) {
    msg += "; did you mean '" + best + "'? (vx settings keys lists them all)";
  } else {
    msg += "; the keys are:";
    for (const SettingKey& k : Keys()) msg += std::string(" ") + k.name;
  }
  throw SettingsError(msg);
}

bool IsDerivedField(const RecordField& f) {
  // A field counts as derived when no key lists it in fields; a word shared by several keys, such
  // as handshakeOff, is not derived.
  for (const SettingKey& k : Keys())
    for (const char* name : k.fields)
      if (std::strcmp(name, f.name) == 0) return false;
  return true;
}

// Fields a key gives up when it is set: its own and the ones derived from them.
std::vector<std::string> FieldsOfKey(const SettingKey& k) {
  std::vector<std::string> out(k.fields.begin(), k.fields.end());
  // Fills the key's own fields with 0x5A5A5A5A in b and leaves them zero in a; after both are
  // derived, any other field that differs depends on those fields and is added once.
  RecordBytes a{}, b{};
  for (const char* name : k.fields) {
    const RecordField* f = FindRecordField(name);
    for (int i = 0; i < f->count; ++i) SetField(b, *f, 0x5A5A5A5A, i);
  }
  FillDerived(a);
  FillDerived(b);
  for (const RecordField& f : RecordFields())
    for (int i = 0; i < f.count; ++i)
      if (GetField(a, f, i) != GetField(b, f, i) && std::find(out.begin(), out.end(), f.name) == out.end())
        out.push_back(f.name);
  return out;
}

// The record the keys alone give for the values they read out of rec.
}  // namespace vx::form
