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

#include "protocol/host_link.h"

namespace bench {

namespace {

using namespace hostproto;

// Goes into the lParam of the character frame that PostEnter posts, beside the wParam 0x0D.
constexpr uint32_t kEnterParam = 0x001C0001;  // scan code of Enter, repeat 1

// Writes every byte or fails. A partial write advances data and shrinks size and then loops. EINTR
// retries at once. EAGAIN, from a non-blocking fd, waits in poll with no timeout until the fd
// takes more. Any other error, or a write of zero bytes, returns false. A size of 0 returns true
// without a write.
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

// Enter, as a person would press it.
bool PostEnter(int fd) {
  // The frame is only the encoded header of kHeaderBytes, with no payload after it. It is posted,
  // not sent, so the program gets no reply for it.
  Header h;
  h.kind = kPost;
  h.msg = kWmChar;
  h.wParam = 0x0D;
  h.lParam = kEnterParam;
  uint8_t frame[kHeaderBytes];
  EncodeHeader(h, frame);
  return WriteAll(fd, frame, sizeof frame);
}

// A REPLY with nothing written into the program's buffer.
bool Reply(int fd, uint16_t msg, uint32_t result) {
  // The result travels in lParam. Like PostEnter, the frame is the header alone.
  Header h;
  h.kind = kReply;
  h.msg = msg;
  h.lParam = result;
  uint8_t frame[kHeaderBytes];
  EncodeHeader(h, frame);
  return WriteAll(fd, frame, sizeof frame);
}

// tail is a ring indexed by the running count tailWritten modulo kTailBytes. For example, with
// tailWritten at 1020 and 10 bytes, the bytes land at 1020..1023 and then 0..5, and tailWritten
// becomes 1030. The count is stored only after the bytes are in place.
void KeepTail(HostStats* stats, const uint8_t* text, uint32_t length) {
  uint64_t at = stats->tailWritten.load();
  for (uint32_t i = 0; i < length; ++i, ++at) stats->tail[at % HostStats::kTailBytes] = char(text[i]);
  stats->tailWritten.store(at);
}

}  // namespace

// Returns at most the last kTailBytes bytes, oldest first. With 1030 written, i runs from 6 to
// 1029, which reads slots 6..1023 and then 0..5. With 100 written it reads from 0 and returns 100
// characters.
std::string HostStats::Tail() const {
  const uint64_t written = tailWritten.load();
  std::string text;
  const uint64_t from = written > kTailBytes ? written - kTailBytes : 0;
  for (uint64_t i = from; i < written; ++i) text += tail[i % kTailBytes];
  return text;
}

// The socket is named from runDir and the handle as four uppercase hex digits. If snprintf reports
// a length that does not fit sun_path, the path would be cut, so the function fails instead of
// binding a truncated name.
int ListenAsHost(const std::string& runDir, uint16_t handle) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  char path[sizeof address.sun_path];
  if (std::snprintf(path, sizeof path, "%s/wnd-%04X.sock", runDir.c_str(), handle) >= int(sizeof path)) {
    std::fprintf(stderr, "bench: the runtime directory path is too long: %s\n", runDir.c_str());
    return -1;
  }
  std::memcpy(address.sun_path, path, sizeof path);
  // Removes a socket file left by an earlier run, which would otherwise make bind fail.
  unlink(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The checks run in order and stop at the first failure. The backlog is 1 because one program
  // connects.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    std::fprintf(stderr, "bench: cannot listen at %s: %s\n", path, std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Accept is retried on any error until a connection comes. The listening fd is then closed, so no
// second connection can be taken. connected tells the driver that the program is on.
void RunHost(int listenFd, HostStats* stats) {
  int fd;
  while ((fd = accept(listenFd, nullptr, nullptr)) < 0) {
  }
  close(listenFd);
  stats->connected.store(1);
  // A 64 KiB buffer. in[0..have) holds unparsed bytes, possibly one partial frame at the front.
  std::vector<uint8_t> in(1 << 16);
  size_t have = 0;
  uint32_t lines = 0;
  for (;;) {
    // New bytes are appended after any partial frame kept from the last read.
    const ssize_t n = read(fd, in.data() + have, in.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // End of file or an error means the program closed its side. The function never returns, so it
    // parks in pause.
    if (n <= 0) {
      // The program has gone; stay until the driver ends us.
      close(fd);
      for (;;) pause();
    }
    have += size_t(n);
    size_t at = 0;
    // Takes whole frames only, each a header and then length payload bytes. A frame whose payload
    // has not fully arrived stops the loop and waits for the next read.
    while (have - at >= kHeaderBytes) {
      const Header h = DecodeHeader(in.data() + at);
      const uint32_t length = h.length;
      if (have - at < kHeaderBytes + length) break;
      // Every frame is counted, and its payload goes into the tail, whatever its kind.
      stats->frames.fetch_add(1);
      KeepTail(stats, in.data() + at + kHeaderBytes, length);
      if (h.kind == kSend) {
        uint32_t result = 0;
        // HM_PUT_LINE answers with the running count of lines, so the replies are 1, 2, 3 and so
        // on.
        if (h.msg == kPutLine) result = ++lines;
        if (h.msg == kTransferEnd) {
          // Both figures are stored before ended. A driver that sees ended set therefore reads
          // this transfer's values.
          stats->endAborted.store(h.wParam);
          stats->endCount.store(h.lParam);
          stats->ended.store(1);
        }
        // Every SEND gets its reply first. The Enter for a text that waits for a key is posted
        // only after that reply.
        Reply(fd, h.msg, result);
        if (h.msg == kGetText && WaitsForKey(h.wParam)) PostEnter(fd);
      } else if (h.kind == kBox) {
        stats->boxes.fetch_add(1);
        // The reply's msg is 0. Retry is chosen only when the box's button bits equal
        // kBoxAbortRetryIgnore; every other box is answered Ok.
        Reply(fd, 0, (h.wParam & kBoxButtons) == kBoxAbortRetryIgnore ? kIdRetry : kIdOk);
      } else {
        // Every kind other than SEND and BOX is counted as print payload.
        stats->printBytes.fetch_add(length);
      }
      at += kHeaderBytes + length;
    }
    // Moves the unparsed tail, at most one partial frame, to the front for the next read.
    std::memmove(in.data(), in.data() + at, have - at);
    have -= at;
  }
}

}  // namespace bench
