// The built program's start on Linux: its arguments, joined by single spaces,
// are the command line, and it always exits with 0.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/system/support/test_host.h"

extern char** environ;

namespace {
class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[] = "/tmp/vx-start-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    setenv("VARNOLIX_RUNTIME_DIR", (base_ + "/run").c_str(), 1);
  }
  void TearDown() override {
    host_.Stop();
    unsetenv("VARNOLIX_RUNTIME_DIR");
    std::filesystem::remove_all(base_);
  }
  // Starts the program in the test's folder; its process id.
  pid_t Start(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(VARNOLIX_BIN_DIR) + "/varnolix");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, base_.c_str());
    pid_t pid = -1;
    int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
  }
  static int ExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // True once the program has beeped (it then waits for a key).
  bool WaitForBeep() {
    for (int i = 0; i < 1000; ++i) {
      for (const testhost::Frame& f : host_.Frames()) {
        if (f.kind == testhost::kBeep) return true;
      }
      usleep(10'000);
    }
    return false;
  }

  std::string base_;
  testhost::TestHost host_;
};

TEST_F(ProgramStart, WithoutArgumentsOrHostItEndsAtOnce) {
  pid_t pid = Start({});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ExitCode(pid), 0);
  pid = Start({"1", "1A2B", "X.SET"});  // no host window listens at 1A2B
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ExitCode(pid), 0);
}

TEST_F(ProgramStart, ArgumentsAreJoinedIntoOneCommandLine) {
  ASSERT_TRUE(host_.Start(base_ + "/run", 0x1A2B));
  host_.SetText(14, "Cannot open ");
  host_.SetText(1168, "Press a key.");
  // "0 1A2B NO SUCH.SET": the settings file is NO, SUCH.SET is the data file.
  pid_t pid = Start({"0", "1A2B", "NO", "SUCH.SET"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForBeep());
  ASSERT_TRUE(host_.PostChar('k', 0x25));
  ASSERT_TRUE(host_.WaitForFrame(testhost::kSend, testhost::kHmTransferEnd));
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_EQ(host_.PrintedText(), "\nCannot open NO\nPress a key.");
  auto ends = host_.FramesOf(testhost::kHmTransferEnd);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].wParam, 1);
}
}  // namespace
