// The clock and host doubles that every engine test leans on: idle passes, the
// run-away guard, the host's scripted answers, and the queue with its modifiers.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_host.h"
#include "platform/window.h"

namespace {
// Exercises the fake clock and fake host that stand in for the platform calls, so engine tests run
// with no real timer or window system. Before each test, SetUp clears all fake state, so scripted
// answers, limits and the clock reading from one test never carry into the next. Each test sets
// globals or host scripts in the fake namespace, calls the ordinary platform functions, and then
// checks both their results and what the fakes recorded.
class FakeClockHost : public ::testing::Test {
 protected:
  void SetUp() override { fake::ResetAll(); }
};

TEST_F(FakeClockHost, EmptyQueueIsAnIdlePassThatMovesTheClockAndRunsHooks) {
  std::vector<int> order;
  // The clock starts at zero after the reset, so one idle pass moved by idleStepMs reads back as
  // 5, and the hooks run in the order they were added.
  fake::idleStepMs = 5;
  fake::AddIdleHook([&] { order.push_back(1); });
  fake::AddIdleHook([&] { order.push_back(2); });
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(GetTickCount(), 5u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(fake::IdleCount(), 1u);

  fake::PostChar('A');
  EXPECT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(fake::IdleCount(), 1u);    // a waiting message is no idle pass
  EXPECT_EQ(fake::QueueLength(), 1u);  // and PM_NOREMOVE leaves it there
}

TEST_F(FakeClockHost, GuardEndsARunawayWaitWithCtrlC) {
  // With a limit of 3, the first three empty polls return false; the fourth delivers a Ctrl-C as
  // WM_CHAR and sets ranAway.
  fake::idleLimit = 3;
  MSG msg;
  int polls = 0;
  while (!PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    ++polls;
  }
  EXPECT_EQ(polls, 3);
  EXPECT_TRUE(fake::ranAway);
  EXPECT_EQ(msg.message, WM_CHAR);
  EXPECT_EQ(msg.wParam, 0x03);
  // The Ctrl-C comes back, so a second broken wait ends too.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(FakeClockHost, TimerCountRefusesWrongSizeAndMovesWhenSpunOn) {
  TIMERINFO info{11, 0, 0};
  EXPECT_FALSE(TimerCount(&info));
  // Starting at the top of the 32-bit range shows the reading repeating while spun on, then
  // wrapping to zero rather than saturating.
  fake::clockMs = 0xFFFFFFFF;
  info.dwSize = 12;
  ASSERT_TRUE(TimerCount(&info));
  EXPECT_EQ(info.dwmsSinceStart, 0xFFFFFFFFu);
  int readings = 1;
  // The comma operator takes a reading first, then tests the refreshed value, so each pass counts
  // one call.
  while (TimerCount(&info), info.dwmsSinceStart == 0xFFFFFFFFu) {
    ++readings;
  }
  EXPECT_EQ(readings, 999);
  EXPECT_EQ(info.dwmsSinceStart, 0u);  // wrapped
}

TEST_F(FakeClockHost, HostAnswersByItsScript) {
  const HWND h = fake::host.handle;
  char buffer[256] = "old";
  fake::host.texts[14] = "Cannot open";
  SendMessage(h, 5035, 14, LPARAM(buffer));
  EXPECT_STREQ(buffer, "Cannot open");
  // An index with no scripted text is answered with '#' and the number, overwriting the old buffer
  // contents.
  SendMessage(h, 5035, 1175, LPARAM(buffer));
  EXPECT_STREQ(buffer, "#1175");

  fake::host.lines = {"G01 X1", "0123456789"};
  EXPECT_NE(SendMessage(h, 5031, 256, LPARAM(buffer)), 0);
  EXPECT_STREQ(buffer, "G01 X1");
  EXPECT_NE(SendMessage(h, 5031, 5, LPARAM(buffer)), 0);
  EXPECT_STREQ(buffer, "0123");  // at most wParam - 1 characters
  // Once every scripted line has been handed out, the call returns 0.
  EXPECT_EQ(SendMessage(h, 5031, 256, LPARAM(buffer)), 0);

  fake::host.putLineAnswers = {41};
  EXPECT_EQ(SendMessage(h, 5028, 0, LPARAM("a")), 41);
  // With the scripted answer used up, the host falls back to 2.
  EXPECT_EQ(SendMessage(h, 5028, 0, LPARAM("b")), 2);

  fake::host.pauseKeys = {0x0020};
  EXPECT_EQ(SendMessage(h, 5033, 0, 0), 0x20);
  // Once the scripted keys run out, the answer is carriage return.
  EXPECT_EQ(SendMessage(h, 5033, 0, 0), 0x0D);

  SendMessage(h, 5036, 0, LPARAM("x"));
  SendMessage(h, 5024, 0xF0, LPARAM("e"));
  SendMessage(h, 5027, 1, LPARAM(132));
  EXPECT_EQ(fake::host.Printed(), "x");
  EXPECT_EQ(fake::host.Echoed(), "e");
  EXPECT_EQ(fake::host.messages.back().lParam, 132);
  // Every SendMessage to the host handle in this test is logged: 2 + 3 + 2 + 2 + 3 makes 12.
  EXPECT_EQ(fake::host.Sequence().size(), 12u);
  EXPECT_EQ(SendMessage(0x1234, 5036, 0, LPARAM("lost")), 0);
  EXPECT_EQ(fake::host.messages.size(), 12u);
}

TEST_F(FakeClockHost, BoxesAreRecordedAndAnswered) {
  fake::host.boxAnswers = {IDCANCEL};
  EXPECT_EQ(MessageBox(0, "Q", "C", MB_OKCANCEL), IDCANCEL);
  // When no scripted answer is left, the box returns its style's first button: IDOK here, IDABORT
  // next.
  EXPECT_EQ(MessageBox(0, "Q", "C", MB_OKCANCEL), IDOK);
  EXPECT_EQ(MessageBox(0, "T", "C", MB_ABORTRETRYIGNORE), IDABORT);
  ASSERT_EQ(fake::host.boxes.size(), 3u);
  EXPECT_EQ(fake::host.boxes[0].text, "Q");
  EXPECT_EQ(fake::host.boxes[0].answer, IDCANCEL);
  MessageBeep(0xFFFF);
  EXPECT_EQ(fake::host.beeps, std::vector<UINT>{0xFFFF});
}

// The result reflects the Shift state while dispatching, so the 7 seen by DispatchMessage proves
// the posted modifiers are in effect then.
LRESULT RecordingProc(HWND, UINT message, WPARAM, LPARAM) {
  static_cast<void>(message);
  return GetKeyState(VK_SHIFT) < 0 ? 7 : 0;
}

TEST_F(FakeClockHost, OwnWindowGetsItsMessagesWithTheirModifiers) {
  WNDCLASS wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "T";
  ASSERT_TRUE(RegisterClass(&wc));
  EXPECT_EQ(CreateWindow("nope", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr), 0);
  // Posted with no handle, the message is still delivered to the window created afterwards;
  // GetMessage then reports Shift down and Control up.
  fake::Post(WM_PAINT, 0, 0, 0x01);  // posted before the window exists
  HWND wnd = CreateWindow("T", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(wnd, 0);
  EXPECT_TRUE(IsWindow(wnd));
  EXPECT_TRUE(IsWindow(fake::host.handle));
  EXPECT_FALSE(IsWindow(0));
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.hwnd, wnd);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  EXPECT_EQ(DispatchMessage(&msg), 7);
  EXPECT_TRUE(DestroyWindow(wnd));
  EXPECT_FALSE(IsWindow(wnd));
  PostQuitMessage(0);
  // GetMessage returns false for WM_QUIT but still fills in the message.
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
}
}  // namespace
