// The OS error line on standard error; see os_error.h.
#include "platform/linux/os_error.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace {

struct ErrnoEntry {
  int error;
  const char* name;
};

// The errors the layer's calls can meet: opening devices and files, terminal
// ioctls, locks, reads and writes, and the host link's socket.
constexpr ErrnoEntry kErrnoNames[] = {
    {EPERM, "EPERM"},
    {ENOENT, "ENOENT"},
    {EINTR, "EINTR"},
    {EIO, "EIO"},
    {ENXIO, "ENXIO"},
    {EBADF, "EBADF"},
    // Also EAGAIN; flock, the one call here that reports it, names it so.
    {EWOULDBLOCK, "EWOULDBLOCK"},
    {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"},
    {EFAULT, "EFAULT"},
    {EBUSY, "EBUSY"},
    {EEXIST, "EEXIST"},
    {ENODEV, "ENODEV"},
    {ENOTDIR, "ENOTDIR"},
    {EISDIR, "EISDIR"},
    {EINVAL, "EINVAL"},
    {ENFILE, "ENFILE"},
    {EMFILE, "EMFILE"},
    {ENOTTY, "ENOTTY"},
    {ETXTBSY, "ETXTBSY"},
    {EFBIG, "EFBIG"},
    {ENOSPC, "ENOSPC"},
    {ESPIPE, "ESPIPE"},
    {EROFS, "EROFS"},
    {EPIPE, "EPIPE"},
    {ENAMETOOLONG, "ENAMETOOLONG"},
    {ENOLCK, "ENOLCK"},
    {ENOSYS, "ENOSYS"},
    {ELOOP, "ELOOP"},
    {EOVERFLOW, "EOVERFLOW"},
    {ENOTSOCK, "ENOTSOCK"},
    {EPROTOTYPE, "EPROTOTYPE"},
    {EOPNOTSUPP, "EOPNOTSUPP"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"},
    {EADDRINUSE, "EADDRINUSE"},
    {ENETDOWN, "ENETDOWN"},
    {ENETUNREACH, "ENETUNREACH"},
    {ECONNABORTED, "ECONNABORTED"},
    {ECONNRESET, "ECONNRESET"},
    {ENOBUFS, "ENOBUFS"},
    {ENOTCONN, "ENOTCONN"},
    {ETIMEDOUT, "ETIMEDOUT"},
    {ECONNREFUSED, "ECONNREFUSED"},
    {EHOSTDOWN, "EHOSTDOWN"},
    {EHOSTUNREACH, "EHOSTUNREACH"},
    {ESTALE, "ESTALE"},
    {EDQUOT, "EDQUOT"},
    {ENOMEDIUM, "ENOMEDIUM"},
};

// Causes already reported, as hashes of call, object and error. A run that
// has failed in this many ways has said enough: later causes stay unsaid.
constexpr int kMaxCauses = 32;
uint64_t causes[kMaxCauses];
int causeCount = 0;
int reportFd = 2;

uint64_t Mix(uint64_t hash, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) hash = (hash ^ uint8_t(*c)) * 0x100000001B3u;
  return (hash ^ 0xFF) * 0x100000001B3u;  // a separator, so "ab"+"c" differs from "a"+"bc"
}

// True the first time this cause comes; false when it was reported before or
// there is no room to remember it.
bool FirstTime(const char* call, const char* what, int error) {
  uint64_t hash = Mix(Mix(0xCBF29CE484222325u, call), what);
  hash = (hash ^ uint32_t(error)) * 0x100000001B3u;
  for (int i = 0; i < causeCount; ++i) {
    if (causes[i] == hash) return false;
  }
  if (causeCount == kMaxCauses) return false;
  causes[causeCount++] = hash;
  return true;
}

// Appends text, with control characters as '?' so that the report stays one line.
size_t Append(char* line, size_t at, size_t cap, const char* text) {
  for (const char* c = text; *c != '\0' && at + 1 < cap; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    line[at++] = byte < 0x20 || byte == 0x7F ? '?' : *c;
  }
  line[at] = '\0';
  return at;
}

// One write, so that lines of several processes do not mix. A reader that has
// gone (a closed pipe) must not end the program with SIGPIPE: the signal is
// blocked for the write and a SIGPIPE it raised is taken back.
void WriteLine(const char* line, size_t length) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written;
  do {
    written = write(reportFd, line, length);
  } while (written < 0 && errno == EINTR);
  if (written < 0 && errno == EPIPE && !wasPending) {
    const struct timespec now {};
    sigtimedwait(&pipeSet, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

const char* ErrnoName(int error) {
  for (const ErrnoEntry& entry : kErrnoNames) {
    if (entry.error == error) return entry.name;
  }
  return nullptr;
}

void ReportOsError(const char* call, const char* what, int error, const char* reason) {
  const int savedErrno = errno;
  if (call == nullptr) call = "";
  if (what == nullptr) what = "";
  if (!FirstTime(call, what, error)) return;
  if (reason == nullptr) reason = error != 0 ? strerror(error) : "failed";

  char line[640];
  const size_t cap = sizeof line - 1;  // room for the line end
  size_t at = Append(line, 0, cap, "varnolix: ");
  at = Append(line, at, cap, call);
  if (what[0] != '\0') {
    at = Append(line, at, cap, " ");
    at = Append(line, at, cap, what);
  }
  at = Append(line, at, cap, ": ");
  at = Append(line, at, cap, reason);
  if (error != 0) {
    char name[32];
    const char* known = ErrnoName(error);
    if (known != nullptr)
      snprintf(name, sizeof name, " (%s)", known);
    else
      snprintf(name, sizeof name, " (errno %d)", error);
    at = Append(line, at, cap, name);
  }
  line[at++] = '\n';
  WriteLine(line, at);
  errno = savedErrno;
}

void OsErrorReset(int fd) {
  causeCount = 0;
  reportFd = fd;
}
