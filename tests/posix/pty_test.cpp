// The pseudo-terminal pair: a raw line that passes every byte unchanged both
// ways (no echo, no CR/LF translation, no XON/XOFF of the kernel's, all 8
// bits), descriptors that no child program inherits, a master that waits or
// not as asked, and the slave's path naming the slave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "posix/pty.h"

namespace {

// Everything that arrives on fd within a short wait after the first byte.
std::string ReadWaiting(int fd) {
  std::string got;
  struct pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, 200) == 1 && (p.revents & POLLIN)) {
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

TEST(PtyPair, PassesEveryByteUnchangedBothWays) {
  posix::PtyPair pty;
  std::string why;
  ASSERT_TRUE(posix::OpenPtyPair(&pty, true, &why)) << why;
  // CR, LF, XON, XOFF, Ctrl-C, a byte with bit 7 and the line discipline's own marks.
  const std::string bytes("G1\r\n\x11\x13\x03\x93\xff\x7f\x04", 11);
  ASSERT_EQ(write(pty.master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  EXPECT_EQ(ReadWaiting(pty.slave), bytes);
  EXPECT_EQ(ReadWaiting(pty.master), "") << "echoed";
  ASSERT_EQ(write(pty.slave, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  EXPECT_EQ(ReadWaiting(pty.master), bytes);
  close(pty.master);
  close(pty.slave);
}

TEST(PtyPair, DescriptorsCloseOnExecAndTheMasterWaitsOnlyWhenAsked) {
  for (bool nonBlocking : {true, false}) {
    posix::PtyPair pty;
    std::string why;
    ASSERT_TRUE(posix::OpenPtyPair(&pty, nonBlocking, &why)) << why;
    EXPECT_TRUE(fcntl(pty.master, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(pty.slave, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ((fcntl(pty.master, F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
    EXPECT_EQ(fcntl(pty.slave, F_GETFL) & O_NONBLOCK, 0);
    struct stat byPath {
    }, bySlave{};
    ASSERT_EQ(stat(pty.slavePath.c_str(), &byPath), 0) << pty.slavePath;
    ASSERT_EQ(fstat(pty.slave, &bySlave), 0);
    EXPECT_EQ(byPath.st_rdev, bySlave.st_rdev);
    close(pty.master);
    close(pty.slave);
  }
}

}  // namespace
