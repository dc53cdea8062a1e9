// Files by handle on POSIX file descriptors and plain Linux paths.
//
// A handle is the descriptor itself. The engine keeps handles in 16-bit
// signed fields, so a descriptor above 0x7FFF is closed again and the open
// fails. Positions are 32-bit signed: a seek whose result does not fit fails.
// Every call retries when a signal interrupts it (the program takes SIGINT and
// friends without dying, so EINTR is a normal event here). A file that cannot
// be opened, created, read, written or closed is named on standard error with
// the cause (os_error.h); seeks and the cut at the end are not, since a pipe
// or a device refuses them as a matter of course.
#include "platform/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/linux/os_error.h"

namespace {

constexpr int kLargestHandle = 0x7FFF;

// The names of the open handles, for the reports: more than the engine's 16
// file slots. A handle beyond them is reported without its name.
constexpr int kNamedHandles = 32;
struct NamedHandle {
  int fd = -1;
  char path[256] = "";
};
NamedHandle named[kNamedHandles];

void Remember(int fd, const char* path) {
  for (NamedHandle& entry : named) {
    if (entry.fd < 0 || entry.fd == fd) {
      entry.fd = fd;
      std::snprintf(entry.path, sizeof entry.path, "%s", path);
      return;
    }
  }
}

void Forget(int fd) {
  for (NamedHandle& entry : named) {
    if (entry.fd == fd) entry.fd = -1;
  }
}

const char* NameOf(int fd) {
  for (const NamedHandle& entry : named) {
    if (entry.fd == fd) return entry.path;
  }
  return "";
}

// Reports a failed open or create of path; the handle otherwise, with its name.
HFILE Opened(HFILE file, const char* call, const char* path) {
  if (file == HFILE_ERROR)
    ReportOsError(call, path, errno);
  else
    Remember(file, path);
  return file;
}

// Gives the descriptor back as a handle, or closes it and fails when the
// engine could not hold it or it names a directory (which has no bytes to read).
HFILE AcceptDescriptor(int fd) {
  if (fd < 0) return HFILE_ERROR;
  struct stat info {};
  if (fd > kLargestHandle || (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))) {
    close(fd);
    errno = fd > kLargestHandle ? EMFILE : EISDIR;
    return HFILE_ERROR;
  }
  return fd;
}

// A write beyond the file-size limit (RLIMIT_FSIZE) must come back short, as
// on a full disk, instead of ending the program: the SIGXFSZ the kernel sends
// with EFBIG is ignored from the first file opened for writing on.
void IgnoreFileSizeSignal() {
  static const bool ignored = signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)ignored;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

HFILE _lopen(const char* path, int mode) {
  if (path == nullptr) return HFILE_ERROR;
  // Bits above the access mode are sharing modes; one process, so nothing to share.
  int flags;
  switch (mode & 3) {
    case OF_READ: flags = O_RDONLY; break;
    case OF_WRITE: flags = O_WRONLY; break;
    case OF_READWRITE: flags = O_RDWR; break;
    default: errno = EINVAL; return HFILE_ERROR;
  }
  if (flags != O_RDONLY) IgnoreFileSizeSignal();
  return Opened(AcceptDescriptor(OpenRetrying(path, flags, 0)), "open", path);
}

HFILE _lcreat(const char* path, int attr) {
  if (path == nullptr) return HFILE_ERROR;
  // Attribute bit 0 is "read-only": the new file gets no write permission,
  // but the handle returned can still write it, as with the DOS call.
  mode_t permissions = (attr & 1) ? 0444 : 0666;  // the umask applies
  IgnoreFileSizeSignal();
  return Opened(AcceptDescriptor(OpenRetrying(path, O_RDWR | O_CREAT | O_TRUNC, permissions)), "create",
                path);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: errno = EINVAL; return HFILE_ERROR;
  }
  off_t here = lseek(file, 0, SEEK_CUR);
  if (here < 0) return HFILE_ERROR;
  off_t target = lseek(file, offset, whence);
  if (target < 0) return HFILE_ERROR;
  if (target > INT32_MAX) {
    // Beyond what a 32-bit position can say: stay where we were.
    lseek(file, here, SEEK_SET);
    errno = EOVERFLOW;
    return HFILE_ERROR;
  }
  return LONG(target);
}

LONG _hread(HFILE file, void* buffer, LONG count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return HFILE_ERROR;
  auto* at = static_cast<char*>(buffer);
  LONG done = 0;
  // read() may come back early (a signal, a pipe); only the end of the file stops us.
  while (done < count) {
    ssize_t n = read(file, at + done, size_t(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ReportOsError("read", NameOf(file), errno);
      return done > 0 ? done : HFILE_ERROR;
    }
    if (n == 0) break;
    done += LONG(n);
  }
  return done;
}

LONG _hwrite(HFILE file, const void* buffer, LONG count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return HFILE_ERROR;
  auto* at = static_cast<const char*>(buffer);
  LONG done = 0;
  while (done < count) {
    ssize_t n = write(file, at + done, size_t(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ReportOsError("write", NameOf(file), errno);
      // A full disk (or quota) is a short write, as the caller expects;
      // anything else with nothing written is an error.
      if (done > 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return done;
      return HFILE_ERROR;
    }
    if (n == 0) break;
    done += LONG(n);
  }
  return done;
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
  if (count == 0) {
    off_t here = lseek(file, 0, SEEK_CUR);
    if (here < 0) return 0xFFFF;
    int result;
    do {
      result = ftruncate(file, here);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? 0xFFFF : 0;
  }
  LONG written = _hwrite(file, buffer, LONG(count));
  return written < 0 ? UINT(0xFFFF) : UINT(written);
}

HFILE _lclose(HFILE file) {
  // No retry on EINTR: Linux has released the descriptor already, and a
  // second close could hit a descriptor opened in between.
  const int result = close(file);
  if (result != 0 && errno != EINTR && errno != EBADF) ReportOsError("close", NameOf(file), errno);
  Forget(file);
  return result == 0 || errno == EINTR ? 0 : HFILE_ERROR;
}
