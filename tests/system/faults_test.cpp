// The built program under faults from outside, each in the middle of a
// transfer on a real pseudo-terminal: the host going away, stop signals, the
// device vanishing and a full disk. In every case what was received so far is
// in the data file, the program ends by itself with exit code 0, and it does
// not spin while it waits.
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include "tests/system/fault_fixture.h"

namespace systest {
namespace {

using testhost::Frame;

TEST_F(FaultTest, HostDyingMidReceiveLeavesThePartialLineStored) {
  ASSERT_TRUE(StartReceiving());
  ASSERT_TRUE(FeedTwoLines());
  const auto died = std::chrono::steady_clock::now();
  host_.Stop();  // its socket closes as it does when the host process dies
  const double seconds = EndsCleanly(died);
  std::printf("[ measured ] the program ended %.3f s after its host died\n", seconds);
  EXPECT_GE(seconds, 0);
  EXPECT_EQ(ReadFile("data.nc"), kTwoLinesStored);
  EXPECT_EQ(run_.Stderr(), "varnolix: recv " + runDir_ + "/wnd-1A2B.sock: the host closed the link\n");
}

// A stop signal ends a send through its abort path: the line stops, the host
// hears that the transfer was aborted, and every code on the line was counted.
// (Receives stopped by signals are in the frame tests, SIGHUP below.)
TEST_F(FaultTest, StopSignalsMidSendAbortIt) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    machine_.Reset();
    ASSERT_TRUE(StartSending());
    ASSERT_TRUE(run_.Signal(signal));
    const Frame end = FinishRun();
    machine_.WaitForBytes(end.lParam > 0 ? end.lParam - 1 : 0,
                          2000);  // the last codes may still be on their way
    const std::string onLine = machine_.Received();
    EXPECT_LT(onLine.size(), program_.size());
    EXPECT_EQ(onLine, program_.substr(0, onLine.size()));
    EXPECT_EQ(end.wParam, 1);
    // Counted when handed to the transmitter: at most the code the abort caught is not on the line.
    EXPECT_GE(end.lParam, onLine.size());
    EXPECT_LE(end.lParam, onLine.size() + 1);
  }
}

TEST_F(FaultTest, HangupMidReceiveKeepsWhatCame) {
  ASSERT_TRUE(StartReceiving());
  ASSERT_TRUE(FeedTwoLines());
  ASSERT_TRUE(run_.Signal(SIGHUP));
  const Frame end = FinishRun();
  EXPECT_EQ(end.wParam, 1);
  EXPECT_EQ(end.lParam, 2u);
  EXPECT_EQ(ReadFile("data.nc"), kTwoLinesStored);
}

// The report of a device that has gone, naming it and the cause; empty when
// the run printed none.
std::string GoneReport(const std::string& printed) {
  const size_t at = printed.find("\n## COM1 (");
  if (at == std::string::npos) return "";
  return printed.substr(at, printed.find('\n', at + 1) + 1 - at);
}

// The pty master closed in the middle of a receive, as an unplugged adapter
// (the kernel reports a hang-up): the receive ends at once through its abort
// path, the host is told which device went and why, and the data is stored.
TEST_F(FaultTest, DeviceVanishingMidReceiveAbortsItAndKeepsTheData) {
  ASSERT_TRUE(StartReceiving());
  ASSERT_TRUE(FeedTwoLines());
  const auto unplugged = std::chrono::steady_clock::now();
  machine_.Close();
  const Frame end = FinishRun();
  std::printf("[ measured ] ended %.3f s after the device vanished\n", SecondsSince(unplugged));
  const std::string printed = Printed();
  EXPECT_EQ(GoneReport(printed), "\n## COM1 (" + machine_.SlavePath() + ") is gone: read: hung up\n");
  EXPECT_EQ(run_.Stderr(), "varnolix: read " + machine_.SlavePath() + ": the device hung up\n");
  EXPECT_EQ(printed.find("DSR Timeout"), std::string::npos);
  EXPECT_EQ(CountKind(testhost::kBeep), 0u) << "nothing waits for a key";
  EXPECT_EQ(end.wParam, 1);
  EXPECT_EQ(end.lParam, 2u);
  EXPECT_EQ(ReadFile("data.nc"), kTwoLinesStored);
}

// A send whose device vanishes ends at once through its abort path with the
// same report, instead of naming lost modem lines and waiting out the
// transmit timeout and the user's answer.
TEST_F(FaultTest, DeviceVanishingMidSendAbortsItAtOnce) {
  SettingsRecord settings;
  settings.fields.txTimeout = 60 * 18;  // ticks
  host_.SetBoxAnswer(kIdAbort);         // the old way out, after the timeout
  ASSERT_TRUE(StartSending(settings));
  const auto unplugged = std::chrono::steady_clock::now();
  machine_.Close();
  const Frame end = FinishRun();
  const double seconds = SecondsSince(unplugged);
  std::printf("[ measured ] ended %.3f s after the device vanished (transmit timeout 60 s)\n", seconds);
  EXPECT_LT(seconds, 30);
  // The line's end may be seen by the line poll's read or by the next code's write.
  const std::string report = GoneReport(Printed());
  const std::string gone = "\n## COM1 (" + machine_.SlavePath() + ") is gone: ";
  EXPECT_TRUE(report == gone + "read: hung up\n" || report == gone + "write: Input/output error\n") << report;
  EXPECT_EQ(Printed().find("[WaitCTS]"), std::string::npos);
  EXPECT_TRUE(BoxesWith("Time out happens in TransmitCommChar()").empty());
  EXPECT_EQ(end.wParam, 1);
}

