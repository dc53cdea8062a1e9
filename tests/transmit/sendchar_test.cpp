// Handshaked transmit: hold reports, the transmit timeout box, the line poll
// with XOFF/XON and ACK/NAK, the X-Off timeout, the block answer wait, event
// codes and the echo of received characters.
#include "transmit/sendchar.h"

#include <cstdio>

#include "tests/transmit/transmit_fixture.h"

namespace transmit_test {
namespace {

constexpr uint32_t Shown(uint8_t code) { return uint32_t(code) << 16 | code; }
const std::string kTime = "13:05:09.42";  // the calendar double's time of day

class SendCharTest : public TransmitTest {};

struct HoldCase {
  const char* name;
  bool cts, dsr, xoff;
  const char* named;
};

TEST_F(SendCharTest, HoldIsReportedOnceWithEachHoldNamedAndClearedWhenTheCodeLeaves) {
  const HoldCase cases[] = {
      {"cts", false, true, false, "[WaitCTS]"},
      {"dsr", true, false, false, "[WaitDSR]"},
      {"cts and dsr", false, false, false, "[WaitCTS][WaitDSR]"},
      {"xoff", true, true, true, "[WaitXON]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Line().cts = c.cts;
    Line().dsr = c.dsr;
    Line().xoffHeld = c.xoff;
    int16_t pendingDuringHold = -1;
    machine.At(300, [&] {
      pendingDuringHold = transferState.holdPending;
      Line().cts = Line().dsr = true;
      Line().xoffHeld = false;
    });
    EXPECT_EQ(SendChar(Shown('A')), 'A');
    EXPECT_EQ(Sent(), "A");
    EXPECT_EQ(fake::host.Printed(), "#1170" + std::string(c.named) + " at " + kTime + " -- Ok.\n");
    EXPECT_EQ(pendingDuringHold, 1);
    EXPECT_EQ(transferState.holdPending, 0);
    EXPECT_EQ(transferState.sentCount, 1u);
  }
}

TEST_F(SendCharTest, RefusalWithoutHoldWaitsSilently) {
  Line().busy = true;  // the previous code is still in flight
  machine.At(20, [&] { Line().busy = false; });
  EXPECT_EQ(SendChar(Shown('A')), 'A');
  EXPECT_EQ(Sent(), "A");
  EXPECT_EQ(fake::host.Printed(), "");
}

TEST_F(SendCharTest, CharacterReadDuringHoldShowsTheHoldAgain) {
  transferSettings.softFlow[0] = 1;
  Line().cts = false;
  machine.At(100, [&] { Line().Feed("Z"); });
  machine.At(200, [&] { Line().cts = true; });
  SendChar(Shown('A'));
  const std::string hold = "#1170[WaitCTS] at " + kTime;
  EXPECT_EQ(fake::host.Printed(), hold + "Z" + hold + " -- Ok.\n");
}

TEST_F(SendCharTest, TimeoutBoxAbortEndsTheTransferWithTheHoldPending) {
  transferSettings.txTimeout = 10;
  Line().cts = false;
  EXPECT_EQ(SendChar(Shown('A')), 0);
  ASSERT_EQ(fake::host.boxes.size(), 1u);
  const fake::Box& box = fake::host.boxes[0];
  EXPECT_EQ(box.owner, 0);
  EXPECT_EQ(box.text, "Time out happens in TransmitCommChar()");
  EXPECT_EQ(box.caption, "Line Status Code: 8001");
  EXPECT_EQ(box.style, 0x12);
  EXPECT_GE(fake::clockMs, 10u * 55);
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_EQ(transferState.holdPending, 1);
  EXPECT_EQ(Sent(), "");
  // Once aborted nothing more goes on the line and nothing is counted.
  EXPECT_EQ(SendChar(Shown('B')), 0);
  EXPECT_EQ(transferState.sentCount, 1u);
  EXPECT_EQ(Sent(), "");
}

TEST_F(SendCharTest, TimeoutBoxRetryWaitsAnotherFullPeriodAndReportsTheHoldAgain) {
  transferSettings.txTimeout = 10;
  Line().cts = false;
  fake::host.boxAnswers = {IDRETRY};
  machine.At(15 * 55, [&] { Line().cts = true; });  // before the second period ends
  EXPECT_EQ(SendChar(Shown('A')), 'A');
  EXPECT_EQ(fake::host.boxes.size(), 1u);
  EXPECT_EQ(Sent(), "A");
  const std::string hold = "#1170[WaitCTS] at " + kTime;
  EXPECT_EQ(fake::host.Printed(), hold + hold + " -- Ok.\n");
}

TEST_F(SendCharTest, TimeoutBoxIgnoreDropsTheCodeAndTheNextOneGoes) {
  transferSettings.txTimeout = 0;  // the box comes at the first refusal
  Line().cts = false;
  fake::host.boxAnswers = {IDIGNORE};
  EXPECT_EQ(SendChar(Shown('A')), 'A');
  EXPECT_EQ(fake::host.boxes.size(), 1u);
  EXPECT_LT(fake::clockMs, 55u);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(fake::host.Printed(), "#1170[WaitCTS] at " + kTime + " -- Ok.\n");
  EXPECT_EQ(transferState.holdPending, 0);
  Line().cts = true;
  EXPECT_EQ(SendChar(Shown('B')), 'B');
  EXPECT_EQ(Sent(), "B");
  EXPECT_EQ(transferState.sentCount, 2u);
}

TEST_F(SendCharTest, XonReadWhileHeldRestartsTheTransmitTimeout) {
  transferSettings.softFlow[0] = 1;
  transferSettings.txTimeout = 10;  // 550 ms
  Line().cts = false;
  machine.At(400, [&] { Line().Feed("\x11"); });
  machine.At(800, [&] { Line().cts = true; });
  EXPECT_EQ(SendChar(Shown('A')), 'A');
  EXPECT_TRUE(fake::host.boxes.empty());
  EXPECT_EQ(Sent(), "A");
}

struct PollCase {
  const char* name;
  int16_t lineMode;
  uint16_t softFlow;
  bool stops;  // the XOFF holds the codes after the one in flight
};

TEST_F(SendCharTest, XoffLetsAtMostTheCodeInFlightGoUntilXon) {
  const PollCase cases[] = {
      {"mode 0 with soft flow", 0, 1, true},
      {"mode 1 without soft flow", 1, 0, true},
      {"mode 0 without soft flow", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    transferState.lineMode = c.lineMode;
    transferSettings.softFlow[0] = c.softFlow;
    std::string sentAtXon;
    uint32_t xoffAt = 0;
    machine.AfterCodes(2, [&] {
      Line().Feed("\x13");
      xoffAt = fake::clockMs;
    });
    // Hooks are copied on every pass, so their state lives out here.
    fake::AddIdleHook([&] {
      if (xoffAt != 0 && sentAtXon.empty() && fake::clockMs - xoffAt >= 300) {
        sentAtXon = Sent();
        Line().Feed("\x11");
      }
    });
    for (char ch : std::string("ABCDE")) SendChar(Shown(uint8_t(ch)));
    EXPECT_EQ(Sent(), "ABCDE");
    if (c.stops) {
      EXPECT_EQ(sentAtXon, "AB");
      EXPECT_EQ(fake::host.Printed(), "<13>#1164<11>[OK!]");
      EXPECT_FALSE(Line().xoffHeld);
    } else {
      EXPECT_EQ(fake::host.Printed(), "");
    }
  }
}

TEST_F(SendCharTest, XoffWithoutXonResumesAfterTheXoffTimeout) {
  constexpr uint32_t kChatterAt = 500;  // ms
  for (bool chatter : {false, true}) {
    SCOPED_TRACE(chatter ? "a character restarts the timeout" : "silent machine");
    Fresh();
    transferSettings.softFlow[0] = 1;
    transferSettings.xoffTimeout = 20;  // ticks
    uint32_t xoffAt = 0;
    machine.AfterCodes(1, [&] {
      Line().Feed("\x13");
      xoffAt = fake::clockMs;
    });
    if (chatter) machine.At(kChatterAt, [&] { Line().Feed("Z"); });
    SendChar(Shown('A'));
    SendChar(Shown('B'));
    ASSERT_EQ(Sent(), "AB");
    // 20 ticks after the XOFF, or after the character that restarted the wait.
    uint32_t from = chatter ? kChatterAt : xoffAt;
    EXPECT_GE(machine.SentAt()[1], from + 19 * 55);
    EXPECT_LE(machine.SentAt()[1], from + 21 * 55);
    EXPECT_EQ(fake::host.beeps, std::vector<UINT>{0xFFFF});
    EXPECT_EQ(fake::host.Printed(),
              std::string("<13>#1164") + (chatter ? "Z" : "") + "X-Off Timeout! Auto-Resume...");
    EXPECT_FALSE(Line().xoffHeld);
    EXPECT_EQ(transferState.abortRequested, 0);
  }
}

TEST_F(SendCharTest, TimeoutsFireOnTheirTickWhileTheWaitSleepsToTheDeadline) {
  // The layer sleeps until the deadline the loop announced, or 2 s: a loop
  // that did not announce would fire up to 2 s late.
  for (bool xoff : {false, true}) {
    SCOPED_TRACE(xoff ? "X-Off timeout" : "transmit timeout");
    Fresh();
    fake::sleepsToDeadline = true;
    fake::clockMs = 1000;  // tick 18
    transferSettings.softFlow[0] = 1;
    transferSettings.xoffTimeout = 20;  // ticks
    transferSettings.txTimeout = 30;    // ticks
    if (xoff)
      Line().Feed("\x13");
    else
      Line().cts = false;
    SendChar(Shown('A'));
    if (xoff) {
      EXPECT_EQ(fake::host.beeps, std::vector<UINT>{0xFFFF});
      EXPECT_EQ(fake::clockMs, (18u + 20u) * 55);
    } else {
      ASSERT_EQ(fake::host.boxes.size(), 1u);
      EXPECT_EQ(fake::clockMs, (18u + 30u) * 55);
    }
    EXPECT_LE(fake::IdleCount(), 4u);
  }
}

TEST_F(SendCharTest, AckReadByTheLinePollIsKeptForTheAnswerWait) {
  transferState.lineMode = 3;
  transferSettings.softFlow[0] = 1;
  machine.AfterCodes(1, [&] { Line().Feed("\x06"); });
  SendChar(Shown('A'));
  SendChar(Shown('B'));
  EXPECT_EQ(Sent(), "AB");
  EXPECT_EQ(WaitAck(), 1);
}

// Ctrl-C while an XOFF holds a refused code: the XOFF wait lets the line go,
// but the code that was waiting must not follow the abort onto the line.
TEST_F(SendCharTest, AbortDuringTheXoffWaitOfARefusedCodeSendsNothingMore) {
  transferSettings.softFlow[0] = 1;
  Line().busy = true;  // the previous code is still in flight
  Line().Feed("\x13");
  machine.At(100, [&] {
    Line().busy = false;
    fake::PostChar(0x03);
  });
  EXPECT_EQ(SendChar(Shown('A')), 0);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_FALSE(Line().xoffHeld);
}

// The block's answer comes while a CTS hold refuses the next code: it is
// echoed once and the hold named at most once more, an XOFF behind it still
// holds the code, and the answer waits for WaitAck.
TEST_F(SendCharTest, AnswerReadDuringAHoldIsTakenOnceAndKeptForTheAnswerWait) {
  for (bool xoffBehind : {false, true}) {
    SCOPED_TRACE(xoffBehind ? "xoff behind the answer" : "answer alone");
    Fresh();
    transferState.lineMode = 3;
    transferSettings.softFlow[0] = 1;
    Line().cts = false;
    machine.At(20, [&] { Line().Feed(xoffBehind ? "\x06\x13" : "\x06"); });
    machine.At(100, [&] { Line().cts = true; });
    machine.At(300, [&] { Line().Feed("\x11"); });
    SendChar(Shown('A'));
    EXPECT_EQ(Sent(), "A");
    ASSERT_EQ(machine.SentAt().size(), 1u);
    EXPECT_GE(machine.SentAt()[0], xoffBehind ? 300u : 100u);
    const std::string hold = "#1170[WaitCTS] at " + kTime;
    EXPECT_EQ(fake::host.Printed(), hold + "<06>" + hold + (xoffBehind ? "<13><11>[OK!]" : " -- Ok.\n"));
    EXPECT_EQ(WaitAck(), 1);
  }
}

TEST_F(SendCharTest, WaitAckTellsAckFromNakAndEchoesWhatElseComes) {
  struct Case {
    const char* name;
    std::string input;
    int16_t result;
    std::string printed;
  };
  const Case cases[] = {
      {"ack", "\x06", 1, "\n[WAIT ACK]"},
      {"nak", "\x15", 0, "\n[WAIT ACK]"},
      {"noise first", "x\x0D\x06", 1, "\n[WAIT ACK]x<0D>"},
      {"ack while held by xoff", "\x13\x06\x11", 1, "\n[WAIT ACK]<06><11>[OK!]"},
      {"nak while held by xoff", "\x13\x15\x11", 0, "\n[WAIT ACK]<15><11>[OK!]"},
      {"xoff then xon then nak", "\x13\x11\x15", 0, "\n[WAIT ACK]<11>[OK!]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    transferState.lineMode = 3;
    Line().Feed(c.input);
    EXPECT_EQ(WaitAck(), c.result);
    EXPECT_EQ(fake::host.Printed(), c.printed);
    EXPECT_FALSE(Line().xoffHeld);
  }
}

TEST_F(SendCharTest, WaitAckAndWaitXonReturnAtOnceWhenAborted) {
  transferState.abortRequested = 1;
  EXPECT_EQ(WaitAck(), 1);
  EXPECT_EQ(WaitXon(), 0);
  EXPECT_TRUE(fake::host.messages.empty());
}

TEST_F(SendCharTest, EventCodesFollowTheLineMode) {
  // Expected code per event 0..3 for each line mode; 0 = nothing sent.
  struct Case {
    int16_t lineMode;
    int codes[4];
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}}, {1, {0, 0x14, 0x11, 0x13}}, {2, {0x11, 0x13, 0x12, 0x14}},
      {3, {0, 0, 0, 0}}, {7, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    for (int16_t event = 0; event < 4; ++event) {
      SCOPED_TRACE(testing::Message() << "mode " << c.lineMode << " event " << event);
      Fresh();
      transferState.lineMode = c.lineMode;
      transferSettings.displayFlags = 0x0001;
      SendEventCode(event);
      EXPECT_EQ(Sent(), c.codes[event] ? Bytes({c.codes[event]}) : "");
      if (c.codes[event] != 0 && c.lineMode != 3) {
        // The code is its own display character beside the tape row.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", c.codes[event]);
        EXPECT_EQ(fake::host.messages.back().text, hex);
      }
    }
  }
  Fresh();
  transferState.lineMode = 2;
  transferState.abortRequested = 1;
  SendEventCode(3);
  EXPECT_EQ(Sent(), "");
}

TEST_F(SendCharTest, ReceivedCharactersEchoAsThemselvesOrInHex) {
  struct Case {
    uint16_t ch;
    uint16_t flags;
    std::string printed;
    std::vector<std::string> coloured;  // attribute 0xE1
  };
  const Case cases[] = {
      {0x41, 0, "A", {}},    {0x7F, 0, "\x7F", {}}, {0x0D, 0, "<0D>", {}},
      {0xC1, 0, "<C1>", {}}, {0x41, 0x08, "", {}},  {0x0D, 0x10, "", {"<", "0D", ">"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    Fresh();
    echoFlags = c.flags;
    EchoReceived(c.ch);
    EXPECT_EQ(fake::host.Printed(), c.printed);
    EXPECT_EQ(Pieces(HM_PRINT_ATTR, 0xE1), c.coloured);
  }
}

TEST_F(SendCharTest, CharDelayFollowsEveryCode) {
  transferSettings.charDelay = 25;
  SendChar(Shown('A'));
  uint32_t afterFirst = fake::clockMs;
  SendChar(Shown('B'));
  ASSERT_EQ(machine.SentAt().size(), 2u);
  EXPECT_GE(afterFirst - machine.SentAt()[0], 25u);
  EXPECT_GE(machine.SentAt()[1] - machine.SentAt()[0], 25u);
}

}  // namespace
}  // namespace transmit_test
