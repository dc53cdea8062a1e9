// What the fault tests add to the end-to-end fixture: a receive or a send
// started and caught in the middle, the program's CPU time from the kernel's
// accounting, a file-size limit for the running program, a feed that never
// gets ahead of the program by more than its receive queue holds, and the
// time a run takes to end once the test has pulled the rug.
//
// The only times a test judges are "it ended before a generous deadline";
// the measured times are printed for the reader.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/system/support/transfer_fixture.h"

namespace systest {

constexpr int16_t kIdAbort = 3;

// A spinning program burns all of a wait; a blocking one a few milliseconds.
// Tests wait kIdleWaitMs and allow kIdleCpuSeconds, far from both.
constexpr int kIdleWaitMs = 2000;
constexpr double kIdleCpuSeconds = 0.5;

// One full line and one half line as the machine sends them, how the program
// echoes them, and what the data file must hold once the transfer has ended.
constexpr const char* kTwoLines = "N10 G01 X1.5\r\nN20 G02 Y2";
constexpr const char* kTwoLinesEcho = "N10 G01 X1.5N20 G02 Y2";
constexpr const char* kTwoLinesStored = "N10 G01 X1.5\r\nN20 G02 Y2\r\n";

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Polls until done() holds; false when it did not within timeoutMs.
inline bool Eventually(const std::function<bool()>& done, int timeoutMs = 20000) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (SecondsSince(start) * 1000 > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A part program of numbered lines with the given line end, closed by "%".
inline std::string NumberedProgram(int lines, const char* lineEnd) {
  std::string text;
  char line[64];
  for (int n = 1; n <= lines; ++n) {
    std::snprintf(line, sizeof line, "N%05d G01 X%d.5 Y-%d.25%s", n, n, n, lineEnd);
    text += line;
  }
  return text + "%" + lineEnd;
}

class FaultTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // Echoed characters are counted as they come, without copying the frames.
    host_.OnFrame([this](const testhost::Frame& f) {
      if (f.kind == testhost::kPrint && f.msg == testhost::kHmPrintAttr && f.wParam == 0xF0) echoes_ += 1;
    });
  }

  // Starts a receive into data.nc and waits until it takes lines.
  bool StartReceiving(const SettingsRecord& settings = SettingsRecord()) {
    return settings.Write(Path("r.set")) && StartProgram("1", "r.set", "data.nc") &&
           WaitForPrint("Receiving lines until");
  }

  // Starts a send of a long part program and waits until the line is busy.
  bool StartSending(const SettingsRecord& settings = SettingsRecord()) {
    program_ = NumberedProgram(20000, "\n");
    WriteFile("send.nc", program_);
    return settings.Write(Path("s.set")) && StartProgram("0", "s.set", "send.nc") &&
           machine_.WaitForBytes(200);
  }

  // The received characters the current run has echoed (HM_PRINT_ATTR, attribute 0xF0).
  std::string Echoed() const {
    std::string text;
    const int connection = host_.Connections();
    for (const testhost::Frame& f : host_.FramesOf(testhost::kHmPrintAttr, testhost::kPrint)) {
      if (f.wParam == 0xF0 && f.connection == connection) text += f.payload;
    }
    return text;
  }

  // The machine sends kTwoLines and the program has taken all of it.
  bool FeedTwoLines() {
    machine_.Send(kTwoLines);
    return Eventually([&] { return Echoed() == kTwoLinesEcho; });
  }

  // Sends bytes from the machine, never more than a few kilobytes ahead of the
  // characters the program has echoed: a machine that heeded the program's
  // XOFF would do no better on a line that, unlike a pseudo-terminal, does not
  // buffer what is in flight.
  bool FeedPaced(const std::string& bytes) {
    constexpr size_t kAhead = 4096;
    size_t fed = 0, shown = 0;  // shown: characters the program echoes (all but CR and LF)
    while (fed < bytes.size()) {
      const size_t n = std::min(bytes.size() - fed, size_t(512));
      machine_.Send(bytes.substr(fed, n));
      for (size_t i = fed; i < fed + n; ++i) shown += (bytes[i] != '\r' && bytes[i] != '\n') ? 1 : 0;
      fed += n;
      const size_t limit = shown > kAhead ? shown - kAhead : 0;
      if (!Eventually([&] { return echoes_.load() >= limit || !run_.Running(); }) || !run_.Running())
        return false;
    }
    return true;
  }

  // CPU seconds (user and system) the running program has used so far.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(run_.Pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);  // utime, stime
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
  }

  // CPU seconds the program uses while the test waits kIdleWaitMs; far more
  // than any bound when the program cannot be measured (it has gone).
  double CpuWhileIdle() const {
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWaitMs));
    const double after = CpuSeconds();
    if (before < 0 || after < 0) return 1e9;
    std::printf("[ measured ] %.3f CPU seconds in %d ms of waiting\n", after - before, kIdleWaitMs);
    return after - before;
  }

  // Limits the files the running program writes to bytes (RLIMIT_FSIZE).
  bool LimitFileSize(rlim_t bytes) const {
    const struct rlimit limit = {bytes, bytes};
    return prlimit(run_.Pid(), RLIMIT_FSIZE, &limit, nullptr) == 0;
  }

  // Seconds from `since` until the run ended by itself with exit code 0; -1
  // when it did not within the generous limit or ended otherwise.
  double EndsCleanly(std::chrono::steady_clock::time_point since) {
    if (run_.WaitExit() != 0) return -1;
    return SecondsSince(since);
  }

  std::vector<testhost::Frame> BoxesWith(const std::string& text) const {
    std::vector<testhost::Frame> boxes;
    for (const testhost::Frame& f : host_.Frames()) {
      if (f.kind == testhost::kBox && f.payload.find(text) != std::string::npos) boxes.push_back(f);
    }
    return boxes;
  }

  std::string program_;  // what StartSending sends
  std::atomic<size_t> echoes_{0};
};

}  // namespace systest
