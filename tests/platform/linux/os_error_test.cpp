// The OS error line: its wording, one line per cause, and a reader that has
// gone. What the built program says in each failure is in the system tests.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/linux/os_error.h"

namespace {

// The names must be the C library's own, or a person searching for one finds nothing.
TEST(OsError, ErrnoNamesAreTheCLibrarys) {
  int named = 0;
  for (int error = 1; error < 200; ++error) {
    const char* name = ErrnoName(error);
    if (name == nullptr) continue;
    ++named;
    SCOPED_TRACE(error);
    // 11 is EAGAIN to the C library; flock, which reports it here, calls it EWOULDBLOCK.
    EXPECT_STREQ(name, error == EWOULDBLOCK ? "EWOULDBLOCK" : strerrorname_np(error));
  }
  EXPECT_GE(named, 40);
  EXPECT_EQ(ErrnoName(0), nullptr);
  EXPECT_EQ(ErrnoName(9999), nullptr);
}

class OsErrorLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    OsErrorReset(fds[1]);
  }
  void TearDown() override {
    OsErrorReset();
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  std::string Written() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text;
  }
  int fds[2] = {-1, -1};
};

TEST_F(OsErrorLines, OneLinePerCauseInReadableWords) {
  errno = EINTR;
  ReportOsError("open", "/dev/ttyUSB0", EACCES);
  ReportOsError("open", "/dev/ttyUSB0", EACCES);  // a retry says nothing new
  EXPECT_EQ(errno, EINTR);
  ReportOsError("open", "/dev/ttyUSB1", EACCES);
  ReportOsError("flock", "/dev/ttyUSB0", EWOULDBLOCK, "held by another program");
  ReportOsError("read", "/dev/ttyUSB0", 0, "the device hung up");
  ReportOsError("connect", "", 9999);
  ReportOsError("open", "a\nb\x1b[2J", ENOENT);  // a name cannot break the line or reach a terminal
  EXPECT_EQ(Written(),
            "varnolix: open /dev/ttyUSB0: Permission denied (EACCES)\n"
            "varnolix: open /dev/ttyUSB1: Permission denied (EACCES)\n"
            "varnolix: flock /dev/ttyUSB0: held by another program (EWOULDBLOCK)\n"
            "varnolix: read /dev/ttyUSB0: the device hung up\n"
            "varnolix: connect: Unknown error 9999 (errno 9999)\n"
            "varnolix: open a?b?[2J: No such file or directory (ENOENT)\n");
  // A run that fails in ever new ways stops telling after a while.
  for (int i = 0; i < 100; ++i) ReportOsError("write", std::to_string(i).c_str(), EIO);
  const std::string more = Written();
  EXPECT_EQ(std::count(more.begin(), more.end(), '\n'), 32 - 6);
}

// A host that has closed its end of the pipe must not kill the program.
TEST_F(OsErrorLines, ReaderThatHasGoneIsNoSignal) {
  close(fds[0]);
  fds[0] = -1;
  ReportOsError("open", "/dev/ttyS0", ENOENT);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
