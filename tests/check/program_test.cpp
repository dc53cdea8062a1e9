// The check before a send: what it finds in small programs under each code
// set and send rule, and how it words a long list.
#include "check/program.h"

#include <gtest/gtest.h>

namespace check {
namespace {

const char* KindName(Kind k) {
  switch (k) {
    case Kind::NoCode: return "nocode";
    case Kind::Changed: return "changed";
    case Kind::Binary: return "binary";
    case Kind::CutShort: return "cut";
    case Kind::LongLine: return "long";
    case Kind::Empty: return "empty";
  }
  return "?";
}

// "2 nocode _ =; 3 changed lower case"
std::string Render(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) {
    if (!out.empty()) out += "; ";
    out += (f.setting.empty() ? std::to_string(f.line) : f.setting) + " " + KindName(f.kind);
    for (const std::string& i : f.items) out += " " + i;
  }
  return out;
}

SendRules Rules(CodeSet set, const char* mark = "", bool block = false) {
  SendRules r;
  r.set = set;
  r.block = block;
  r.feedMark[0] = uint8_t(mark[0]);
  if (mark[0]) r.feedMark[1] = uint8_t(mark[1]);
  return r;
}

TEST(ProgramCheck, FindsWhatTheLineWouldChange) {
  struct Case {
    const char* name;
    std::string program;
    SendRules rules;
    std::string found;
  } cases[] = {
      {"clean EIA", "%\r\nN1 G1 X-1.5 (A)\r\n%\r\n", Rules(CodeSet::Eia), ""},
      {"no EIA code", "N1\r\nO1 (CS_1 D=2)\r\nX=_\r\n", Rules(CodeSet::Eia), "2 nocode _ =; 3 nocode = _"},
      {"ISO lower case and braces", "(face mill)\nG1 {X}\n", Rules(CodeSet::Iso),
       "1 changed lower case; 2 changed {>[ }>]"},
      {"plain bytes change nothing", "(face_mill {x})\n", Rules(CodeSet::None), ""},
      // Caret notation is sent as the control character it names.
      {"caret pairs", "G1^MX1^^\n^A\n", Rules(CodeSet::Eia), "1 nocode ^; 2 nocode ^A"},
      {"caret pairs in ISO", "G1^M^I\nNEXT^&\n", Rules(CodeSet::Iso), ""},
      // Block mode sends every byte as it stands.
      {"block mode takes carets as they are", "G1^M\n", Rules(CodeSet::Eia, "", true), "1 nocode ^"},
      // A two-character feed mark starts a leader escape: no text follows.
      {"leader escape", "%%label_one\nN1\n", Rules(CodeSet::Eia, "%%"), ""},
      {"one-character mark is sent", "%\n_%\n", Rules(CodeSet::Eia, "%"), "2 nocode _"},
      {"binary bytes", std::string("G1\0X1\nX\xE9\x07\n", 10), Rules(CodeSet::Iso),
       "1 binary 0x00; 2 binary 0xE9 0x07"},
      {"tab is text", "G1\tX1\n", Rules(CodeSet::Eia), ""},
      {"Ctrl-Z at the end is no loss", "G1\r\n\x1A\r\n", Rules(CodeSet::Iso), ""},
      {"Ctrl-Z before more text", "G1\n\x1AG2\n", Rules(CodeSet::Iso), "2 cut"},
      {"long line", "N1\n" + std::string(300, 'X') + "\n", Rules(CodeSet::Iso), "2 long"},
      {"empty file", "", Rules(CodeSet::Iso), "0 empty"},
      {"only blank lines", "\r\n\r\n", Rules(CodeSet::Iso), "0 empty"},
      // Lines are counted as an editor counts them: LF, CR LF or a lone CR.
      {"line ends", "A\r\nB\rC\n_\n", Rules(CodeSet::Eia), "4 nocode _"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(CheckProgram(c.program, c.rules)), c.found) << c.name;
    // Fed a byte at a time, a CR LF split between pieces included.
    ProgramChecker bytewise(c.rules);
    for (char ch : c.program) bytewise.Feed(&ch, 1);
    EXPECT_EQ(Render(bytewise.Finish()), c.found) << c.name << ", a byte at a time";
  }
}

// The strings that go out with every program, as the send decodes them.
TEST(ProgramCheck, StringsOfTheSettingsAreChecked) {
  ProgramChecker checker(Rules(CodeSet::Eia));
  checker.CheckSetting("eol_string", "^M^J");
  checker.CheckSetting("tx_start_string", "%_^[");
  checker.Feed("N1\n", 3);
  std::vector<Finding> found = checker.Finish();
  EXPECT_EQ(Render(found), "tx_start_string nocode _ ^[");
  EXPECT_EQ(DescribeFindings(found, CodeSet::Eia),
            "  no EIA code, the machine reads a wrong one: tx_start_string (_ ^[)\n");
}

TEST(ProgramCheck, DescribesAShortListOfLines) {
  std::string program;
  for (int i = 1; i <= 8; ++i) program += "N" + std::to_string(i) + " X_\n";
  program += "(tool)\n" + std::string(256, 'G') + "\n";
  std::string text = DescribeFindings(CheckProgram(program, Rules(CodeSet::Eia)), CodeSet::Eia, 5);
  EXPECT_EQ(text,
            "  no EIA code, the machine reads a wrong one: line 1 (_), line 2 (_), line 3 (_), line 4 (_), "
            "line 5 (_) and 3 more lines\n"
            "  changed by the EIA code: line 9 (lower case)\n"
            "  256 characters or more, sent as several lines: line 10\n");
  EXPECT_EQ(DescribeFindings({}, CodeSet::Iso), "");
}

}  // namespace
}  // namespace check
