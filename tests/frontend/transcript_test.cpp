// The program's PRINT frames as a person reads them: line labels numbered
// from 1 and shown once, control codes by name, and tape rows that never
// share a line with the program text.
#include "frontend/transcript.h"

#include <gtest/gtest.h>

#include <sstream>

#include "protocol/host_link.h"

namespace vx {
namespace {

using hostproto::kAttrLineNumber;
using hostproto::kAttrReceived;
using hostproto::kPrintAttr;
using hostproto::kPrintTape;
using hostproto::kPrintText;

struct Shown {
  Screen screen{ScreenOptions{-1, false, false, true, 0, 0}};
  Transcript view;
  explicit Shown(const TranscriptOptions& o) : view(screen, o) {}
  void Echo(const std::string& chars) {
    for (char c : chars) view.Print(kPrintAttr, kAttrReceived, std::string(1, c));
  }
  void Label(std::initializer_list<const char*> pieces) {
    for (const char* p : pieces) view.Print(kPrintAttr, kAttrLineNumber, p);
  }
  // A tape row as the program draws it, with the character or hex code beside it.
  void Row(const std::string& beside, uint16_t attr) {
    view.Print(kPrintTape, 0x21, "\n\xB3");
    view.Print(kPrintTape, 0x2F, "\x09");
    view.Print(kPrintTape, 0x21, "  .     \xB3 ");
    view.Print(kPrintTape, attr, beside);
  }
  std::string Take() {
    view.Settle();
    return screen.Take();
  }
};

TEST(Transcript, AReceiveNumbersItsLinesFromOneAndShowsEachOnce) {
  Shown s({.receive = true, .receiveMode = "reader"});
  s.view.Print(kPrintText, 0, "\nReceiving lines until timeout...");
  // The program shows the count of lines stored, after a CR and again after its LF.
  s.Label({"\n", "    0", ": "});
  s.Echo("\x12O1");
  s.Label({"\n", "    1", ": "});
  s.Label({"\n", "    1", ": "});
  s.Echo("G1 X1");
  s.Label({"\n", "    2", ": "});
  s.Label({"\n", "    2", ": "});
  s.Echo("\x14");  // dropped by the reader mode: no line of its own
  s.view.Print(kPrintText, 0, "\nNothing has arrived for the idle time: the reception ends.");
  EXPECT_EQ(s.Take(),
            "\nReceiving lines until timeout...\n[DC2]\n    1: O1\n    2: G1 X1\n[DC4]\n"
            "Nothing has arrived for the idle time: the reception ends.");
}

TEST(Transcript, ReceivedLinesThatGoElsewhereAreNotShownAgain) {
  Shown s({.receive = true, .hideReceived = true});
  s.Label({"\n", "    0", ": "});
  s.Echo("O1");
  s.Label({"\n", "    1", ": "});
  EXPECT_EQ(s.Take(), "");
}

TEST(Transcript, ControlCodesAndRepeatsAreNamed) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, std::string>> frames;  // attribute (0: plain text), text
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"XOFF and XON while sending",
       {{0, "<"}, {0, "13"}, {0, ">"}, {0, "<"}, {0, "11"}, {0, ">"}},
       "[XOFF][XON]"},
      {"highlighted NAK", {{0xE1, "<"}, {0xE1, "15"}, {0xE1, ">"}}, "[NAK]"},
      {"a '<' that arrived", {{0, "<"}, {0, "A"}}, "<A"},
      {"echoed ETX", {{0xF0, "\x03"}}, "[ETX]"},
      {"a quoted end string",
       {{0, "\nReceiving lines until timeout or string: '"}, {0, "%\r\n"}, {0, "'..."}},
       "\nReceiving lines until timeout or string: '%[CR][LF]'..."},
      {"a block sent again",
       {{0xF2, "    3"}, {0xF2, "-"}, {0xF2, "1"}, {0xF2, ": "}, {0xF0, "M"}},
       "    3: [sent again after NAK, 1] M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s({});
    for (const auto& [attr, text] : c.frames) s.view.Print(attr ? kPrintAttr : kPrintText, attr, text);
    std::string got = s.Take();
    EXPECT_EQ(got, c.shown);
    EXPECT_EQ(got.find('^'), std::string::npos);
  }
}

TEST(Transcript, TapeRowsAndProgramTextNeverShareALine) {
  Shown s({.tapeRows = true});
  s.Row("0A", 0x2E);  // leader, before any line
  s.Label({"    1", ": "});
  for (char c : std::string("G1\n")) {
    s.Echo(std::string(1, c));
    if (c == '\n')
      s.Row("0A", 0x2E);
    else
      s.Row(std::string(1, c), 0x2F);
  }
  s.Label({"    2", ": "});
  s.Echo("M");
  s.view.Print(kPrintText, 0, "<");  // an XON arrives in the middle of the line
  s.view.Print(kPrintText, 0, "11");
  s.view.Print(kPrintText, 0, ">");
  s.Row("M", 0x2F);
  s.Echo("\n");
  s.Row("0A", 0x2E);
  std::string got = s.Take();
  std::istringstream lines(got);
  std::vector<std::string> rows, text;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // A row starts with the frame; the program text with its label.
    (line.rfind("\u2502", 0) == 0 ? rows : text).push_back(line);
  }
  EXPECT_EQ(rows.size(), 6u) << got;
  for (const std::string& row : rows) EXPECT_EQ(row.find(':'), std::string::npos) << row;
  EXPECT_EQ(text, (std::vector<std::string>{"    1: G1", "    2: M[XON]"})) << got;
  EXPECT_NE(got.find("\u2502 [LF]\n"), std::string::npos) << got;
}

}  // namespace
}  // namespace vx
