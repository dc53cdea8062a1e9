// Line rates by number: standard and odd rates set on a pseudo-terminal read
// back as set, through either side; a descriptor that is no terminal refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "posix/line_rate.h"
#include "posix/pty.h"

namespace {

TEST(LineRate, RatesByNumberReadBackThroughEitherSide) {
  posix::PtyPair pty;
  std::string why;
  ASSERT_TRUE(posix::OpenPtyPair(&pty, true, &why)) << why;
  for (uint32_t rate : {110u, 9600u, 31250u, 57600u, 62500u}) {
    ASSERT_TRUE(posix::SetLineRate(pty.slave, rate)) << rate;
    EXPECT_EQ(posix::ReadLineRate(pty.slave), rate);
    EXPECT_EQ(posix::ReadLineRate(pty.master), rate);
  }
  ASSERT_TRUE(posix::SetLineRate(pty.master, 4800));
  EXPECT_EQ(posix::ReadLineRate(pty.slave), 4800u);
  close(pty.master);
  close(pty.slave);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(posix::SetLineRate(fds[0], 9600));
  EXPECT_EQ(posix::ReadLineRate(fds[0]), 0u);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
