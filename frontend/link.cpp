// The host's end of the link; see link.h.
#include "frontend/link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <random>

namespace vx {

// An empty variable counts as unset, so the next choice is used.
std::string RuntimeDirPath() {
  const char* own = getenv("VARNOLIX_RUNTIME_DIR");
  if (own && *own) return own;
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return std::string(xdg) + "/varnolix";
  return "/tmp/varnolix-" + std::to_string(getuid());
}

// mkdir sets the mode only on a folder it creates; a folder that is already there is checked below
// instead.
std::string PrepareRuntimeDir() {
  std::string dir = RuntimeDirPath();
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw LinkError("cannot create the runtime folder " + dir + ": " + std::strerror(errno) +
                    " (set VARNOLIX_RUNTIME_DIR to a folder of your own)");
  struct stat st;
  // lstat does not follow a symbolic link, so a link standing where the folder should be fails the
  // S_ISDIR test.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw LinkError("the runtime folder " + dir +
                    " is not a folder (remove it, or set VARNOLIX_RUNTIME_DIR)");
  // Only the execute bits of group and others are tested, since without search permission nobody
  // else can reach a socket inside the folder.
  if (st.st_uid != geteuid() || (st.st_mode & (S_IXGRP | S_IXOTH)) != 0)
    throw LinkError("the runtime folder " + dir +
                    " is not yours alone; make it yours with mode 0700 (chmod 700 " + dir + ")");
  return dir;
}

HostListener::HostListener(const std::string& dir) {
  std::random_device seed;
  std::mt19937 rng(seed());
  // Up to 64 handles are tried. h is in 1 to 0xFFFF, so it is never 0, and a handle of 0xA3 gives
  // /wnd-00A3.sock.
  for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
    uint16_t h = uint16_t(1 + rng() % 0xFFFF);
    char name[32];
    snprintf(name, sizeof name, "/wnd-%04X.sock", unsigned(h));
    std::string path = dir + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Every name has the same length, so a path too long for sun_path with its null would stay too
    // long for any handle; it throws instead of trying another.
    if (path.size() >= sizeof addr.sun_path)
      throw LinkError("the runtime folder path " + dir +
                      " is too long for a socket; set VARNOLIX_RUNTIME_DIR to a shorter one");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw LinkError(std::string("cannot make a socket: ") + std::strerror(errno));
    // bind fails with EADDRINUSE when another host holds that handle.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 4) == 0) {
      fd_ = fd;
      handle_ = h;
      path_ = path;
      // Non-blocking, so Accept returns -1 at once when no connection is waiting.
      fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
      return;
    }
    int err = errno;
    close(fd);
    // Only EADDRINUSE leads on to another handle; any other error ends the search.
    if (err != EADDRINUSE) throw LinkError("cannot listen at " + path + ": " + std::strerror(err));
  }
  throw LinkError("no free window handle in " + dir);
}

HostListener::~HostListener() { Close(); }

// Setting fd_ to -1 makes a second Close, and the destructor after it, do nothing.
void HostListener::Close() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
    fd_ = -1;
  }
}

int HostListener::Accept(std::string* why) {
  int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  // SO_PEERCRED gives the user id of the connecting process; a connection whose id cannot be read
  // is refused, like one from another user.
  if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    if (why) *why = "refused a connection from user id " + std::to_string(peer.uid);
    close(c);
    return -1;
  }
  return c;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a write to a peer that has gone return an error, and so false, instead of
    // raising SIGPIPE.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // On a non-blocking descriptor, a full buffer waits in poll with no timeout until the
    // descriptor can be written.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace vx
