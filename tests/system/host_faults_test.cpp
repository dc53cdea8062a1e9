// The built program against a hostile or broken host, and against a runtime
// directory or host socket it must not trust. A host that breaks the frame
// rules loses the link and the transfer ends through its abort path; a host
// that sends junk it may send changes nothing; a host that stops answering
// holds the program without spinning until a stop signal ends it; an endpoint
// that others could reach, or that another user serves, is not a window.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/system/fault_fixture.h"

namespace systest {
namespace {

using testhost::Frame;

Frame Post(uint16_t msg, uint16_t wParam = 0, uint32_t lParam = 0) {
  Frame f;
  f.kind = testhost::kPost;
  f.msg = msg;
  f.wParam = wParam;
  f.lParam = lParam;
  return f;
}

// Frames that break the rules: each loses the link in the middle of a receive.
TEST_F(FaultTest, FrameBreakingTheRulesEndsTheTransferThroughItsAbortPath) {
  Frame wrongVersion = Post(0x0102, 'a');
  wrongVersion.version = 2;
  Frame reply;
  reply.kind = testhost::kReply;
  reply.lParam = 1;
  Frame unknownKind = Post(0x0102, 'a');
  unknownKind.kind = 7;
  Frame sendFromHost = Post(0x0102, 'a');
  sendFromHost.kind = testhost::kSend;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"wrong version", testhost::EncodeFrame(wrongVersion)},
      {"length 4097", testhost::EncodeFrame(Post(0x0102, 'a'), 4097)},
      {"length 2^32-1", testhost::EncodeFrame(Post(0x0102, 'a'), 0xFFFFFFFF) + std::string(4096, 'x')},
      {"REPLY with nothing outstanding", testhost::EncodeFrame(reply)},
      {"unknown kind", testhost::EncodeFrame(unknownKind)},
      {"SEND from the host", testhost::EncodeFrame(sendFromHost)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_.Reset();
    ASSERT_TRUE(StartReceiving());
    const int connection = host_.Connections();
    ASSERT_TRUE(FeedTwoLines());
    ASSERT_TRUE(host_.SendRaw(c.bytes));
    EXPECT_EQ(run_.WaitExit(), 0);
    EXPECT_EQ(ReadFile("data.nc"), kTwoLinesStored);
    EXPECT_TRUE(EndsOf(connection).empty());  // the link was gone before the end
  }
}

// Messages a host may post, however odd, do not disturb a receive.
TEST_F(FaultTest, OddPostsLeaveTheReceiveRunning) {
  ASSERT_TRUE(StartReceiving());
  ASSERT_TRUE(FeedTwoLines());
  std::string junk;
  for (uint16_t msg : {0x0012 /* WM_QUIT */, 0x0002 /* WM_DESTROY */, 0x0010 /* WM_CLOSE */, 0x7FFF}) {
    junk += testhost::EncodeFrame(Post(msg, 0xFFFF, 0xFFFFFFFF));
  }
  for (int i = 0; i < 1000; ++i)
    junk += testhost::EncodeFrame(Post(0x0102, 'a'));  // more than the queue holds
  ASSERT_TRUE(host_.SendRaw(junk));
  machine_.Send("\r\nN30 M30\r\n");
  ASSERT_TRUE(Eventually([&] { return Echoed() == std::string(kTwoLinesEcho) + "N30 M30"; }));
  ASSERT_TRUE(run_.Signal(SIGTERM));
  const Frame end = FinishRun();
  EXPECT_EQ(end.wParam, 1);
  EXPECT_EQ(end.lParam, 3u);
  EXPECT_EQ(ReadFile("data.nc"), std::string(kTwoLinesStored) + "N30 M30\r\n");
}

// Half a frame and then silence: the program takes lines and waits without
// spinning; a stop signal ends it, although the host answers nothing more.
TEST_F(FaultTest, HalfAFrameThenSilence) {
  ASSERT_TRUE(StartReceiving());
  for (uint16_t msg : {testhost::kHmTransferEnd, testhost::kHmGetText, testhost::kHmPutLine})
    host_.HoldReplies(msg);
  host_.HoldBoxes(true);
  ASSERT_TRUE(host_.SendRaw(testhost::EncodeFrame(Post(0x0102, 'a')).substr(0, 10)));
  ASSERT_TRUE(FeedTwoLines());
  EXPECT_LT(CpuWhileIdle(), kIdleCpuSeconds);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_.Signal(SIGTERM));
  const double seconds = EndsCleanly(stopped);
  std::printf("[ measured ] ended %.3f s after SIGTERM\n", seconds);
  EXPECT_GE(seconds, 0);
  EXPECT_EQ(ReadFile("data.nc"), kTwoLinesStored);
}

