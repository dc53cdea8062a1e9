// The pseudo-terminal: posix_openpt, grantpt, unlockpt; termios through the
// master (which sets the slave's), the rate through termios2; an inotify watch
// on the slave's device node for the other side's open.
#include "sim/port.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "sim/line_rate.h"

namespace sim {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool SetRaw(int fd, const LineFormat& line, std::string* why) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) {
    *why = Errno("tcgetattr");
    return false;
  }
  cfmakeraw(&t);
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= sizes[line.dataBits - 5] | CREAD | CLOCAL;
  if (line.parity != 'N') t.c_cflag |= PARENB | (line.parity == 'O' ? PARODD : 0);
  if (line.stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *why = Errno("tcsetattr");
    return false;
  }
  if (!SetRate(fd, line.baud)) {
    *why = Errno("line rate");
    return false;
  }
  return true;
}

}  // namespace

MachinePort::~MachinePort() { Close(); }

bool MachinePort::Open(const LineFormat& line, const std::string& link, std::string* why) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    *why = Errno("posix_openpt");
    return false;
  }
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    *why = Errno("pseudo-terminal");
    Close();
    return false;
  }
  slavePath_ = name;
  ownSlave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ownSlave_ < 0) {
    *why = Errno(name);
    Close();
    return false;
  }
  // A pseudo-terminal keeps 8 data bits and no parity whatever it is told;
  // the rate and the rest stay as set, so the other side reads them back.
  if (!SetRaw(master_, line, why)) {
    Close();
    return false;
  }
  int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0 || inotify_add_watch(watch_, name, IN_OPEN) < 0) {
    *why = Errno("inotify");
    Close();
    return false;
  }
  if (!link.empty()) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        *why = link + " exists and is not a symbolic link; not replaced";
        Close();
        return false;
      }
      unlink(link.c_str());
    }
    if (symlink(name, link.c_str()) != 0) {
      *why = Errno(link.c_str());
      Close();
      return false;
    }
    link_ = link;
  }
  return true;
}

bool MachinePort::CheckOpened() {
  if (watch_ < 0) return opened_;
  alignas(struct inotify_event) char buf[4096];
  bool seen = false;
  for (;;) {
    ssize_t n = read(watch_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(buf + at);
      if (ev->mask & IN_OPEN) seen = true;
      at += ssize_t(sizeof(struct inotify_event) + ev->len);
    }
  }
  if (seen && !opened_) {
    opened_ = true;
    close(ownSlave_);
    ownSlave_ = -1;
  }
  return opened_;
}

void MachinePort::Close() {
  if (!link_.empty()) {
    // Only our own link: another run may have put its own there meanwhile.
    char target[256];
    ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == slavePath_) unlink(link_.c_str());
    link_.clear();
  }
  if (watch_ >= 0) close(watch_);
  if (ownSlave_ >= 0) close(ownSlave_);
  if (master_ >= 0) close(master_);
  watch_ = ownSlave_ = master_ = -1;
}

}  // namespace sim
