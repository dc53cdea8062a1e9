// The event pump: key codes, the abort keys and their confirmation, pause and
// step-by-step sending through the host, and the wait for a key.
#include <gtest/gtest.h>

#include <string>

#include "control/host.h"
#include "control/reset.h"
#include "control/state.h"
#include "events/pump.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_host.h"

namespace {
// These are modifier bits for the fake's key posting; the tables combine them to show which held
// modifier decides a key's code.
constexpr BYTE kShift = 0x01, kCtrl = 0x02, kAlt = 0x04;

// Each test starts with fresh doubles and engine state, and with the fake host's window as the
// host, because pausing goes through the host and does nothing without one.
class Pump : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A program just started, set up for these tests; also the start of each case
  // in a table of cases.
  virtual void Fresh() {
    fake::ResetAll();
    ResetEngine();
    transferState.hostWnd = fake::host.handle;
  }
  // Counts the HM_PAUSE messages the host received. The stepping tests count PumpEvents calls
  // between changes in this number.
  static int Pauses() {
    int n = 0;
    for (UINT m : fake::host.Sequence()) {
      n += m == HM_PAUSE;
    }
    return n;
  }
  static void PumpTimes(int calls) {
    for (int i = 0; i < calls; ++i) {
      PumpEvents();
    }
  }
};

// A key-down becomes a code with the key in the high byte and zero in the low byte. When several
// modifiers are held, Shift's code is used before Ctrl's, and Ctrl's before Alt's: F1 with all
// three gives Shift's 0x5400. VK_RBUTTON and VK_MBUTTON share the codes of Home and End.
TEST_F(Pump, TableKeysTakeTheCodeOfTheStrongestModifier) {
  struct Case {
    int16_t vk;
    BYTE modifiers;
    bool system;
    uint16_t key;
  };
  const Case cases[] = {
      {VK_F10, 0, true, 0x4400},
      {VK_F10, kAlt, true, 0x7100},
      {VK_F10, kShift, false, 0x5D00},
      {VK_F10, kCtrl, false, 0x6700},
      {VK_F1, kShift | kCtrl | kAlt, false, 0x5400},  // Shift wins
      {VK_PRIOR, kCtrl | kAlt, false, 0x8400},        // then Ctrl
      {VK_HOME, 0, false, 0x4700},
      {VK_RBUTTON, 0, false, 0x4700},
      {VK_MBUTTON, 0, false, 0x4F00},
      {VK_DELETE, 0, false, 0x5300},
  };
  for (const Case& c : cases) {
    fake::PostKeyDown(c.vk, c.modifiers, c.system);
    EXPECT_EQ(PollMessage(), c.key) << std::hex << c.vk << " " << int(c.modifiers);
  }
  EXPECT_TRUE(fake::dispatched.empty());  // table keys are not dispatched
}

// A key-down that has no code for its modifier makes PollMessage return 0 and is dispatched, so
// all four keys reach fake::dispatched.
TEST_F(Pump, KeysWithoutACodeAreDispatchedAsAnyMessage) {
  const std::pair<int16_t, BYTE> cases[] = {{VK_HOME, kAlt}, {VK_INSERT, kShift}, {VK_UP, kCtrl}, {0x41, 0}};
  for (auto [vk, modifiers] : cases) {
    fake::PostKeyDown(vk, modifiers);
    EXPECT_EQ(PollMessage(), 0) << vk;
  }
  EXPECT_EQ(fake::dispatched.size(), 4u);
}

// Each PollMessage call takes one message. A WM_CHAR gives the scan code in the high byte and the
// character in the low byte: Esc with scan 0x01 gives 0x011B, and 'a' with 0x1E gives 0x1E61.
TEST_F(Pump, PollTakesAtMostOneMessage) {
  EXPECT_EQ(PollMessage(), 0);  // nothing waiting
  fake::PostChar(0x1B, 0x01);
  fake::Post(WM_LBUTTONDOWN, 0, 0);
  fake::Post(WM_CLOSE, 0, 0);
  fake::PostChar('a', 0x1E);
  EXPECT_EQ(PollMessage(), 0x011B);
  EXPECT_EQ(PollMessage(), 0);  // the click: dispatched
  EXPECT_EQ(fake::dispatched.size(), 1u);
  EXPECT_EQ(PollMessage(), 0);  // WM_CLOSE: refused with a beep, not dispatched
  EXPECT_EQ(fake::dispatched.size(), 1u);
  EXPECT_EQ(fake::host.beeps, std::vector<UINT>{0xFFFF});
  EXPECT_EQ(PollMessage(), 0x1E61);
}

