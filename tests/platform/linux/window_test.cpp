// The Linux window layer against a real host on a Unix socket: finding the
// host window, the frames of each call, keys posted by the host, link loss and
// stop signals. Each test runs in a fresh runtime directory.
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/linux/hostlink.h"
#include "platform/linux/window_layer.h"
#include "platform/window.h"
#include "tests/system/support/test_host.h"

namespace {
// Handle the test host listens under; calls addressed to it go over the Unix socket in the runtime
// directory.
constexpr HWND kHost = 0x1A2B;

std::vector<UINT> procMessages;

// WM_DESTROY posts the quit message, so a later GetMessage returns FALSE. WM_USER + 7 returns 700
// + wParam: a send with 5 gives 705, and a host post with 1 gives 701.
LRESULT RecordingProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  procMessages.push_back(message);
  if (message == WM_DESTROY) PostQuitMessage(0);
  if (message == WM_USER + 7) return 700 + wParam;
  return 0;
}

class WindowTest : public ::testing::Test {
 protected:
  // The layer is reset first so that no link or window is left from another test. Only base is
  // created here; run inside it does not exist yet.
  void SetUp() override {
    WindowLayerReset();
    procMessages.clear();
    char base[] = "/tmp/vx-window-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    runDir_ = base_ + "/run";
    setenv("VARNOLIX_RUNTIME_DIR", runDir_.c_str(), 1);
  }

  void TearDown() override {
    host_.Stop();
    WindowLayerReset();
    unsetenv("VARNOLIX_RUNTIME_DIR");
    std::filesystem::remove_all(base_);
  }

  // Registers the class and creates the program's hidden window with RecordingProc as its
  // procedure; the handle is 0 if creation fails.
  HWND CreateHidden() {
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "VARNOLIX";
    RegisterClass(&wc);
    return CreateWindow("VARNOLIX", "VARNOLIX", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0,
                        0, nullptr);
  }

  // A hidden window and a link to a host at kHost.
  HWND Connect() {
    // The connection count is read just before IsWindow(kHost), and the wait is for one more. This
    // way a link opened after the window exists has reached the host before the caller sends
    // anything.
    EXPECT_TRUE(host_.Start(runDir_, kHost));
    const HWND own = CreateHidden();
    EXPECT_NE(own, 0);
    const int runsBefore = host_.Connections();
    EXPECT_TRUE(IsWindow(kHost));
    EXPECT_TRUE(host_.WaitForConnections(runsBefore + 1));
    return own;
  }

  // Polls the queue as the engine does until a message is there.
  static bool WaitMessage(MSG* msg, UINT remove) {
    // Spins on PeekMessage for at most ten seconds and returns false rather than hanging. Callers
    // passing PM_NOREMOVE only learn that a message is there.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
      if (PeekMessage(msg, 0, 0, 0, remove)) return true;
    }
    return false;
  }

  std::string base_;
  std::string runDir_;
  testhost::TestHost host_;
};

TEST_F(WindowTest, AnEmptyQueueIsWaitedOnUntilTheAnnouncedDeadline) {
  CreateHidden();
  MSG msg{};
  // Never before the tick clock reaches it, whatever the wait's own limits.
  for (DWORD aheadMs : {1u, 30u}) {
    // After WakeBy announces dueMs, PeekMessage on the empty queue must not return before the tick
    // count reaches it. The int32 cast survives a wrap: with due 0xFFFFFFF0 and now 0x10 the
    // difference is 0x20, not negative.
    const DWORD dueMs = GetTickCount() + aheadMs;
    WakeBy(dueMs);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_GE(static_cast<int32_t>(GetTickCount() - dueMs), 0) << aheadMs;
  }
}

