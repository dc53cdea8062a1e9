// vx's side of the control socket; see control.h.
#include "service/control.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "frontend/cli.h"
#include "frontend/link.h"

namespace serve {

namespace {

// Follows symbolic links, so a link whose target socket is gone counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One connection to the service, read a line at a time.
class Connection {
 public:
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, hence the >= test and the copy of
    // size()+1 bytes.
    if (path.size() >= sizeof addr.sun_path) {
      fprintf(stderr, "vx: the service socket path %s is too long\n", path.c_str());
      return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // EACCES means the socket's permissions kept this user out, so the hint names the group; any
      // other error points at a service that is not running or a wrong path.
      int err = errno;
      fprintf(stderr, "vx: no service answers at %s: %s (%s)\n", path.c_str(), std::strerror(err),
              err == EACCES ? "you need to be in the service's group"
                            : "is vx serve running? --service PATH names its socket");
      return false;
    }
    return true;
  }
  // What the service says is read even when this fails (it may have
  // answered and closed first).
  void Write(const std::string& bytes) { (void)vx::WriteAll(fd_, bytes); }
  // Returns one line without its newline. Bytes read past it stay in buf_. This matters because a
  // data line's payload often arrives in the same read, and Bytes must find it there.
  std::optional<std::string> Line() {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      if (!Fill()) return std::nullopt;
    }
  }
  // Exactly n bytes.
  std::optional<std::string> Bytes(size_t n) {
    while (buf_.size() < n)
      if (!Fill()) return std::nullopt;
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

 private:
  // Reads up to 64 KiB at a time and retries on EINTR. End of stream and read errors both return
  // false, which makes Line and Bytes give nullopt.
  bool Fill() {
    char piece[65536];
    ssize_t got;
    do got = read(fd_, piece, sizeof piece);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    buf_.append(piece, size_t(got));
    return true;
  }
  int fd_ = -1;
  std::string buf_;
};

// The words after the first.
std::string Rest(const std::string& line) {
  // "done ok sent" gives "ok sent"; a line without a space gives "".
  size_t sp = line.find(' ');
  return sp == std::string::npos ? "" : line.substr(sp + 1);
}

// Shows what the service says until it is done: the exit status.
int Follow(Connection& c, const std::string& what, const std::function<bool(size_t)>& onData) {
  // On a terminal each progress line overwrites the one before, using a carriage return and an
  // erase to the end of the line; elsewhere each is logged on its own line.
  bool tty = isatty(2);
  bool progressShown = false;
  while (auto line = c.Line()) {
    std::string kind = line->substr(0, line->find(' '));
    std::string text = Rest(*line);
    if (kind == "progress") {
      if (tty) {
        fprintf(stderr, "\r\033[K%s", text.c_str());
        progressShown = true;
      } else {
        fprintf(stderr, "vx: %s\n", text.c_str());
      }
      continue;
    }
    // A message of any other kind must not land on the progress line, so that line is ended first.
    if (progressShown) fprintf(stderr, "\n");
    progressShown = false;
    if (kind == "data") {
      // The size is taken only when it is 1 to 11 digits, so stoull can neither throw nor
      // overflow; anything else reads as 0 bytes.
      size_t size =
          text.find_first_not_of("0123456789") == std::string::npos && !text.empty() && text.size() < 12
              ? size_t(std::stoull(text))
              : 0;
      // Send and cancel pass no handler, so a data line ends them as failed.
      if (!onData || !onData(size)) return vx::EXIT_FAILED;
      continue;
    }
    if (kind == "done") {
      std::string result = text.substr(0, text.find(' '));
      std::string why = Rest(text);
      fprintf(stderr, "vx: %s: %s%s\n", what.c_str(), result.c_str(),
              why.empty() ? "" : (" (" + why + ")").c_str());
      // ok and unchanged succeed. A refusal saying it "would not reach the machine" is a check
      // failure, and any other refusal is a usage error. Every other result fails.
      if (result == "ok" || result == "unchanged") return vx::EXIT_DONE;
      if (result == "refused")
        return why.find("would not reach the machine") != std::string::npos ? vx::EXIT_CHECK : vx::EXIT_USAGE;
      return vx::EXIT_FAILED;
    }
    // wait, note and any other kind are shown as they come.
    fprintf(stderr, "vx: %s\n", text.c_str());
  }
  // Reached when the stream ends without a done line.
  fprintf(stderr, "vx: %s: the service closed the connection before it was done\n", what.c_str());
  return vx::EXIT_FAILED;
}

}  // namespace