// A machine, or an adapter after a scheduling delay, that hands over far more
// at once than the receive queue holds (32,000 characters): the kernel keeps
// what the queue has no room for until the program takes it, so every line
// reaches the file.
TEST_F(FaultTest, BurstLargerThanTheReceiveQueueArrivesWhole) {
  const std::string stream = NumberedProgram(4000, "\r\n");
  ASSERT_GT(stream.size(), 100000u);
  SettingsRecord settings;
  SettingsRecord::Text(settings.fields.rxEndString, "%");
  KeyOnBeep();  // a line error report would wait for a key
  ASSERT_TRUE(StartReceiving(settings));
  machine_.Send(stream);  // as much at once as the pseudo-terminal takes
  const Frame end = FinishRun();
  EXPECT_EQ(Printed().find("\n##"), std::string::npos) << Printed().substr(Printed().rfind("\n##"));
  EXPECT_EQ(end.wParam, 0);
  EXPECT_EQ(end.lParam, 4001u);
  EXPECT_TRUE(ReadFile("data.nc") == stream)
      << "stored " << ReadFile("data.nc").size() << " of " << stream.size();
}

// Disk full while receiving, as a file-size limit: the warning once (the
// program stands still without spinning while the user has not closed it,
// although the machine has sent more), the reception runs to its end string
// and is reported as failed, and the file holds exactly the bytes that
// reached the disk.
TEST_F(FaultTest, FileSizeLimitWhileReceiving) {
  constexpr rlim_t kLimit = 40000;  // more than one window of the file store
  const std::string stream = NumberedProgram(3000, "\r\n");
  ASSERT_GT(stream.size(), 2 * kLimit);
  SettingsRecord settings;
  SettingsRecord::Text(settings.fields.rxEndString, "%");
  ASSERT_TRUE(StartReceiving(settings));
  ASSERT_TRUE(LimitFileSize(kLimit));
  host_.HoldBoxes(true);
  bool fed = false;
  std::thread machine([&] { fed = FeedPaced(stream); });
  ASSERT_TRUE(Eventually([&] { return !BoxesWith("## DISK FULL!").empty(); }));
  EXPECT_LT(CpuWhileIdle(), kIdleCpuSeconds);
  EXPECT_TRUE(host_.AnswerHeld({1, false, ""}));
  machine.join();
  ASSERT_TRUE(fed);
  const Frame end = FinishRun();
  EXPECT_EQ(BoxesWith("## DISK FULL!").size(), 1u);
  EXPECT_EQ(end.wParam, 1);
  EXPECT_EQ(end.lParam, 3001u);  // every line was counted, stored or not
  const std::string stored = ReadFile("data.nc");
  EXPECT_EQ(stored.size(), kLimit);
  EXPECT_TRUE(stored == stream.substr(0, stored.size())) << "the file is not what the machine sent";
}

// The same on a filesystem that fills up (a tmpfs of 64 KiB): the file ends
// where the disk did, and is not stretched with zero bytes to the length the
// reception would have had.
TEST_F(FaultTest, FilesystemFillingUpWhileReceiving) {
  const std::string dir = Path("small");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{dir};
  const std::string stream = NumberedProgram(6000, "\r\n");
  SettingsRecord settings;
  SettingsRecord::Text(settings.fields.rxEndString, "%");
  ASSERT_TRUE(settings.Write(Path("r.set")));
  ASSERT_TRUE(StartProgram("1", "r.set", "small/data.nc"));
  ASSERT_TRUE(WaitForPrint("Receiving lines until"));
  ASSERT_TRUE(FeedPaced(stream));
  const Frame end = FinishRun();
  EXPECT_EQ(BoxesWith("## DISK FULL!").size(), 1u);
  EXPECT_EQ(run_.Stderr(), "varnolix: write small/data.nc: No space left on device (ENOSPC)\n");
  EXPECT_EQ(end.wParam, 1);
  EXPECT_EQ(end.lParam, 6001u);
  const std::string stored = ReadFile("small/data.nc");
  EXPECT_GT(stored.size(), 0u);
  EXPECT_LE(stored.size(), 64u * 1024);
  EXPECT_EQ(stored.find('\0'), std::string::npos)
      << "zero bytes at " << stored.find('\0') << " of " << stored.size();
  EXPECT_TRUE(stored == stream.substr(0, stored.size())) << "the file is not what the machine sent";
}

}  // namespace
}  // namespace systest