TEST_F(WindowTest, IsWindowOnlyForAReachableHostInAPrivateDirectory) {
  struct Case {
    const char* name;
    HWND handle;
    bool startHost;
    mode_t dirMode;
    bool expected;
  };
  // Each case restarts the host and sets the directory mode. Any group or others bit, even execute
  // alone as in 0710 or 0701, makes IsWindow refuse; so do handle 0 and a handle with no socket.
  const Case cases[] = {
      {"listening host", kHost, true, 0700, true},
      {"handle 0", 0, true, 0700, false},
      {"no socket", 0x0042, true, 0700, false},
      {"group may enter", kHost, true, 0710, false},
      {"others may enter", kHost, true, 0701, false},
      {"group and others may read and enter", kHost, true, 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowLayerReset();
    ASSERT_TRUE(host_.Start(runDir_, kHost));
    ASSERT_EQ(chmod(runDir_.c_str(), c.dirMode), 0);
    EXPECT_EQ(IsWindow(c.handle), c.expected ? TRUE : FALSE);
    host_.Stop();
    chmod(runDir_.c_str(), 0700);
  }
}

TEST_F(WindowTest, MissingRuntimeDirectoryIsCreatedPrivate) {
  // No host is started, so IsWindow is false. Even so, the missing directory must now exist with
  // mode 0700 exactly.
  EXPECT_FALSE(IsWindow(kHost));
  struct stat info {};
  ASSERT_EQ(stat(runDir_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(WindowTest, RuntimeDirectoryFollowsTheEnvironment) {
  struct Case {
    const char* own;
    const char* xdg;
    std::string expected;
  };
  // VARNOLIX_RUNTIME_DIR wins when it is non-empty. An empty value counts as unset and gives
  // XDG_RUNTIME_DIR plus /varnolix; with neither set, the result is /tmp/varnolix- followed by the
  // user id.
  const Case cases[] = {
      {"/srv/vx", "/run/user/5", "/srv/vx"},
      {"", "/run/user/5", "/run/user/5/varnolix"},
      {nullptr, nullptr, "/tmp/varnolix-" + std::to_string(getuid())},
  };
  const char* savedXdg = getenv("XDG_RUNTIME_DIR");
  const std::string xdgBefore = savedXdg == nullptr ? "" : savedXdg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    c.own == nullptr ? unsetenv("VARNOLIX_RUNTIME_DIR") : setenv("VARNOLIX_RUNTIME_DIR", c.own, 1);
    c.xdg == nullptr ? unsetenv("XDG_RUNTIME_DIR") : setenv("XDG_RUNTIME_DIR", c.xdg, 1);
    char path[108];
    ASSERT_TRUE(hostlink::RuntimeDir(path, sizeof path));
    EXPECT_EQ(path, c.expected);
  }
  // XDG_RUNTIME_DIR is put back as it was found; TearDown clears VARNOLIX_RUNTIME_DIR.
  savedXdg == nullptr ? unsetenv("XDG_RUNTIME_DIR") : setenv("XDG_RUNTIME_DIR", xdgBefore.c_str(), 1);
  char endpoint[108];
  setenv("VARNOLIX_RUNTIME_DIR", "/r", 1);
  // The endpoint name is the handle as four upper-case hex digits, so 0xab0c gives wnd-AB0C.sock.
  ASSERT_TRUE(hostlink::EndpointPath(0xab0c, endpoint, sizeof endpoint));
  EXPECT_STREQ(endpoint, "/r/wnd-AB0C.sock");
}

TEST_F(WindowTest, HiddenWindowHasItsOwnHandleAndProcedure) {
  // A host already listens where the hidden window's handle would start.
  const HWND usual = static_cast<HWND>(0x8000 | (getpid() & 0x7FFF));
  ASSERT_TRUE(host_.Start(runDir_, usual));
  const HWND own = CreateHidden();
  ASSERT_NE(own, 0);
  EXPECT_NE(own, usual);
  EXPECT_EQ(procMessages, std::vector<UINT>{WM_CREATE});
  EXPECT_TRUE(IsWindow(own));
  EXPECT_TRUE(IsWindow(usual));
  ASSERT_TRUE(host_.WaitForConnections(1));
  // A send to the program's own handle is answered by RecordingProc: 700 + 5.
  EXPECT_EQ(SendMessage(own, WM_USER + 7, 5, 0), 705);

  // A message the host posts is dispatched to the window procedure.
  ASSERT_TRUE(host_.Post(WM_USER + 7, 1, 0));
  MSG msg{};
  ASSERT_TRUE(WaitMessage(&msg, PM_REMOVE));
  // The host's post is addressed to the hidden window, and dispatching it gives RecordingProc's
  // answer for wParam 1.
  EXPECT_EQ(msg.hwnd, own);
  EXPECT_EQ(DispatchMessage(&msg), 701);

  // Destroying the window closes the link; the queue then ends with the quit message.
  ASSERT_TRUE(host_.Post(WM_USER + 9, 0, 0));
  // The post must already be queued before the window goes, so it is peeked without being removed.
  ASSERT_TRUE(WaitMessage(&msg, PM_NOREMOVE));
  EXPECT_TRUE(DestroyWindow(own));
  EXPECT_EQ(procMessages.back(), static_cast<UINT>(WM_DESTROY));
  EXPECT_TRUE(host_.WaitForDisconnect());
  EXPECT_FALSE(IsWindow(own));
  // GetMessage yields the queued post first. Only after that does the quit message from WM_DESTROY
  // make it return FALSE.
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 9);
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(SendMessage(usual, 5035, 12, 0), 0);  // the link is closed: no wait
}

TEST_F(WindowTest, SendFramesCarryTextsNumbersAndResults) {
  const HWND own = Connect();
  host_.SetReply(testhost::kHmHello, {0xFFFFFFFFu, false, ""});
  host_.SetReply(testhost::kHmPutLine, {41, false, ""});
  char line[] = "N10 G01 X1";

  // The host's 0xFFFFFFFF result comes back as -1. The line's text travels as the payload while
  // lParam is sent as 0, and a plain number in lParam travels unchanged.
  EXPECT_EQ(SendMessage(kHost, 5034, own, 0), -1);
  EXPECT_EQ(SendMessage(kHost, 5028, 0, reinterpret_cast<LPARAM>(line)), 41);
  EXPECT_EQ(SendMessage(kHost, 5027, 1, 123456), 0);
  EXPECT_EQ(SendMessage(kHost, 0x0400, 0, 0), 0);  // not a host message: not sent

  const std::vector<testhost::Frame> frames = host_.Frames();
  ASSERT_EQ(frames.size(), 3u);
  for (const testhost::Frame& f : frames) EXPECT_EQ(f.kind, testhost::kSend);
  EXPECT_EQ(frames[0].msg, testhost::kHmHello);
  EXPECT_EQ(frames[0].wParam, own);
  EXPECT_EQ(frames[1].payload, "N10 G01 X1");
  EXPECT_EQ(frames[1].lParam, 0u);
  EXPECT_EQ(frames[2].wParam, 1);
  EXPECT_EQ(frames[2].lParam, 123456u);
  EXPECT_EQ(frames[2].payload, "");
  EXPECT_EQ(host_.ProtocolErrors(), 0);
}

TEST_F(WindowTest, BuffersTheHostFillsAreCutAndTerminated) {
  Connect();
  struct Case {
    const char* name;
    UINT message;
    WPARAM wParam;
    testhost::Reply reply;
    std::string expected;
  };
  const std::string longText(300, 'x');
  // The host's text is written only when its reply says so. One message cuts it to 255 characters
  // and the other to wParam - 1, so 9 digits in 8 bytes become 7. Buffers that are not written
  // keep their old contents.
  const Case cases[] = {
      {"text cut to 255", 5035, 14, {9, true, longText}, std::string(255, 'x')},
      {"text fits", 5035, 14, {9, true, "Cannot open"}, "Cannot open"},
      {"text not written", 5035, 14, {9, false, "ignored"}, "old contents"},
      {"line cut to wParam-1", 5031, 8, {1, true, "123456789"}, "1234567"},
      {"empty line written", 5031, 8, {1, true, ""}, ""},
      {"no line", 5031, 8, {0, false, ""}, "old contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.QueueReplies(static_cast<uint16_t>(c.message), {c.reply});
    char before[300];
    // Every byte past the NUL of old contents is '#', so any write beyond the expected terminator
    // shows up in the memcmp below.
    memset(before, '#', sizeof before);
    strcpy(before, "old contents");
    char buffer[300];
    memcpy(buffer, before, sizeof buffer);
    EXPECT_EQ(SendMessage(kHost, c.message, c.wParam, reinterpret_cast<LPARAM>(buffer)),
              static_cast<LRESULT>(c.reply.result));
    EXPECT_EQ(std::string(buffer), c.expected);
    const size_t end = c.expected.size() + 1;  // nothing written beyond the NUL
    EXPECT_EQ(memcmp(buffer + end, before + end, sizeof buffer - end), 0);
    const testhost::Frame sent = host_.Frames().back();
    EXPECT_EQ(sent.wParam, c.wParam);
    EXPECT_EQ(sent.payload, "");  // the buffer does not travel
  }
}

TEST_F(WindowTest, PrintFramesAreNotWaitedForAndKeepTheirOrder) {
  Connect();
  // Far more than the socket holds at once: the layer must wait for room and
  // cope with short writes without losing or reordering a byte.
  const std::string chunk(4000, 'p');
  constexpr int kPrints = 200;
  for (int i = 0; i < kPrints; ++i) {
    std::string text = std::to_string(i) + chunk;
    // Print sends return 0 without waiting for the host.
    EXPECT_EQ(SendMessage(kHost, 5036, 0, reinterpret_cast<LPARAM>(text.c_str())), 0);
  }
  char echo[] = "A";
  SendMessage(kHost, 5024, 0xF0, reinterpret_cast<LPARAM>(echo));
  SendMessage(kHost, 5025, 0x2F, reinterpret_cast<LPARAM>(echo));
  host_.SetReply(testhost::kHmPause, {0x0D, false, ""});
  // This call's result comes from the host's reply, so by the time it returns every earlier frame
  // has reached the host.
  EXPECT_EQ(SendMessage(kHost, 5033, 0, 0), 0x0D);

  const std::vector<testhost::Frame> frames = host_.Frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kPrints + 3));
  for (int i = 0; i < kPrints; ++i) {
    ASSERT_EQ(frames[i].kind, testhost::kPrint);
    ASSERT_EQ(frames[i].payload, std::to_string(i) + chunk);
  }
  EXPECT_EQ(frames[kPrints].msg, testhost::kHmPrintAttr);
  EXPECT_EQ(frames[kPrints].wParam, 0xF0);
  EXPECT_EQ(frames[kPrints].payload, "A");
  EXPECT_EQ(frames[kPrints + 1].kind, testhost::kPrint);
  EXPECT_EQ(frames[kPrints + 1].msg, testhost::kHmPrintTape);
  EXPECT_EQ(frames[kPrints + 2].kind, testhost::kSend);
  EXPECT_EQ(host_.ProtocolErrors(), 0);
}

TEST_F(WindowTest, PostedKeysArriveInOrderWithTheirModifiers) {
  const HWND own = Connect();
  // Two keys come before the host answers a SEND; one after.
  host_.OnFrame([&](const testhost::Frame& f) {
    if (f.msg != testhost::kHmPause) return;
    host_.PostKeyDown(VK_F10, testhost::kShift);
    host_.PostChar('a', 0x1E);
  });
  host_.SetReply(testhost::kHmPause, {0x20, false, ""});
  EXPECT_EQ(SendMessage(kHost, 5033, 0, 0), 0x20);
  ASSERT_TRUE(host_.PostKeyDown(VK_HOME, testhost::kAlt | testhost::kCtrl));

  struct Expected {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool shift, ctrl, alt;
  };
  // Keys carry repeat count 1 in lParam. A character adds its scan code in bits 16 to 23, so 0x1E
  // gives 0x001E0001. With Alt held, the key arrives as WM_SYSKEYDOWN.
  const Expected expected[] = {
      {WM_KEYDOWN, static_cast<WPARAM>(VK_F10), 1, true, false, false},
      {WM_CHAR, 'a', 0x001E0001, false, false, false},
      {WM_SYSKEYDOWN, static_cast<WPARAM>(VK_HOME), 1, false, true, true},
  };
  for (const Expected& e : expected) {
    MSG peeked{};
    ASSERT_TRUE(WaitMessage(&peeked, PM_NOREMOVE));
    MSG msg{};
    ASSERT_EQ(GetMessage(&msg, 0, 0, 0), TRUE);
    EXPECT_EQ(peeked.message, msg.message);  // a peek leaves the message in place
    EXPECT_EQ(msg.hwnd, own);
    EXPECT_EQ(msg.message, e.message);
    EXPECT_EQ(msg.wParam, e.wParam);
    EXPECT_EQ(msg.lParam, e.lParam);
    // GetKeyState reports the modifiers that came with the message just taken; a negative value
    // means held.
    EXPECT_EQ(GetKeyState(VK_SHIFT) < 0, e.shift);
    EXPECT_EQ(GetKeyState(VK_CONTROL) < 0, e.ctrl);
    EXPECT_EQ(GetKeyState(VK_MENU) < 0, e.alt);
  }
  MSG none{};
  EXPECT_FALSE(PeekMessage(&none, 0, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, BoxesAndBeeps) {
  const HWND own = Connect();
  host_.QueueBoxAnswers({IDRETRY, IDCANCEL});
  EXPECT_EQ(MessageBox(own, "Disk full", "Warning", MB_ABORTRETRYIGNORE | MB_ICONSTOP), IDRETRY);
  MessageBeep(0xFFFF);
  EXPECT_EQ(MessageBox(0, "Abort transfer?", "Abort", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);

  const std::vector<testhost::Frame> frames = host_.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].kind, testhost::kBox);
  // The box frame carries the type flags in wParam. aux is 1 when an owner window is given and 0
  // for none. The payload is caption, NUL, text: 7 + 1 + 9 = 17 bytes.
  EXPECT_EQ(frames[0].wParam, 0x12);
  EXPECT_EQ(frames[0].aux, 1);
  EXPECT_EQ(frames[0].payload, std::string("Warning\0Disk full", 17));
  EXPECT_EQ(frames[1].kind, testhost::kBeep);
  EXPECT_EQ(frames[1].wParam, 0xFFFF);
  EXPECT_EQ(frames[2].aux, 0);
  EXPECT_EQ(frames[2].wParam, 0x21);
}

TEST_F(WindowTest, LostLinkAnswersEverythingAndLeavesACtrlCWaiting) {
  struct Case {
    const char* name;
    std::string bytes;  // sent by the host; empty: the host closes the link
  };
  testhost::Frame reply;
  reply.kind = testhost::kReply;
  testhost::Frame badVersion;
  badVersion.kind = testhost::kPost;
  badVersion.version = 2;
  testhost::Frame badKind;
  badKind.kind = 9;
  testhost::Frame hostSend;
  hostSend.kind = testhost::kSend;
  testhost::Frame post;
  post.kind = testhost::kPost;
  // Each case ends the link once, either by the host closing it or by the host sending a frame the
  // layer cannot accept.
  const Case cases[] = {
      {"host closes", ""},
      {"reply with nothing outstanding", testhost::EncodeFrame(reply)},
      {"unknown version", testhost::EncodeFrame(badVersion)},
      {"unknown kind", testhost::EncodeFrame(badKind)},
      {"kind only the program sends", testhost::EncodeFrame(hostSend)},
      // Only the header arrives: the layer must not wait for 4097 bytes.
      {"length over 4096", testhost::EncodeFrame(post, 4097)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowLayerReset();
    const HWND own = Connect();
    ASSERT_TRUE(host_.PostChar('x', 0x2D));
    if (c.bytes.empty()) {
      host_.Disconnect();
    } else {
      ASSERT_TRUE(host_.SendRaw(c.bytes));
    }

    // What the host posted before the loss still comes first.
    MSG msg{};
    ASSERT_TRUE(WaitMessage(&msg, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 'x');
    // After the loss, each of three further reads finds a Ctrl-C character, 0x03.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(WaitMessage(&msg, PM_REMOVE));
      EXPECT_EQ(msg.message, static_cast<UINT>(WM_CHAR));
      EXPECT_EQ(msg.wParam, 0x03);
    }
    EXPECT_TRUE(host_.WaitForDisconnect());

    // With the link gone, a send returns 0 and leaves the buffer untouched. An abort-retry-ignore
    // box answers abort, an OK-Cancel box answers OK, and the host is no longer a window.
    char buffer[256] = "kept";
    EXPECT_EQ(SendMessage(kHost, 5035, 14, reinterpret_cast<LPARAM>(buffer)), 0);
    EXPECT_STREQ(buffer, "kept");
    EXPECT_EQ(MessageBox(own, "t", "c", MB_ABORTRETRYIGNORE), IDABORT);
    EXPECT_EQ(MessageBox(0, "t", "c", MB_OKCANCEL), IDOK);
    EXPECT_FALSE(IsWindow(kHost));
    // A Ctrl-C is still waiting after those calls. Only the quit message from destroying the
    // window makes GetMessage return FALSE.
    EXPECT_TRUE(GetMessage(&msg, 0, 0, 0));
    EXPECT_EQ(msg.wParam, 0x03);

    // The quit message still ends the final loop.
    EXPECT_TRUE(DestroyWindow(own));
    EXPECT_EQ(GetMessage(&msg, 0, 0, 0), FALSE);
    host_.Stop();
  }
}

TEST_F(WindowTest, StopSignalsEndReplyWaitsAndBecomeCtrlC) {
  const HWND own = Connect();
  // The host holds back the pause reply and the box answer. The hook raises SIGTERM while the send
  // waits and SIGHUP while the box waits.
  host_.HoldReplies(testhost::kHmPause);
  host_.HoldBoxes(true);
  host_.OnFrame([](const testhost::Frame& f) {
    if (f.msg == testhost::kHmPause) kill(getpid(), SIGTERM);
    if (f.kind == testhost::kBox) kill(getpid(), SIGHUP);
  });

  // SIGTERM ends the wait with 0 and leaves one Ctrl-C in the queue.
  EXPECT_EQ(SendMessage(kHost, 5033, 0, 0), 0);
  MSG msg{};
  ASSERT_TRUE(WaitMessage(&msg, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(msg.wParam, 0x03);

  // SIGHUP ends the box wait with abort, again followed by a Ctrl-C.
  EXPECT_EQ(MessageBox(own, "t", "c", MB_ABORTRETRYIGNORE), IDABORT);
  ASSERT_TRUE(WaitMessage(&msg, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0x03);

  // The host answers late; those answers do not belong to the next request.
  ASSERT_TRUE(host_.AnswerHeld({0x0D, false, ""}));
  ASSERT_TRUE(host_.AnswerHeld({IDRETRY, false, ""}));
  // The next request must get its own reply, "fresh", rather than one of the two late answers, and
  // the link stays up.
  host_.QueueReplies(testhost::kHmGetText, {{0, true, "fresh"}});
  char buffer[256] = "";
  SendMessage(kHost, 5035, 13, reinterpret_cast<LPARAM>(buffer));
  EXPECT_STREQ(buffer, "fresh");
  EXPECT_TRUE(IsWindow(kHost));

  // A signal while nothing waits for the host is a single Ctrl-C.
  kill(getpid(), SIGINT);
  ASSERT_TRUE(WaitMessage(&msg, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0x03);
  // A signal with no wait pending leaves exactly one Ctrl-C.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

// A comm device that goes away is named to the host once; from then on, as for
// a lost link, a Ctrl-C waits behind what the host posted, also once the port
// is closed.
TEST_F(WindowTest, GoneDeviceIsNamedOnceAndLeavesACtrlCWaiting) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // openpty returns the name of the slave end. The program opens it by that name through
  // VARNOLIX_COM1, so the test closes its own copy.
  close(slave);
  setenv("VARNOLIX_COM1", name, 1);
  const HWND own = Connect();
  const int16_t id = OpenComm("COM1", 1024, 256);
  ASSERT_EQ(id, 0);
  ASSERT_TRUE(host_.PostChar('x', 0x2D));
  close(master);  // the other side hangs up

  MSG msg{};
  // The character posted before the hang-up comes first, then three Ctrl-Cs.
  ASSERT_TRUE(WaitMessage(&msg, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 'x');
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitMessage(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_CHAR));
    EXPECT_EQ(msg.wParam, 0x03);
  }
  CloseComm(id);
  unsetenv("VARNOLIX_COM1");
  // Closing the port and removing the variable do not take away the waiting Ctrl-C.
  EXPECT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.wParam, 0x03);

  EXPECT_TRUE(DestroyWindow(own));  // hands over what is buffered
  EXPECT_TRUE(host_.WaitForDisconnect());
  // One print frame names the device together with the failed call and its reason.
  const std::vector<testhost::Frame> prints = host_.FramesOf(5036, testhost::kPrint);
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_EQ(prints[0].payload, std::string("\n## COM1 (") + name + ") is gone: read: hung up\n");
}

}  // namespace
