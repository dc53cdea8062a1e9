// The pseudo-terminal: the pair from posix/pty.h with its line in raw mode;
// the character format through the master (which sets the slave's), the rate
// by number; an inotify watch on the slave's device node for the other side's
// open.
#include "sim/port.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "posix/line_rate.h"
#include "posix/pty.h"

namespace sim {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The character format and the rate, as a serial port is set.
bool SetFormat(int fd, const LineFormat& line, std::string* why) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) {
    *why = Errno("tcgetattr");
    return false;
  }
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= sizes[line.dataBits - 5] | CREAD | CLOCAL;
  if (line.parity != 'N') t.c_cflag |= PARENB | (line.parity == 'O' ? PARODD : 0);
  if (line.stopBits == 2) t.c_cflag |= CSTOPB;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *why = Errno("tcsetattr");
    return false;
  }
  if (!posix::SetLineRate(fd, line.baud)) {
    *why = Errno("line rate");
    return false;
  }
  return true;
}

}  // namespace

MachinePort::~MachinePort() { Close(); }

bool MachinePort::Open(const LineFormat& line, const std::string& link, std::string* why) {
  posix::PtyPair pty;
  if (!posix::OpenPtyPair(&pty, true, why)) return false;
  master_ = pty.master;
  ownSlave_ = pty.slave;
  slavePath_ = pty.slavePath;
  // A pseudo-terminal keeps 8 data bits and no parity whatever it is told;
  // the rate and the rest stay as set, so the other side reads them back.
  if (!SetFormat(master_, line, why)) {
    Close();
    return false;
  }
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0 || inotify_add_watch(watch_, slavePath_.c_str(), IN_OPEN) < 0) {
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
    if (symlink(slavePath_.c_str(), link.c_str()) != 0) {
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

bool MachinePort::Rearm(std::string* why) {
  if (ownSlave_ < 0) ownSlave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ownSlave_ < 0) {
    *why = Errno("reopen the line");
    return false;
  }
  // Our own open is on the watch too: drained, so only the other side's counts.
  alignas(struct inotify_event) char buf[4096];
  while (read(watch_, buf, sizeof buf) > 0) {
  }
  opened_ = false;
  return true;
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
