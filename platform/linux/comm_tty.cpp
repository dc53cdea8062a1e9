// The comm layer's operations on a terminal device: the system calls
// themselves (see comm_transport.h).
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux/comm_transport.h"

namespace {

ssize_t TtyRead(CommLink& link, uint8_t* buffer, size_t size) { return read(link.fd, buffer, size); }
ssize_t TtyWrite(CommLink& link, const uint8_t* buffer, size_t size) { return write(link.fd, buffer, size); }
int TtyGetModemLines(CommLink& link, int* bits) { return ioctl(link.fd, TIOCMGET, bits); }
int TtySetModemLine(CommLink& link, int bit, bool on) {
  return ioctl(link.fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}
int TtyInputFlow(CommLink& link, bool stop) { return tcflow(link.fd, stop ? TCIOFF : TCION); }
int TtyOutQueue(CommLink& link, int* bytes) { return ioctl(link.fd, TIOCOUTQ, bytes); }

void TtyClose(CommLink& link) {
  ioctl(link.fd, TIOCNXCL);  // the flag outlives our fd on a shared tty
  close(link.fd);
  link.fd = -1;
}

}  // namespace

const CommTransportOps kTtyTransport = {TtyRead,      TtyWrite,    TtyGetModemLines, TtySetModemLine,
                                        TtyInputFlow, TtyOutQueue, TtyClose};
