// Character reception: decoding by code set, the block check over raw bytes,
// the idle timeout and when it is armed, line errors, aborts, and the raw read
// of a block check character.
#include "receive/rxchar.h"

#include <string>

#include "platform/comm.h"
#include "tests/receive/receive_fixture.h"

namespace {
using RxChar = ReceiveTest;

TEST_F(RxChar, DecodesByCodeSetAndChecksTheRawByte) {
  struct Case {
    int16_t codeSet;
    uint8_t byte;
    uint16_t expected;
  };
  const Case cases[] = {
      {0, 0x75, 'E'},  {0, 0x80, '\n'}, {0, 0x0B, '%'},   // EIA: 0x80 is LF, never CR
      {0, 0x11, 0x11},                                    // no EIA character: the code's low 7 bits
      {1, 0xC3, 'C'},  {1, 0x8D, '\r'}, {1, 0x0D, 0x0D},  // ISO: a CR without its parity bit
      {2, 0xC1, 0x41}, {7, 'z', 'z'},                     // no conversion: low 7 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codeSet " << c.codeSet << " byte " << int(c.byte));
    transferState.codeSet = c.codeSet;
    transferState.rxCheck = 0x55;
    Machine().Feed(std::string(1, char(c.byte)));
    EXPECT_EQ(ReceiveChar(), c.expected);
    EXPECT_EQ(transferState.rxCheck, 0x55 ^ c.byte);  // the raw byte, before decoding
    EXPECT_EQ(transferState.waitingForChar, 0);
  }
  EXPECT_EQ(transferState.abortRequested, 0);
}

TEST_F(RxChar, TapeFeedIsPassedOverYetResetsAndArmsTheIdleClock) {
  // Nothing for 1 s (the timeout of 2 ticks is not armed yet), then ISO feed
  // (0x00 and 0x80) every 50 ms until 2 s, then silence.
  transferState.codeSet = 1;
  uint32_t firedAtMs = 0;
  fake::AddIdleHook([&] {
    uint32_t now = fake::clockMs;
    if (now >= 1000 && now <= 2000 && now % 50 == 0) {
      Machine().Feed(std::string(1, now % 100 != 0 ? '\x80' : '\0'));
    }
    if (firedAtMs == 0 && !fake::host.beeps.empty()) firedAtMs = now;
  });
  EXPECT_EQ(ReceiveChar(), 0);
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_EQ(transferState.firstCharPending, 0);
  // Timed out 2 ticks after the last feed byte, not before it.
  EXPECT_GT(firedAtMs, 2000u + 55);
  EXPECT_LE(firedAtMs, 2000u + 3 * 55);
  EXPECT_EQ(fake::host.beeps, std::vector<UINT>{0xFFFF});
  EXPECT_EQ(fake::host.Printed(), "#1169\n");
  EXPECT_EQ(keysPressed_, 1);
}

TEST_F(RxChar, IdleTimeoutOfZeroEndsAtTheFirstEmptyPollAfterACharacter) {
  transferSettings.idleTimeout = 0;
  Machine().Feed("A");
  EXPECT_EQ(ReceiveChar(), 'A');
  uint64_t before = fake::IdleCount();
  EXPECT_EQ(ReceiveChar(), 0);
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_EQ(fake::host.Printed(), "#1169\n");
  EXPECT_LE(fake::IdleCount() - before, 3u);  // one empty poll, then the key wait
}

TEST_F(RxChar, IdleTimeoutFiresOnItsTickWhileTheWaitSleepsToTheDeadline) {
  fake::sleepsToDeadline = true;
  transferSettings.idleTimeout = 20;  // ticks
  fake::clockMs = 1000;               // tick 18, 10 ms into it
  Machine().Feed("A");
  EXPECT_EQ(ReceiveChar(), 'A');
  uint64_t before = fake::IdleCount();
  uint32_t lastWaitBeforeMs = 0;  // the clock at the last wait before the timeout fired
  fake::AddIdleHook([&] {
    if (fake::host.beeps.empty()) lastWaitBeforeMs = fake::clockMs;
  });
  EXPECT_EQ(ReceiveChar(), 0);
  EXPECT_EQ(fake::host.Printed(), "#1169\n");
  EXPECT_EQ(lastWaitBeforeMs, (18u + 20u) * 55);  // the first millisecond of the tick
  EXPECT_LE(fake::IdleCount() - before, 3u);      // the sleep, the fired wait, the key
}

TEST_F(RxChar, BeforeTheFirstCharacterTheWaitSleepsLong) {
  fake::sleepsToDeadline = true;
  fake::AddIdleHook([&] {
    if (fake::clockMs >= 600'000) Machine().Feed("Q");
  });
  EXPECT_EQ(ReceiveChar(), 'Q');
  // Ten minutes of silence in wake-ups of the ceiling, not of the tick.
  EXPECT_LE(fake::IdleCount(), 600'000u / fake::wakeCeilingMs + 1);
}

TEST_F(RxChar, BeforeTheFirstCharacterTheWaitHasNoLimit) {
  fake::AddIdleHook([&] {
    if (fake::clockMs == 600'000) Machine().Feed("Q");  // ten minutes of silence
  });
  EXPECT_EQ(ReceiveChar(), 'Q');
  EXPECT_EQ(transferState.abortRequested, 0);
  EXPECT_TRUE(fake::host.messages.empty());
}

TEST_F(RxChar, ParityErrorByteIsCheckedReportedAndStillReturned) {
  transferState.codeSet = 1;
  transferState.lineCount = 12;
  transferState.rxLen = 7;
  Machine().Feed(0xC3, CE_RXPARITY);
  Machine().Feed("A");
  EXPECT_EQ(ReceiveChar(), 'C');
  EXPECT_EQ(transferState.rxCheck, 0xC3);
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_EQ(fake::host.Printed(), "\n##line 12 Col 7 -- Parity error.#1168\n");
  EXPECT_EQ(ReceiveChar(), 0);  // aborted: the next byte stays unread
  EXPECT_EQ(Machine().input.size(), 1u);
}

TEST_F(RxChar, ErrorWordWithoutAByteEndsTheWait) {
  Machine().errors = CE_FRAME | CE_PTO;  // CE_PTO lies outside the receive mask
  EXPECT_EQ(ReceiveChar(), 0);
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_EQ(fake::host.Printed(), "\n##line 0 Col 0 -- Framing error.#1168\n");
}

TEST_F(RxChar, AbortKeyEndsTheWaitBeforeTheLineIsRead) {
  fake::PostChar(0x03);
  Machine().Feed("A");
  EXPECT_EQ(ReceiveChar(), 0);
  EXPECT_EQ(ReceiveCheckChar(), 0);
  EXPECT_EQ(transferState.waitingForChar, 0);
  EXPECT_EQ(Machine().input.size(), 1u);
}

TEST_F(RxChar, CheckCharacterIsTheNextByteWhateverItDecodesTo) {
  struct Case {
    int16_t codeSet;
    uint8_t byte;
    uint16_t raw;  // what ReceiveCheckChar returns
  };
  const Case cases[] = {
      {1, 0x80, 0x0080}, {1, 0x00, 0x0100}, {0, 0x00, 0x0100}, {2, 0x00, 0x0100}, {1, 0x5E, 0x005E}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codeSet " << c.codeSet << " byte " << int(c.byte));
    transferState.codeSet = c.codeSet;
    transferState.rxCheck = 0x80;
    Machine().Feed(std::string(1, char(c.byte)) + "\x82");
    EXPECT_EQ(ReceiveCheckChar(), c.raw);
    EXPECT_EQ(transferState.rxCheck, 0x80 ^ c.byte);
    EXPECT_EQ(Machine().input.size(), 1u);  // the byte after it is left for the next read
    Machine().input.clear();
  }
  // ReceiveChar, by contrast, passes over what decodes to 0.
  transferState.codeSet = 1;
  Machine().Feed(std::string_view("\x80\x00\xC3", 3));
  EXPECT_EQ(ReceiveChar(), 'C');
}
}  // namespace
