// termios2 reads and the raw mode of the scripted machine's line.
#include "tests/system/support/line_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace systest {

// Reads and changes a terminal's line settings through the termios2 ioctls, so the output rate
// comes back as a plain number. Each function returns false when its ioctl fails. MakeLineRaw
// reads the current settings first and changes only the listed flags before writing them back.
bool ReadLineSettings(int fd, LineSettings* settings) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  settings->rate = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: settings->dataBits = 5; break;
    case CS6: settings->dataBits = 6; break;
    case CS7: settings->dataBits = 7; break;
    default: settings->dataBits = 8; break;
  }
  settings->parity = (t.c_cflag & PARENB) != 0;
  settings->oddParity = (t.c_cflag & PARODD) != 0;
  settings->twoStopBits = (t.c_cflag & CSTOPB) != 0;
  return true;
}

bool MakeLineRaw(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // PARENB is cleared along with the size, so the raw line carries 8 data bits with no parity.
  t.c_cflag &= ~(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // With VMIN 1 and VTIME 0, a read blocks until at least one byte arrives and uses no timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool FlushLine(int fd) { return ioctl(fd, TCFLSH, TCIOFLUSH) == 0; }

}  // namespace systest
