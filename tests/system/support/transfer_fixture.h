// The common ground of the end-to-end tests: a folder of the test's own, a
// test host on a real Unix socket, a scripted machine on a real
// pseudo-terminal (COM1) and the built program run between them.
//
//   TEST_F(TransferTest, Something) {
//     systest::SettingsRecord settings;
//     ASSERT_TRUE(settings.Write(Path("mill.set")));
//     WriteFile("part.nc", "G1X10\n");
//     ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
//     const testhost::Frame end = FinishRun();
//     ...
//   }
//
// The host answers the message texts the program asks for with the texts
// below, so a test can wait for a print such as kTextWaitXon to know where the
// program is.
#pragma once
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/system/support/machine.h"
#include "tests/system/support/program.h"
#include "tests/system/support/settings_record.h"
#include "tests/system/support/test_host.h"

namespace systest {

constexpr uint16_t kHostHandle = 0x1A2B;
constexpr const char* kHostArg = "1A2B";

constexpr const char* kTextAbortCaption = "Transfer";                        // 12
constexpr const char* kTextAbortQuestion = "Abort the transfer?";            // 13
constexpr const char* kTextNoSettings = "Cannot open the settings file ";    // 14
constexpr const char* kTextWaitXon = "[waiting for XON]";                    // 1164
constexpr const char* kTextPressKey = "Press any key.";                      // 1168
constexpr const char* kTextIdle = "Nothing received for too long.";          // 1169
constexpr const char* kTextHeld = "Line held ";                              // 1170
constexpr const char* kTextWaitOpening = "[waiting for the opening frame]";  // 1171
constexpr const char* kTextOpeningDone = "[opening frame taken]";            // 1172
constexpr const char* kTextNoPort = "Cannot open the port ";                 // 1175

constexpr int16_t kIdOk = 1;
constexpr int16_t kIdCancel = 2;

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[] = "/tmp/vx-system-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    runDir_ = base_ + "/run";
    ASSERT_TRUE(host_.Start(runDir_, kHostHandle));
    ASSERT_TRUE(machine_.Open());
    run_.CaptureStderr(Path("varnolix.err"));
    const std::pair<uint16_t, const char*> texts[] = {
        {12, kTextAbortCaption},  {13, kTextAbortQuestion}, {14, kTextNoSettings}, {1164, kTextWaitXon},
        {1168, kTextPressKey},    {1169, kTextIdle},        {1170, kTextHeld},     {1171, kTextWaitOpening},
        {1172, kTextOpeningDone}, {1175, kTextNoPort}};
    for (const auto& [number, text] : texts) host_.SetText(number, text);
  }

  void TearDown() override {
    run_.Kill();
    host_.Stop();
    machine_.Close();
    std::filesystem::remove_all(base_);
  }

  std::string Path(const std::string& name) const { return base_ + "/" + name; }

  void WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream file(Path(name), std::ios::binary);
    file << content;
  }

  std::string ReadFile(const std::string& name) const {
    std::ifstream file(Path(name), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  // The environment of a run: the host's runtime folder and COM1 on the machine.
  std::vector<std::string> Environment() const {
    return {"VARNOLIX_RUNTIME_DIR=" + runDir_, "VARNOLIX_COM1=" + machine_.SlavePath()};
  }

  // Starts `varnolix CMD 1A2B SETTINGS [DATA]` in the test's folder.
  bool StartProgram(const std::string& command, const std::string& settingsName,
                    const std::string& dataName = "", const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> args = {command, kHostArg, settingsName};
    if (!dataName.empty()) args.push_back(dataName);
    std::vector<std::string> env = Environment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const int connections = host_.Connections();
    return run_.Start(args, env, base_) && host_.WaitForConnections(connections + 1);
  }

  // Waits for the run to end with exit code 0 and returns its HM_TRANSFER_END
  // (kind 0 when none came).
  testhost::Frame FinishRun() {
    const int connection = host_.Connections();
    Eventually([&] { return !EndsOf(connection).empty(); });
    EXPECT_EQ(run_.WaitExit(), 0);
    const std::vector<testhost::Frame> ends = EndsOf(connection);
    EXPECT_EQ(ends.size(), 1u);
    return ends.empty() ? testhost::Frame{} : ends.front();
  }

  // What the machine received in this run, once at least count bytes have
  // come and the line has been quiet for a moment (the last bytes of a run
  // reach the machine a little after the run has ended).
  std::string MachineReceived(size_t count = 0) {
    machine_.WaitForBytes(count);
    machine_.WaitQuiet();
    return machine_.Received();
  }

  // The HM_TRANSFER_END frames of one program run.
  std::vector<testhost::Frame> EndsOf(int connection) const {
    std::vector<testhost::Frame> ends;
    for (const testhost::Frame& f : host_.FramesOf(testhost::kHmTransferEnd, testhost::kSend)) {
      if (f.connection == connection) ends.push_back(f);
    }
    return ends;
  }

  // What the current run printed (PRINT frames of the latest connection).
  std::string Printed() const {
    std::string text;
    const int connection = host_.Connections();
    for (const testhost::Frame& f : host_.Frames()) {
      if (f.kind == testhost::kPrint && f.connection == connection) text += f.payload;
    }
    return text;
  }

  // Polls done every 5 ms until it holds; false after timeoutMs.
  static bool Eventually(const std::function<bool()>& done, int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
      if (done()) return true;
      struct timespec pause = {0, 5000000};
      nanosleep(&pause, nullptr);
    }
    return done();
  }

  bool WaitForPrint(const std::string& text, int timeoutMs = 20000) const {
    return Eventually([&] { return Printed().find(text) != std::string::npos; }, timeoutMs);
  }

  // The messages the current run sent and waited for, in order, without the
  // text requests (they come wherever a report needs a text).
  std::vector<uint16_t> SendOrder() const {
    std::vector<uint16_t> order;
    const int connection = host_.Connections();
    for (const testhost::Frame& f : host_.Frames()) {
      if (f.kind == testhost::kSend && f.msg != testhost::kHmGetText && f.connection == connection) {
        order.push_back(f.msg);
      }
    }
    return order;
  }

  size_t CountKind(uint8_t kind) const {
    size_t n = 0;
    for (const testhost::Frame& f : host_.Frames()) n += f.kind == kind ? 1 : 0;
    return n;
  }

  // Answers every beep (the program then waits for a key) with a key press.
  void KeyOnBeep() {
    host_.OnFrame([this](const testhost::Frame& f) {
      if (f.kind == testhost::kBeep) host_.PostChar('k', 0x25);
    });
  }

  std::string base_;
  std::string runDir_;
  testhost::TestHost host_;
  Machine machine_;
  ProgramRun run_;
};

}  // namespace systest
