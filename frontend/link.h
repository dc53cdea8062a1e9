// The host's end of the link: the runtime folder, a listening socket at
// RUNDIR/wnd-HHHH.sock for a fresh handle, and the one connection from the
// program, accepted only from a peer of our own user id.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vx {

class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $VARNOLIX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/varnolix, else /tmp/varnolix-UID.
std::string RuntimeDirPath();

// Creates the folder with mode 0700 when it is missing; throws LinkError
// when it is not ours or group or others can enter it.
std::string PrepareRuntimeDir();

class HostListener {
 public:
  // Listens on a handle no other host uses in dir.
  explicit HostListener(const std::string& dir);
  ~HostListener();
  HostListener(const HostListener&) = delete;
  HostListener& operator=(const HostListener&) = delete;

  uint16_t handle() const { return handle_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Accepts a waiting connection: its descriptor, or -1 when the peer is not
  // of our user id (closed again; why says so) or nothing was waiting.
  int Accept(std::string* why);
  // Stops listening and removes the socket file.
  void Close();

 private:
  int fd_ = -1;
  uint16_t handle_ = 0;
  std::string path_;
};

// Writes all of data; false when the peer has gone.
bool WriteAll(int fd, const std::string& data);

}  // namespace vx
