// The receive engine: storage rules of the line modes, the cut of long lines,
// start and end strings, every way a reception ends (end string, idle timeout,
// line error, lost host link, EOT), block frames with ACK and NAK, and lines
// handed to the host instead of the data file.
#include "receive/engine.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "control/host.h"
#include "platform/comm.h"
#include "tests/receive/receive_fixture.h"

namespace {
class ReceiveEngine : public ReceiveTest {
 protected:
  void Strings(const char* start, const char* end) {
    std::snprintf(transferSettings.rxStartString, 16, "%s", start);
    std::snprintf(transferSettings.rxEndString, 16, "%s", end);
  }

  std::string Unread() {
    std::string rest;
    for (const auto& b : Machine().input) rest += char(b.byte);
    return rest;
  }

  std::vector<std::string> PutLines() const {
    std::vector<std::string> lines;
    for (const auto& m : fake::host.messages) {
      if (m.message == HM_PUT_LINE) lines.push_back(m.text);
    }
    return lines;
  }
};

TEST_F(ReceiveEngine, StorageRulesOfTheLineModesAndCodeSets) {
  struct Case {
    int16_t lineMode;
    int16_t codeSet;
    std::string input;
    std::string file;
    std::string echoed;
    std::string sent;  // event codes
  };
  const std::string controls =
      "A\t\x1b\x11\x12\x14^\x7f"
      "B\r";
  const Case cases[] = {
      {0, 2, controls,
       "A^I^[^Q^R^T^\x7f"
       "B\r\n",
       "A\t\x1b\x11\x12\x14^\x7f"
       "B",
       ""},
      {1, 2, controls,
       "A^I^[^Q^\x7f"
       "B\r\n",
       "A\t\x1b\x11\x12\x14^\x7f"
       "B",
       ""},
      {2, 2, controls,
       "A^\x7f"
       "B\r\n",
       "A\t\x1b\x11\x12\x14^\x7f"
       "B",
       "\x11"},
      {6, 2, controls,
       "A^I^[^Q^R^T^\x7f"
       "B\r\n",
       "A\t\x1b\x11\x12\x14^\x7f"
       "B",
       ""},
      // EIA G, 1, space, X, feed, 2, end of block.
      {0, 0, std::string("\x67\x01\x10\x37\x00\x02\x80", 7), "G1 X2\r\n", "G1 X2", ""},
      // ISO G, 1, LF, then Y and a CR with its parity bit.
      {0, 1, "\x47\xB1\x0A\x59\x8D", "G1\r\nY\r\n", "G1Y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.lineMode << " code set " << c.codeSet);
    Fresh();
    transferState.lineMode = c.lineMode;
    transferState.codeSet = c.codeSet;
    Machine().Feed(c.input);
    DropLinkWhenDrained();
    ReceiveLines();
    EXPECT_EQ(DataFile(), c.file);
    EXPECT_EQ(fake::host.Echoed(), c.echoed);
    EXPECT_EQ(Machine().Sent(), c.sent);
  }
}

TEST_F(ReceiveEngine, LinesEndOnCrOrLfAndTheCounterFollowsTheStoredLines) {
  Machine().Feed("XY\r\nZW\r");
  DropLinkWhenDrained();
  ReceiveLines();
  EXPECT_EQ(DataFile(), "XY\r\nZW\r\n");
  EXPECT_EQ(transferState.lineCount, 2u);
  EXPECT_EQ(Counters(), (std::vector<std::string>{"    0", "    1", "    1", "    2"}));
  EXPECT_EQ(fake::host.Printed(), "\nReceiving lines until timeout...");
}

TEST_F(ReceiveEngine, LongLinesAreCutIntoPiecesThatContinue) {
  Machine().Feed(std::string(260, 'X') + "\r" + std::string(249, 'Y') + "\x01" + "ZZ\r" +
                 std::string(250, 'W') + "\r" + "V\r");
  DropLinkWhenDrained();
  ReceiveLines();
  EXPECT_EQ(DataFile(), std::string(250, 'X') + "^&\r\n" + std::string(10, 'X') + "\r\n" +
                            std::string(249, 'Y') + "^A^&\r\n" + "ZZ\r\n" +
                            // exactly 250: one whole line, not a piece joined to the next
                            std::string(250, 'W') + "\r\n" + "V\r\n");
  EXPECT_EQ(transferState.lineCount, 6u);
}

TEST_F(ReceiveEngine, StartAndEndStrings) {
  struct Case {
    const char* start;
    const char* end;
    std::string input;
    std::string file;
    std::string unread;
    int16_t aborted;
  };
  const Case cases[] = {
      {"%", "", "G0\r%G1\r", "G1\r\n", "", 1},
      {"^R", "",
       "A\rB\x12"
       "C\r",
       "C\r\n", "", 1},                                  // caret notation: wait for DC2
      {"ABC", "", "AABABCD\r", "D\r\n", "", 1},          // broken partial matches
      {"", "%", "G1\r%G2\r", "G1\r\n%\r\n", "G2\r", 0},  // one character
      {"", "M30", "G1\rXMM30\rG2\r", "G1\r\nXMM30\r\n", "\rG2\r", 0},
      {"", "AB", "AAB\r", "AAB\r\n", "\r", 0},
      {"%", "M02", "x%N1\rN2M02\rjunk", "N1\r\nN2M02\r\n", "\rjunk", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start '" << c.start << "' end '" << c.end << "'");
    Fresh();
    Strings(c.start, c.end);
    Machine().Feed(c.input);
    DropLinkWhenDrained();
    ReceiveLines();
    EXPECT_EQ(DataFile(), c.file);
    EXPECT_EQ(Unread(), c.unread);
    EXPECT_EQ(transferState.abortRequested, c.aborted);
    EXPECT_EQ(transferState.rxLen, 0);
  }
}

TEST_F(ReceiveEngine, StringsAreAnnouncedAndTheEndSendsTheEventCode) {
  transferState.lineMode = 2;
  Strings("%", "M30");
  Machine().Feed("%N1M30");
  ReceiveLines();
  EXPECT_EQ(fake::host.Printed(),
            "\nWaiting for starting string: '%'... Ok!"
            "\nReceiving lines until timeout or string: 'M30'...");
  EXPECT_EQ(fake::host.Echoed(), "N1M30");  // the start string is neither echoed nor stored
  EXPECT_EQ(DataFile(), "N1M30\r\n");
  EXPECT_EQ(Machine().Sent(), "\x11\x13");  // DC1 at the start, DC3 at the end
}

// As the settings loader cuts such a field: its first 15 characters.
TEST_F(ReceiveEngine, SettingsStringWithoutItsNulIsTakenAsItsFirstFifteenBytes) {
  std::memset(transferSettings.rxEndString, 'Q', 16);
  std::strcpy(transferSettings.txStartString, "ZZ");
  Machine().Feed(std::string(16, 'Q'));
  ReceiveLines();
  EXPECT_EQ(transferState.abortRequested, 0);
  EXPECT_EQ(DataFile(), std::string(15, 'Q') + "\r\n");
}

TEST_F(ReceiveEngine, MatchStepBacksOffForAnyPattern) {
  struct Case {
    const char* pattern;
    const char* input;
    int foundAfter;  // characters read when the match completes; -1 never
  };
  const Case cases[] = {
      {"M30", "XMM30", 5},        {"AAB", "AAAB", 4}, {"ABAC", "ABABAC", 6}, {"ABAB", "ABABAB", 4},
      {"ABCABD", "ABCABCABD", 9}, {"AB", "BA", -1},   {"AB", "ACB", -1},
  };
  for (const Case& c : cases) {
    uint16_t position = 0;
    int found = -1;
    for (int i = 0; c.input[i] != 0 && found < 0; ++i) {
      position = MatchStep(c.pattern, position, uint8_t(c.input[i]));
      if (position == std::strlen(c.pattern)) found = i + 1;
    }
    EXPECT_EQ(found, c.foundAfter) << c.pattern << " in " << c.input;
  }
}

TEST_F(ReceiveEngine, CaretDecode) {
  struct Case {
    const char* source;
    std::string decoded;
  };
  const Case cases[] = {{"^R", "\x12"}, {"A^^B", "A^B"}, {"AB^", "AB"}, {"^m^J", "\r\n"}, {"", ""}};
  for (const Case& c : cases) {
    char target[17];
    std::memset(target, 0x55, sizeof target);
    EXPECT_EQ(CaretDecode(c.source, target), c.decoded.size()) << c.source;
    EXPECT_EQ(std::string(target), c.decoded) << c.source;
  }
}

// However the reception ends early, the unfinished line is stored, once.
TEST_F(ReceiveEngine, IdleTimeoutEndsTheReceptionAndKeepsTheLine) {
  Machine().Feed("N1\rN2");
  ReceiveLines();
  EXPECT_EQ(DataFile(), "N1\r\nN2\r\n");
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_EQ(transferState.lineCount, 2u);
  EXPECT_EQ(transferState.rxLen, 0);
  EXPECT_NE(fake::host.Printed().find("#1169\n"), std::string::npos);
  EXPECT_EQ(keysPressed_, 1);
}

// The report ends the reception; the byte with the error and what the line
// had delivered behind it are stored all the same.
TEST_F(ReceiveEngine, LineErrorEndsTheReceptionAndKeepsEverythingThatCame) {
  Machine().Feed("N1\rAB");
  Machine().Feed('C', CE_RXPARITY);
  Machine().Feed("D\rN3");
  ReceiveLines();
  EXPECT_NE(fake::host.Printed().find("\n##line 1 Col 2 -- Parity error.#1168\n"), std::string::npos);
  EXPECT_EQ(DataFile(), "N1\r\nABCD\r\nN3\r\n");
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_EQ(transferState.rxLen, 0);
  EXPECT_EQ(Unread(), "");
}

// A stop while the port still holds bytes the engine has not taken: they are
// stored by the same rules (echoed, control characters in carets, lines cut
// at CR), and the end string still ends the reception among them.
TEST_F(ReceiveEngine, StopStoresWhatThePortAlreadyHeld) {
  struct Case {
    const char* name;
    const char* end;
    std::string stored;
    std::string unread;
  };
  const Case cases[] = {
      {"no end string", "", "N1\r\nN2^I\r\nN3 M30\r\nN4\r\n", ""},
      {"end string among them", "M30", "N1\r\nN2^I\r\nN3 M30\r\n", "\rN4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Strings("", c.end);
    Machine().Feed("N1\rN2\t\rN3 M30\rN4");
    fake::PostChar(0x03);  // before the engine has read anything
    ReceiveLines();
    EXPECT_EQ(transferState.abortRequested, 1);
    EXPECT_EQ(DataFile(), c.stored);
    EXPECT_EQ(Unread(), c.unread);
  }
}

TEST_F(ReceiveEngine, LostHostLinkKeepsTheLine) {
  Machine().Feed("N1\rN2 X5");
  DropLinkWhenDrained();  // Ctrl-C in the queue, as a lost link or SIGTERM posts it
  ReceiveLines();
  EXPECT_EQ(DataFile(), "N1\r\nN2 X5\r\n");
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_EQ(transferState.rxLen, 0);
  EXPECT_TRUE(fake::host.beeps.empty());
}

TEST_F(ReceiveEngine, HostLinesTakeTheHostsAnswerAsLineCount) {
  FileClose(transferState.dataSlot);
  transferState.dataSlot = 0;
  transferState.hostLines = 1;
  fake::host.putLineAnswers = {41, 7};
  Machine().Feed("AB\rCD\rE");
  DropLinkWhenDrained();
  ReceiveLines();
  ASSERT_FALSE(fake::host.messages.empty());
  EXPECT_EQ(fake::host.messages.front().message, HM_RECEIVE_BEGIN);
  EXPECT_EQ(PutLines(), (std::vector<std::string>{"AB", "CD", "E"}));
  EXPECT_EQ(transferState.lineCount, 3u);  // the third answer: the count of lines so far
  EXPECT_EQ(Counters(), (std::vector<std::string>{"    0", "   41", "    7"}));
  EXPECT_EQ(fake::FileContents(kDataFile), "");
}

// Block mode, ISO code: STX (0x82) text ETB (0x17) check.
class BlockReceive : public ReceiveEngine {
 protected:
  void Fresh() override {
    ReceiveEngine::Fresh();
    transferState.lineMode = 3;
    transferState.codeSet = 1;
  }
  // A frame of ISO bytes, with the check that makes it good (or spoilt).
  static std::string Frame(const std::string& body, uint8_t spoil = 0) {
    uint8_t check = 0x02 ^ 0x17;
    for (char b : body) check ^= uint8_t(b);
    return "\x82" + body + "\x17" + std::string(1, char(check ^ spoil));
  }
  static constexpr const char* kEot = "\x84";
};

TEST_F(BlockReceive, ReceiveLinesOpensWithTheHandshakeAndSkipsStringsAndEventCodes) {
  Strings("%", "M30");
  // Opening frame SOH X ETB check, then one data frame.
  Machine().Feed(std::string("\x81\xD8\x17\xCE") + Frame("\x41\x0A") + kEot);
  ReceiveLines();
  EXPECT_EQ(Machine().Sent(), "\x06\x06");  // the opening frame's ACK, the data frame's
  EXPECT_EQ(DataFile(), "A\r\n");
  EXPECT_EQ(fake::host.Printed().find("starting string"), std::string::npos);
  EXPECT_EQ(transferState.abortRequested, 0);
}

TEST_F(BlockReceive, BadFrameIsNakedAndTheRepeatedGoodFrameStoredOnce) {
  ASSERT_EQ(Frame("\x41\x0A"), "\x82\x41\x0A\x17\x5E");
  Machine().Feed(Frame("\x41\x0A", 0x01) + Frame("\x41\x0A") + kEot);
  ReceiveUntilEnd(nullptr, 0);
  EXPECT_EQ(Machine().Sent(), "\x15\x06");
  EXPECT_EQ(DataFile(), "A\r\n");
  EXPECT_EQ(transferState.lineCount, 1u);
  EXPECT_EQ(transferState.abortRequested, 0);
  EXPECT_EQ(fake::host.Echoed(), "AA");
}

TEST_F(BlockReceive, ControlCharactersInCaretsAndLineEndsIgnored) {
  // A, ETX, CR, LF: ETX is stored as ^C, CR and LF are not stored.
  Machine().Feed(Frame("\x41\x03\x8D\x0A") + kEot);
  ReceiveUntilEnd(nullptr, 0);
  EXPECT_EQ(DataFile(), "A^C\r\n");
}

TEST_F(BlockReceive, CheckCharacterThatDecodesToNulIsAnswered) {
  // A and T (0xD4): the check is 0x80, and 0x00 is as good in its low 7 bits.
  for (char check : {'\x80', '\0'}) {
    SCOPED_TRACE(int(uint8_t(check)));
    Fresh();
    std::string frame = "\x82\x41\xD4\x17" + std::string(1, check);
    Machine().Feed(frame + Frame("\x42") + kEot);
    ReceiveUntilEnd(nullptr, 0);
    EXPECT_EQ(Machine().Sent(), "\x06\x06");
    EXPECT_EQ(DataFile(), "AT\r\nB\r\n");
  }
}

TEST_F(BlockReceive, EotEndsAtOnceAndDropsTheUnacknowledgedFrame) {
  Machine().Feed(Frame("\x41") + "\x82\x42" + kEot + Frame("\x43"));
  ReceiveUntilEnd(nullptr, 0);
  EXPECT_EQ(DataFile(), "A\r\n");
  EXPECT_EQ(transferState.abortRequested, 0);
  EXPECT_EQ(transferState.rxLen, 0);  // nothing left for a later delivery
  EXPECT_EQ(Unread(), Frame("\x43"));
}

TEST_F(BlockReceive, LongFrameIsCutButStoredOnlyOnceItsCheckIsRight) {
  const std::string line(255, '\x41');
  Machine().Feed(Frame(line + "\x0A", 0x01) + Frame(line + "\x0A") + kEot);
  ReceiveUntilEnd(nullptr, 0);
  EXPECT_EQ(Machine().Sent(), "\x15\x06");
  EXPECT_EQ(DataFile(), std::string(250, 'A') + "^&\r\n" + "AAAAA\r\n");
  EXPECT_EQ(Counters(), (std::vector<std::string>{"    0", "    0", "    1", "    2"}));
}

// Once a line error has ended the reception nobody repeats a frame: one whose
// check failed or that came with a line error is left out and named, frames
// that passed are stored, with the ones still waiting at the port.
TEST_F(BlockReceive, FramesJudgedAfterALineErrorAreStoredOnlyWhenGood) {
  struct Case {
    const char* name;
    std::function<void()> feed;
    std::string stored;
    const char* reason;
  };
  const std::string b = "\x82\x42";  // STX B
  const uint8_t bCheck = uint8_t(Frame("\x42").back());
  const Case cases[] = {
      {"check character with a parity error",
       [&] {
         Machine().Feed(Frame("\x41") + b + "\x17");
         Machine().Feed(bCheck, CE_RXPARITY);
         Machine().Feed(Frame("\x43"));
       },
       "A\r\nC\r\n", "it came with a line error"},
      {"ETB with a framing error",
       [&] {
         Machine().Feed(Frame("\x41") + b);
         Machine().Feed(0x17, CE_FRAME);
         Machine().Feed(std::string(1, char(bCheck)) + Frame("\x43"));
       },
       "A\r\nC\r\n", "it came with a line error"},
      {"bad check behind an error between frames",
       [&] {
         Machine().Feed(Frame("\x41"));
         Machine().Feed('x', CE_RXPARITY);
         Machine().Feed(Frame("\x42", 0x01) + Frame("\x43"));
       },
       "A\r\nC\r\n", "its check failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.feed();
    ReceiveUntilEnd(nullptr, 0);
    EXPECT_EQ(transferState.abortRequested, 1);
    EXPECT_EQ(DataFile(), c.stored);
    const std::string printed = fake::host.Printed();
    EXPECT_EQ(Count(printed, "is not stored"), 1u) << printed;
    EXPECT_NE(printed.find(std::string("is not stored: ") + c.reason), std::string::npos) << printed;
  }
}

TEST_F(BlockReceive, AbortMidFrameKeepsWhatCame) {
  // The check of the second frame never comes.
  Machine().Feed(Frame("\x41") + "\x82" + std::string(252, '\x42') + "\x17");
  DropLinkWhenDrained();
  ReceiveUntilEnd(nullptr, 0);
  EXPECT_EQ(Machine().Sent(), "\x06");
  EXPECT_EQ(DataFile(), "A\r\n" + std::string(250, 'B') + "^&\r\nBB\r\n");
  EXPECT_EQ(transferState.rxLen, 0);
}
}  // namespace