// A host that never answers: the program waits for its first answer without
// spinning, and a stop signal still ends the run through the abort path.
TEST_F(FaultTest, HostThatNeverAnswers) {
  for (uint16_t msg : {testhost::kHmHello, testhost::kHmTransferStart, testhost::kHmTransferEnd,
                       testhost::kHmGetText, testhost::kHmPutLine}) {
    host_.HoldReplies(msg);
  }
  host_.HoldBoxes(true);
  ASSERT_TRUE(SettingsRecord().Write(Path("r.set")));
  ASSERT_TRUE(StartProgram("1", "r.set", "data.nc"));
  ASSERT_TRUE(host_.WaitForFrame(testhost::kSend, testhost::kHmHello));
  EXPECT_LT(CpuWhileIdle(), kIdleCpuSeconds);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_.Signal(SIGTERM));
  const Frame end = FinishRun();  // sent, though nobody waited for the answer
  std::printf("[ measured ] ended %.3f s after SIGTERM\n", SecondsSince(stopped));
  EXPECT_EQ(end.wParam, 1);
  EXPECT_EQ(ReadFile("data.nc"), "");
}

// --- Endpoints the program must refuse: it runs no transfer and ends.

class RefusedEndpoint : public TransferTest {
 protected:
  // Runs a receive; true when the program ended without taking the host as a window.
  bool Refused() {
    if (!SettingsRecord().Write(Path("r.set"))) return false;
    std::vector<std::string> args = {"1", kHostArg, "r.set", "data.nc"};
    if (!run_.Start(args, Environment(), base_) || run_.WaitExit() != 0) return false;
    struct stat info {};
    return host_.Connections() == 0 && stat(Path("data.nc").c_str(), &info) != 0;
  }
};

// Each refusal is also named on the program's standard error.
TEST_F(RefusedEndpoint, NoHostListening) {
  host_.Stop();
  EXPECT_TRUE(Refused());
  EXPECT_EQ(run_.Stderr(),
            "varnolix: connect " + runDir_ + "/wnd-1A2B.sock: No such file or directory (ENOENT)\n");
}

TEST_F(RefusedEndpoint, DirectoryOthersCanEnter) {
  for (mode_t mode : {0710, 0701, 0755}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(runDir_.c_str(), mode), 0);
    EXPECT_TRUE(Refused());
    EXPECT_EQ(run_.Stderr(), "varnolix: runtime folder " + runDir_ + ": others may enter it\n");
  }
  // Its own directory again: the same host is a window.
  ASSERT_EQ(chmod(runDir_.c_str(), 0700), 0);
  ASSERT_TRUE(SettingsRecord().Write(Path("r.set")));
  ASSERT_TRUE(StartProgram("1", "r.set", "data.nc"));
  ASSERT_TRUE(WaitForPrint("Receiving lines until"));
  ASSERT_TRUE(run_.Signal(SIGTERM));
  EXPECT_EQ(FinishRun().wParam, 1);
}

// A user other than the one running the tests.
const uid_t kOtherUid = geteuid() == 65534 ? 65533 : 65534;

TEST_F(RefusedEndpoint, DirectoryOfAnotherUser) {
  if (chown(runDir_.c_str(), kOtherUid, kOtherUid) != 0) GTEST_SKIP() << "cannot give a directory away here";
  EXPECT_TRUE(Refused());
  EXPECT_EQ(run_.Stderr(), "varnolix: runtime folder " + runDir_ + ": owned by another user\n");
}

// A host socket served by another user (SO_PEERCRED names the listener).
TEST_F(RefusedEndpoint, HostOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  const std::string path = host_.SocketPath();
  host_.Stop();
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t listener = fork();
  if (listener == 0) {
    // The listener's credentials at listen() are what the program sees.
    if (setresgid(kOtherUid, kOtherUid, kOtherUid) == 0 && setresuid(kOtherUid, kOtherUid, kOtherUid) == 0 &&
        listen(fd, 4) == 0) {
      [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
      pause();
    }
    _exit(1);
  }
  ASSERT_GT(listener, 0);
  char byte = 0;
  const bool listening = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  close(ready[1]);
  close(fd);
  if (listening) {
    EXPECT_TRUE(Refused());
    EXPECT_EQ(run_.Stderr(), "varnolix: connect " + path + ": the host runs as another user\n");
  }
  kill(listener, SIGKILL);
  waitpid(listener, nullptr, 0);
  unlink(path.c_str());
  ASSERT_TRUE(listening);
}

}  // namespace
}  // namespace systest