// Ctrl-C (low byte 3) aborts with no box and returns 1, or returns 0 if the transfer is already
// aborted. Esc and F10 ask first, and only OK aborts. Otherwise the result is the key's low byte
// as a signed char, so a Cancel after Esc returns 0x1B, Alt+F10 returns 0, and 0xE9 returns -23.
TEST_F(Pump, AbortCheck) {
  struct Case {
    const char* name;
    int16_t aborted;
    uint16_t key;
    int16_t boxAnswer;  // 0: no box expected
    int16_t result;
    int16_t abortAfter;
  };
  const Case cases[] = {
      {"Ctrl-C", 0, 0x2E03, 0, 1, 1},     {"Ctrl-C when already aborted", 1, 0x0003, 0, 0, 1},
      {"Esc, OK", 0, 0x011B, IDOK, 1, 1}, {"Esc, Cancel", 0, 0x011B, IDCANCEL, 0x1B, 0},
      {"F10, OK", 0, 0x4400, IDOK, 1, 1}, {"F10, Cancel", 0, 0x4400, IDCANCEL, 0, 0},
      {"Alt+F10", 0, 0x7100, 0, 0, 0},    {"high character sign-extends", 0, 0x00E9, 0, -23, 0},
      {"no key", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Fresh();
    transferState.abortRequested = c.aborted;
    if (c.boxAnswer != 0) {
      fake::host.boxAnswers.push_back(c.boxAnswer);
    }
    EXPECT_EQ(AbortCheck(c.key), c.result) << c.name;
    EXPECT_EQ(transferState.abortRequested, c.abortAfter) << c.name;
    EXPECT_EQ(fake::host.boxes.size(), c.boxAnswer != 0 ? 1u : 0u) << c.name;
  }
}

// The two arguments are host text numbers, used for the caption and the message. The answers OK
// and Cancel become 1 and 0, and the box has no owner.
TEST_F(Pump, ConfirmAbortAsksWithHostTexts) {
  fake::host.texts[12] = "Abort";
  fake::host.texts[13] = std::string(255, 'Q');  // the longest text a host may give
  fake::host.boxAnswers = {IDOK, IDCANCEL};
  EXPECT_EQ(ConfirmAbort(12, 13), 1);
  EXPECT_EQ(ConfirmAbort(12, 13), 0);
  const fake::Box& box = fake::host.boxes[0];
  EXPECT_EQ(box.owner, 0);
  EXPECT_EQ(box.caption, "Abort");
  EXPECT_EQ(box.text, std::string(255, 'Q'));
  EXPECT_EQ(box.style, 0x21);
}

// Ctrl-C through PumpEvents sets the abort flag in both directions without asking.
TEST_F(Pump, CtrlCAbortsEverywhereWithoutAQuestion) {
  for (int16_t direction : {0, 1}) {
    Fresh();
    transferState.direction = direction;
    fake::PostChar(0x03, 0x2E);
    PumpEvents();
    EXPECT_EQ(transferState.abortRequested, 1);
    EXPECT_TRUE(fake::host.boxes.empty());
  }
}

// The host answers each pause with the next entry of pauseKeys: space keeps stepping and Enter
// stops it. While stepping, 17 PumpEvents calls pass quietly and the 18th pauses, so the second
// pause comes on call 18 and the third, answered with Enter, 18 calls later.
TEST_F(Pump, SpaceStartsStepping) {
  fake::host.pauseKeys = {0x0020, 0x0020, 0x000D};
  fake::PostChar(' ', 0x39);
  PumpEvents();
  EXPECT_EQ(Pauses(), 1);  // at once
  EXPECT_EQ(steppingMode, 1);
  PumpTimes(17);
  EXPECT_EQ(Pauses(), 1);
  PumpEvents();  // the 18th call pauses again
  EXPECT_EQ(Pauses(), 2);
  PumpTimes(18);  // answered Enter: stepping ends
  EXPECT_EQ(Pauses(), 3);
  EXPECT_EQ(steppingMode, 0);
  PumpTimes(100);
  EXPECT_EQ(Pauses(), 3);
}

// Home and End pause once, just as space does, and an Enter answer leaves stepping off.
TEST_F(Pump, EnterAnswerSendsOnNormally) {
  for (int16_t vk : {int16_t(0), VK_HOME, VK_END}) {
    Fresh();
    fake::host.pauseKeys = {0x000D};
    if (vk == 0) {
      fake::PostChar(' ');
    } else {
      fake::PostKeyDown(vk);
    }
    PumpEvents();
    EXPECT_EQ(Pauses(), 1) << vk;
    EXPECT_EQ(steppingMode, 0) << vk;
  }
}

// A space while stepping extends the count of calls left rather than restarting it. A carriage
// return while stepping ends stepping at once, with no pause.
TEST_F(Pump, KeysWhileSteppingAddStepsOrEndIt) {
  fake::host.pauseKeys = {0x0020};
  fake::PostChar(' ');
  PumpEvents();
  PumpTimes(10);        // 8 calls left
  fake::PostChar(' ');  // 18 more
  PumpEvents();
  PumpTimes(25);
  EXPECT_EQ(Pauses(), 1);
  PumpEvents();  // 8 + 18 calls after the second space
  EXPECT_EQ(Pauses(), 2);
  fake::PostChar('\r');
  PumpEvents();
  EXPECT_EQ(steppingMode, 0);
  PumpTimes(40);
  EXPECT_EQ(Pauses(), 2);
}

// Ctrl-S pauses once and never starts stepping. The answer is then treated as a key: Ctrl-C aborts
// outright, Esc asks and aborts only on OK, and space or Enter just resume.
TEST_F(Pump, CtrlSPausesOnceAndTheAnswerCanAbort) {
  struct Case {
    uint16_t answer;
    int16_t boxAnswer;  // 0: no box
    int16_t abortAfter;
  };
  const Case cases[] = {
      {0x0020, 0, 0}, {0x000D, 0, 0}, {0x0003, 0, 1}, {0x011B, IDOK, 1}, {0x011B, IDCANCEL, 0}};
  for (const Case& c : cases) {
    Fresh();
    fake::host.pauseKeys = {c.answer};
    if (c.boxAnswer != 0) {
      fake::host.boxAnswers = {c.boxAnswer};
    }
    fake::PostChar(0x13, 0x1F, kCtrl);
    PumpTimes(30);
    EXPECT_EQ(Pauses(), 1) << c.answer;
    EXPECT_EQ(steppingMode, 0) << c.answer;
    EXPECT_EQ(transferState.abortRequested, c.abortAfter) << c.answer;
    EXPECT_EQ(fake::host.boxes.size(), c.boxAnswer != 0 ? 1u : 0u) << c.answer;
  }
}

// Space, Home and Ctrl-S pause only when sending outside line mode 3. When receiving, or in line
// mode 3, they do nothing.
TEST_F(Pump, NoPauseWhileReceivingOrInBlockMode) {
  for (auto [direction, lineMode] : {std::pair{1, 0}, std::pair{0, 3}}) {
    Fresh();
    transferState.direction = direction;
    transferState.lineMode = lineMode;
    fake::PostChar(' ');
    fake::PostKeyDown(VK_HOME);
    fake::PostChar(0x13);
    PumpTimes(3);
    EXPECT_EQ(Pauses(), 0);
    EXPECT_EQ(steppingMode, 0);
    fake::PostKeyDown(VK_F10, 0, true);  // the abort keys still work
    PumpEvents();
    EXPECT_EQ(transferState.abortRequested, 1);
  }
}

// With no host window, neither the pause keys nor anything else reach the host, and the abort flag
// stays clear.
TEST_F(Pump, NoHostMeansNoPause) {
  transferState.hostWnd = 0;
  fake::PostChar(0x13);
  fake::PostChar(' ');
  PumpTimes(2);
  EXPECT_TRUE(fake::host.messages.empty());
  EXPECT_EQ(transferState.abortRequested, 0);
}

// WaitKey returns the first key's code and skips the click and the WM_CLOSE before it; the close
// costs one beep. A Ctrl-C comes back as plain 0x2E03 and does not abort, and a table key-down
// such as End gives its code 0x4F00.
TEST_F(Pump, WaitKeyIgnoresClicksAndCloseAndDoesNotAbort) {
  fake::Post(WM_LBUTTONDOWN, 0, 0);
  fake::Post(WM_CLOSE, 0, 0);
  fake::PostChar(0x03, 0x2E);
  EXPECT_EQ(WaitKey(), 0x2E03);
  EXPECT_EQ(transferState.abortRequested, 0);
  EXPECT_EQ(fake::host.beeps.size(), 1u);
  fake::PostKeyDown(VK_END);
  EXPECT_EQ(WaitKey(), 0x4F00);
}
}  // namespace
