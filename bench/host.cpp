// The benchmark's host window; see host.h.
#include "bench/host.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

namespace {

constexpr uint8_t kSend = 1;
constexpr uint8_t kReply = 2;
constexpr uint8_t kBox = 4;
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderBytes = 16;
constexpr uint8_t kPost = 3;
constexpr uint16_t kHmTransferEnd = 5027;
constexpr uint16_t kHmGetText = 5035;
constexpr uint16_t kWmChar = 0x0102;
constexpr uint32_t kEnterParam = 0x001C0001;  // scan code of Enter, repeat 1
constexpr uint16_t kHmPutLine = 5028;
constexpr uint16_t kMbAbortRetryIgnore = 0x02;
constexpr uint32_t kIdOk = 1;
constexpr uint32_t kIdRetry = 4;

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// The texts of the reports after which the program waits for a key.
bool WaitsForKey(uint16_t text) { return text == 1168 || text == 1169 || text == 1175; }

// Enter, as a person would press it.
bool PostEnter(int fd) {
  uint8_t frame[kHeaderBytes] = {kPost, kVersion};
  Put16(frame + 2, kWmChar);
  Put16(frame + 4, 0x0D);
  Put32(frame + 8, kEnterParam);
  return WriteAll(fd, frame, sizeof frame);
}

// A REPLY with nothing written into the program's buffer.
bool Reply(int fd, uint16_t msg, uint32_t result) {
  uint8_t frame[kHeaderBytes] = {kReply, kVersion};
  Put16(frame + 2, msg);
  Put32(frame + 8, result);
  return WriteAll(fd, frame, sizeof frame);
}

void KeepTail(HostStats* stats, const uint8_t* text, uint32_t length) {
  uint64_t at = stats->tailWritten.load();
  for (uint32_t i = 0; i < length; ++i, ++at) stats->tail[at % HostStats::kTailBytes] = char(text[i]);
  stats->tailWritten.store(at);
}

}  // namespace

std::string HostStats::Tail() const {
  const uint64_t written = tailWritten.load();
  std::string text;
  const uint64_t from = written > kTailBytes ? written - kTailBytes : 0;
  for (uint64_t i = from; i < written; ++i) text += tail[i % kTailBytes];
  return text;
}

int ListenAsHost(const std::string& runDir, uint16_t handle) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  char path[sizeof address.sun_path];
  if (std::snprintf(path, sizeof path, "%s/wnd-%04X.sock", runDir.c_str(), handle) >= int(sizeof path)) {
    std::fprintf(stderr, "bench: the runtime directory path is too long: %s\n", runDir.c_str());
    return -1;
  }
  std::memcpy(address.sun_path, path, sizeof path);
  unlink(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    std::fprintf(stderr, "bench: cannot listen at %s: %s\n", path, std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

void RunHost(int listenFd, HostStats* stats) {
  int fd;
  while ((fd = accept(listenFd, nullptr, nullptr)) < 0) {
  }
  close(listenFd);
  stats->connected.store(1);
  std::vector<uint8_t> in(1 << 16);
  size_t have = 0;
  uint32_t lines = 0;
  for (;;) {
    const ssize_t n = read(fd, in.data() + have, in.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The program has gone; stay until the driver ends us.
      close(fd);
      for (;;) pause();
    }
    have += size_t(n);
    size_t at = 0;
    while (have - at >= kHeaderBytes) {
      const uint8_t* h = in.data() + at;
      const uint32_t length = Get32(h + 12);
      if (have - at < kHeaderBytes + length) break;
      const uint8_t kind = h[0];
      const uint16_t msg = Get16(h + 2);
      const uint16_t wParam = Get16(h + 4);
      stats->frames.fetch_add(1);
      KeepTail(stats, h + kHeaderBytes, length);
      if (kind == kSend) {
        uint32_t result = 0;
        if (msg == kHmPutLine) result = ++lines;
        if (msg == kHmTransferEnd) {
          stats->endAborted.store(wParam);
          stats->endCount.store(Get32(h + 8));
          stats->ended.store(1);
        }
        Reply(fd, msg, result);
        if (msg == kHmGetText && WaitsForKey(wParam)) PostEnter(fd);
      } else if (kind == kBox) {
        stats->boxes.fetch_add(1);
        Reply(fd, 0, (wParam & 0x0F) == kMbAbortRetryIgnore ? kIdRetry : kIdOk);
      } else {
        stats->printBytes.fetch_add(length);
      }
      at += kHeaderBytes + length;
    }
    std::memmove(in.data(), in.data() + at, have - at);
    have -= at;
  }
}

}  // namespace bench
