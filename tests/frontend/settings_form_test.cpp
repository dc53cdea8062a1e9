// The readable settings form: named keys to record bytes and back, exact round
// trips of any current-layout record, refusals that name the key, and the
// legacy layout.
#include "frontend/settings_form.h"

#include <gtest/gtest.h>

#include <random>

namespace vx {
namespace {

RecordBytes FromToml(const std::string& text) { return ParseSettingsToml(text, "test.toml").record; }

std::string Refusal(const std::string& text) {
  try {
    FromToml(text);
  } catch (const SettingsError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(SettingsForm, RoundTripKeepsEveryByteOfACurrentRecord) {
  std::vector<RecordBytes> records = {DefaultRecord()};
  // Records that no key gives: odd codes, stale copies, bytes after a NUL,
  // strings without NUL, high bytes, huge timeouts.
  RecordBytes odd = DefaultRecord();
  SetField(odd, "baud", 9600);  // the rate itself, not the table index
  SetField(odd, "parity", 7);
  SetField(odd, "port", 20);
  SetField(odd, "displayFlags", 0x0123);
  SetField(odd, "xoffTimeout", 5000);
  SetField(odd, "rxStartCopy", 'Z', 3);
  SetField(odd, "eolString", 0xB3, 0);
  for (int i = 0; i < 16; ++i) SetField(odd, "headerText", 'A' + i, i);
  records.push_back(odd);
  std::mt19937 rng(7);
  for (int n = 0; n < 20; ++n) {
    RecordBytes r;
    for (auto& b : r) b = uint8_t(rng());
    SetField(r, "layoutMagic", SETTINGS_MAGIC);
    records.push_back(r);
  }
  for (const RecordBytes& rec : records) {
    std::string toml = SettingsToToml(rec, "", nullptr);
    EXPECT_EQ(FromToml(toml), rec) << toml;
  }
}

TEST(SettingsForm, NamedValuesLandInTheirFields) {
  RecordBytes r = FromToml(R"(
port = "COM3"
baud = 19200
parity = "odd"
data_bits = 8
stop_bits = 1
code = "eia"
cts_handshake = true
dsr_handshake = false
send_mode = "punch"
receive_mode = "block"
eol_string = "^M^J"
pad_char = " "
feed_mark = "%%"
transmit_timeout = 9.9
xoff_timeout = 10
idle_timeout = 30
echo_sent = false
skip_blank_lines = true
)");
  struct {
    const char* field;
    int i;
    uint32_t want;
  } cases[] = {
      {"port", 0, 2},
      {"baud", 0, 4},
      {"parity", 0, 1},
      {"dataBitsCode", 0, 4},
      {"stopBits", 0, 0},
      {"lineCodeSet", 0, 0},
      {"handshakeOff", 0, 0x02},
      {"sendMode", 0, 2},
      {"receiveMode", 0, 3},
      {"padChar", 0, 0x20},
      {"padCharCopy", 0, 0x0120},
      {"feedMark", 1, '%'},
      {"txTimeout", 0, 180},
      {"xoffTimeout", 0, 10},
      {"idleTimeout", 0, 30},
      {"echoOptions", 0, 0x0004},
      {"sendFlags", 0, 0x80},
      {"layoutMagic", 0, SETTINGS_MAGIC},
      {"baudPair", 1, 4},
      {"legacySendMode", 0, 2},
      {"sendFlagsCopy", 0, 0x80},
  };
  for (auto& c : cases) EXPECT_EQ(GetField(r, c.field, c.i), c.want) << c.field;
  EXPECT_EQ(GetText(r, "eolString"), "^M^J");
  EXPECT_EQ(GetText(r, "eolCopy"), "^M^J");
  // A rate outside the table is stored as itself.
  EXPECT_EQ(GetField(FromToml("baud = 110"), "baud"), 110u);
}

TEST(SettingsForm, RefusalsNameTheKeyAndWhatIsAllowed) {
  struct {
    const char* toml;
    std::vector<const char*> said;
  } cases[] = {
      {"baud = 9601", {"'baud'", "9601", "1200, 2400", "57600"}},
      {"parity = \"evn\"", {"'parity'", "did you mean 'even'?", "even, odd, none"}},
      {"eol_string = '^M\\q'", {"'eol_string'", "backslash", "caret notation"}},
      {"bawd = 9600", {"unknown key 'bawd'", "did you mean 'baud'"}},
      {"speed = 9600", {"unknown key 'speed'", "the keys are: port baud parity", "skip_blank_lines"}},
      {"eol_string = \"0123456789ABCDEF\"", {"'eol_string'", "16 characters", "up to 15"}},
      {"xoff_timeout = 3641", {"'xoff_timeout'", "0 to 3640"}},
      {"idle_timeout = 2.5", {"'idle_timeout'", "whole seconds"}},
      {"transmit_timeout = 4000", {"'transmit_timeout'", "3604.425"}},
      {"data_bits = \"7\"", {"'data_bits'", "wrong type", "5, 6, 7, 8"}},
      {"tx_start_string = \"\u00e9\"", {"'tx_start_string'", "not plain ASCII"}},
      {"baud = ", {"test.toml", "line 1"}},
      {"[record]\nbaudz = 1", {"no record field", "baudz"}},
      {"[record]\nbaudPair = [1]", {"baudPair", "array of 2"}},
      // Non-ASCII where only blanks may stand is refused before the parser sees it
      // (the packaged parser misbehaves on some such code points).
      {"baud =\xCB\xA7 9600", {"test.toml", "line 1", "non-ASCII"}},
      {"# \xC3\xA9 ok in a comment\n\"\"\"\n\"\"\"\xCB\xA7", {"line 3", "non-ASCII"}},
      // A quote glued to a value starts no string: the parser reads on into it.
      {"data_bits = 7'\xCD\xB0'", {"line 1", "non-ASCII"}},
      {"baud = 1.\"\xCD\xB0\"", {"line 1", "non-ASCII"}},
      {"baud = 0x1F'''\xCD\xB0'''", {"line 1", "non-ASCII"}},
      {"baud = 0.5\\\x01\"\xD0\xAD\"", {"line 1", "non-ASCII"}},
      // Nor after a backslash in a multi-line string, however many blanks and
      // line ends the backslash takes away.
      {"description = \"\"\"x\\\xC3\xA9\"\"\"", {"line 1", "non-ASCII"}},
      {"description = \"\"\"x\\  \n\n  \xC3\xA9\"\"\"", {"line 3", "non-ASCII"}},
  };
  for (auto& c : cases) {
    std::string msg = Refusal(c.toml);
    for (const char* s : c.said) EXPECT_NE(msg.find(s), std::string::npos) << c.toml << " -> " << msg;
  }
}

// A literal string or a shell hands on backslashes: they mean what they mean
// in a basic string, and a backslash of the record's comes back the same.
TEST(SettingsForm, BackslashEscapesInTextsMeanTheirCharacters) {
  struct {
    const char* toml;
    std::string eol;
  } cases[] = {
      {"eol_string = '\\r\\n'", "\r\n"},
      {"eol_string = \"\\r\\n\"", "\r\n"},
      {"eol_string = '^M^J'", "^M^J"},
      {"eol_string = '\\t\\e\\\\'", "\t\x1B\\"},
  };
  for (auto& c : cases) {
    RecordBytes r = FromToml(c.toml);
    EXPECT_EQ(SettingValueText(r, "eol_string"), c.eol) << c.toml;
    EXPECT_EQ(FromToml(SettingsToToml(r, "", nullptr)), r) << c.toml;
  }
  RecordBytes r = DefaultRecord();
  SetSettingText(r, "eol_string", "\\r\\n");
  EXPECT_EQ(SettingValueText(r, "eol_string"), "\r\n");
}

// The record names COM1 to COM9; a device stays beside it as COM1.
TEST(SettingsForm, PortMayNameADeviceThatTheFormKeeps) {
  ParsedSettings p = ParseSettingsToml("port = \"/dev/ttyUSB3\"\nbaud = 4800\n", "t.toml");
  EXPECT_EQ(p.portDevice, "/dev/ttyUSB3");
  EXPECT_EQ(SettingValueText(p.record, "port"), "COM1");
  std::string toml = SettingsToToml(p.record, "", nullptr, {p.portDevice, 0, 0});
  EXPECT_NE(toml.find("port = \"/dev/ttyUSB3\""), std::string::npos) << toml;
  EXPECT_EQ(ParseSettingsToml(toml, "again").portDevice, "/dev/ttyUSB3");
  EXPECT_EQ(SettingTomlLiteral("port", "/dev/ttyUSB3"), "\"/dev/ttyUSB3\"");
  RecordBytes r = DefaultRecord();
  try {
    SetSettingText(r, "port", "/dev/ttyUSB3");
    ADD_FAILURE() << "a binary record took a device";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("only a TOML settings file keeps"), std::string::npos) << e.what();
  }
}

// The machine's XOFF tolerance has no field in the record: the form keeps it
// beside the record, as it keeps a port device.
TEST(SettingsForm, XoffToleranceIsKeptBesideTheRecord) {
  ParsedSettings p = ParseSettingsToml("xoff_tolerance = 10\nbaud = 4800\n", "t.toml");
  EXPECT_EQ(p.xoffTolerance, 10);
  EXPECT_EQ(p.record, ParseSettingsToml("baud = 4800\n", "t.toml").record);
  std::string toml = SettingsToToml(p.record, "", nullptr, {"", 0, p.xoffTolerance});
  EXPECT_EQ(ParseSettingsToml(toml, "again").xoffTolerance, 10) << toml;
  EXPECT_EQ(SettingsToToml(p.record, "", nullptr).find("xoff_tolerance"), std::string::npos);
  EXPECT_EQ(ParseSettingsToml("xoff_tolerance = 0", "t.toml").xoffTolerance, 0);
  EXPECT_TRUE(IsSettingKey("xoff_tolerance"));

  struct {
    const char* toml;
    std::vector<const char*> said;
  } refused[] = {
      {"xoff_tolerance = 2", {"t.toml", "'xoff_tolerance'", "1 and 2 mean nothing", "3 to 255"}},
      {"xoff_tolerance = 1", {"1 and 2 mean nothing"}},
      {"xoff_tolerance = 256", {"'xoff_tolerance'", "256", "0, or a whole number from 3 to 255"}},
      {"xoff_tolerance = -3", {"'xoff_tolerance'", "-3"}},
      {"xoff_tolerance = \"8\"", {"'xoff_tolerance'", "wrong type"}},
      {"xoff_tolerance = 8.5", {"'xoff_tolerance'", "wrong type"}},
  };
  for (auto& c : refused) {
    std::string msg;
    try {
      ParseSettingsToml(c.toml, "t.toml");
    } catch (const SettingsError& e) {
      msg = e.what();
    }
    for (const char* s : c.said) EXPECT_NE(msg.find(s), std::string::npos) << c.toml << " -> " << msg;
  }
  // Typed in a shell: the same rules, and the binary record refuses it.
  EXPECT_EQ(SettingTomlLiteral("xoff_tolerance", "12"), "12");
  for (const char* typed : {"2", "x", "12x", "", "+5", "1000"})
    EXPECT_THROW(ParseXoffTolerance(typed), SettingsError) << typed;
  RecordBytes r = DefaultRecord();
  EXPECT_THROW(SetSettingText(r, "xoff_tolerance", "10"), SettingsError);
}

TEST(SettingsForm, NonAsciiInsideStringsAndCommentsIsNotRefusedEarly) {
  EXPECT_NO_THROW(FromToml("# r\xC3\xA9glage\ndescription = \"Dr\xC3\xA9hbank \\\" #\"\nbaud = 9600"));
  EXPECT_NO_THROW(FromToml("description = '''\nmulti \xC3\xA9\n'''"));
  EXPECT_NO_THROW(FromToml("description = \"\"\"\\\\ \xC3\xA9 \\\"\"\" \\\n x \xC3\xA9\"\"\""));
}

TEST(SettingsForm, LegacyRecordTakesTheSendSettingsAndWholeSecondTimeouts) {
  std::vector<uint8_t> file(142, 0);
  LoadedRecord loaded = LoadRecordBytes(file);
  RecordBytes& b = loaded.bytes;
  SetField(b, "portPair", 1, 0);
  SetField(b, "portPair", 1, 1);
  SetField(b, "baudPair", 5, 0);
  SetField(b, "baudPair", 3, 1);
  for (int d = 0; d < 2; ++d) {
    SetField(b, "stopPair", 1, d);
    SetField(b, "dataBitsPair", 2, d);
    SetField(b, "codeSetPair", 1 | (d << 8), d);  // only the low byte is read
  }
  SetField(b, "txTimeout", 180);
  SetField(b, "displayFlags", 0x0011);
  SetField(b, "padChar", 0x2A);
  EXPECT_FALSE(loaded.current);
  std::vector<std::string> notes;
  RecordBytes rec = ConvertLegacy(b, notes);
  struct {
    const char* field;
    uint32_t want;
  } cases[] = {
      {"port", 1},
      {"baud", 5},
      {"stopBits", 2},
      {"dataBitsCode", 3},
      {"lineCodeSet", 1},
      {"parity", 0},
      {"handshakeOff", 0},
      {"xoffTimeout", 10},
      {"idleTimeout", 10},
      {"echoOptions", 0x0011},
      {"padCharCopy", 0x012A},
      {"layoutMagic", SETTINGS_MAGIC},
  };
  for (auto& c : cases) EXPECT_EQ(GetField(rec, c.field), c.want) << c.field;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("baudPair"), std::string::npos);
  // A receive takes the receive element of each pair.
  EXPECT_EQ(GetField(ConvertLegacy(b, notes, 1), "baud"), 3u);
  // 276 bytes with the signature are current; one byte short is legacy.
  RecordBytes def = DefaultRecord();
  std::vector<uint8_t> full(def.begin(), def.end());
  EXPECT_TRUE(LoadRecordBytes(full).current);
  full.pop_back();
  EXPECT_FALSE(LoadRecordBytes(full).current);
}

TEST(SettingsForm, SetChangesOneKeyAndKeepsWhatOthersHold) {
  RecordBytes rec = DefaultRecord();
  SetField(rec, "displayFlags", 0x0100);  // a bit no key gives
  SetField(rec, "baudPair", 5, 1);        // a stale legacy pair
  SetSettingText(rec, "tape_display", "yes");
  EXPECT_EQ(GetField(rec, "displayFlags"), 0x0101u);
  EXPECT_EQ(GetField(rec, "baudPair", 1), 5u);
  SetSettingText(rec, "baud", "19200");
  EXPECT_EQ(GetField(rec, "baud"), 4u);
  EXPECT_EQ(GetField(rec, "baudPair", 1), 4u);  // derived from baud again
  SetSettingText(rec, "eol_string", "^M^J");
  EXPECT_EQ(GetText(rec, "eolCopy"), "^M^J");
  SetSettingText(rec, "port", "com2");
  EXPECT_EQ(GetField(rec, "port"), 1u);
  EXPECT_THROW(SetSettingText(rec, "stop_bits", "3"), SettingsError);
  EXPECT_THROW(SetSettingText(rec, "transmit_timeout", "ten"), SettingsError);
  EXPECT_EQ(SettingTomlLiteral("parity", "ODD"), "\"odd\"");
  EXPECT_EQ(SettingTomlLiteral("transmit_timeout", "9.9"), "9.9");
}

}  // namespace
}  // namespace vx