std::string FindServiceSocket(const std::string& given) {
  if (!given.empty()) return given;
  const char* env = getenv("VARNOLIX_SERVICE");
  if (env && *env) return env;
  // vx's own runtime folder is used only when a socket already exists there; otherwise the
  // /run/varnolix path is assumed.
  std::string own = vx::RuntimeDirPath() + "/" + kSocketName;
  if (Exists(own)) return own;
  return std::string("/run/varnolix/") + kSocketName;
}

int ClientSend(const std::string& socketPath, const std::string& machine, const std::string& file,
               bool force) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    fprintf(stderr, "vx: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
    return vx::EXIT_USAGE;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // rfind gives npos without a '/', and npos+1 wraps to 0, so the whole name is kept. Spaces and
  // control characters become '_' because the request line is split on spaces and ended by a
  // newline: "my part.nc" goes as "my_part.nc".
  std::string name = file.substr(file.rfind('/') + 1);
  for (char& ch : name)
    if (ch == ' ' || uint8_t(ch) < 0x20) ch = '_';
  Connection c;
  if (!c.Open(socketPath)) return vx::EXIT_FAILED;
  // A refusal may come before the request is written: it is read either way.
  c.Write("send " + machine + " " + name + " " + std::to_string(bytes.size()) + " " + (force ? "1" : "0") +
          "\n" + bytes);
  // The SIZE word tells the service where the program's bytes end.
  return Follow(c, "send " + file + " to " + machine, nullptr);
}

int ClientReceive(const std::string& socketPath, const std::string& machine, const std::string& file,
                  bool force) {
  // An empty name or "-" streams the program to standard output, where no file can be overwritten.
  bool toStdout = file.empty() || file == "-";
  // Checked before connecting, so no reception starts that could not be saved.
  if (!toStdout && Exists(file) && !force) {
    fprintf(stderr, "vx: the data file %s exists; add --force to replace it, or name another file\n",
            file.c_str());
    return vx::EXIT_USAGE;
  }
  Connection c;
  if (!c.Open(socketPath)) return vx::EXIT_FAILED;
  c.Write("receive " + machine + "\n");
  // Runs once per data line. It reads exactly the announced bytes from the same connection, then
  // writes them; returning false makes Follow stop with a failure.
  auto onData = [&](size_t size) {
    auto bytes = c.Bytes(size);
    if (!bytes) return false;
    if (toStdout)
      return fwrite(bytes->data(), 1, bytes->size(), stdout) == bytes->size() && fflush(stdout) == 0;
    // Beside the file first, so a failure leaves the file as it was.
    std::string temp = file + ".vx-part";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), std::streamsize(bytes->size()));
    out.close();
    // out is tested after close, so a failed flush also counts. On failure the received bytes stay
    // in the .vx-part file.
    if (!out || rename(temp.c_str(), file.c_str()) != 0) {
      fprintf(stderr, "vx: cannot write %s: %s; what came is in %s\n", file.c_str(), std::strerror(errno),
              temp.c_str());
      return false;
    }
    return true;
  };
  return Follow(c, "receive from " + machine + (toStdout ? "" : " into " + file), onData);
}

int ClientCancel(const std::string& socketPath, const std::string& machine) {
  Connection c;
  if (!c.Open(socketPath)) return vx::EXIT_FAILED;
  c.Write("cancel " + machine + "\n");
  return Follow(c, "cancel " + machine, nullptr);
}

int ClientStatus(const std::string& socketPath) {
  Connection c;
  if (!c.Open(socketPath)) return vx::EXIT_FAILED;
  // The status reply has no data lines, so it is read here rather than through Follow.
  c.Write("status\n");
  while (auto line = c.Line()) {
    if (line->rfind("machine ", 0) == 0) {
      std::string rest = Rest(*line);
      std::string name = rest.substr(0, rest.find(' '));
      std::string text = Rest(rest);
      // "machine mill-3 idle | last: sent O1234.nc" prints "idle" beside the padded name and "sent
      // O1234.nc" on a second line; 9 is the length of " | last: ".
      size_t last = text.find(" | last: ");
      printf("%-16s %s\n", name.c_str(), text.substr(0, last).c_str());
      if (last != std::string::npos) printf("%-16s   last: %s\n", "", text.substr(last + 9).c_str());
      continue;
    }
    if (line->rfind("done ", 0) == 0) {
      std::string text = Rest(*line);
      // Only a done line whose text starts with "ok" succeeds; lines of other kinds are skipped.
      if (text.rfind("ok", 0) == 0) return vx::EXIT_DONE;
      fprintf(stderr, "vx: status: %s\n", text.c_str());
      return vx::EXIT_FAILED;
    }
  }
  fprintf(stderr, "vx: status: the service closed the connection\n");
  return vx::EXIT_FAILED;
}

}  // namespace serve
