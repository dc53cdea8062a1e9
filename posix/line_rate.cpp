// Rates by number through termios2: BOTHER in the speed bits says "take the
// rate from c_ospeed". Clearing the input speed bits makes input follow output.
#include "posix/line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace posix {

bool SetLineRate(int fd, uint32_t bitsPerSecond) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER;
  t.c_ospeed = bitsPerSecond;
  t.c_ispeed = bitsPerSecond;
  return ioctl(fd, TCSETS2, &t) == 0;
}

uint32_t ReadLineRate(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace posix
