// posix_openpt, grantpt, unlockpt and the slave opened by its name; the raw
// mode is cfmakeraw without the kernel's flow control.
#include "posix/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace posix {

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Both descriptors closed; errno as the failure left it, for the message.
bool Fail(PtyPair* pair, std::string* why, const std::string& what) {
  *why = Errno(what);
  for (int* fd : {&pair->master, &pair->slave}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  return false;
}

}  // namespace

bool OpenPtyPair(PtyPair* pair, bool nonBlockingMaster, std::string* why) {
  *pair = PtyPair{};
  pair->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair->master < 0) return Fail(pair, why, "posix_openpt");
  char name[128];
  if (grantpt(pair->master) != 0 || unlockpt(pair->master) != 0 ||
      ptsname_r(pair->master, name, sizeof name) != 0) {
    return Fail(pair, why, "pseudo-terminal");
  }
  pair->slavePath = name;
  pair->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair->slave < 0) return Fail(pair, why, name);
  struct termios t {};
  if (tcgetattr(pair->slave, &t) != 0) return Fail(pair, why, "tcgetattr");
  cfmakeraw(&t);
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  if (tcsetattr(pair->slave, TCSANOW, &t) != 0) return Fail(pair, why, "tcsetattr");
  if (nonBlockingMaster && fcntl(pair->master, F_SETFL, fcntl(pair->master, F_GETFL) | O_NONBLOCK) != 0) {
    return Fail(pair, why, "fcntl");
  }
  return true;
}

}  // namespace posix
