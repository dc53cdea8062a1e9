// The host link over a Unix stream socket. One connection per run; a fixed
// outgoing buffer (flushed whenever the socket has room) and a fixed incoming
// buffer that always holds at least one whole frame. Frames are parsed as soon
// as their header arrives, so a length over the limit is caught before its
// payload is read.
#include "platform/linux/hostlink.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/comm_wait.h"
#include "platform/linux/stop_signals.h"
#include "platform/linux/window_layer.h"

namespace hostlink {
namespace {
// Room for many PRINT frames, so that echoing a fast line never waits on a
// host that draws a little behind.
constexpr size_t kOutCapacity = 64 * 1024;
// Two whole frames: a frame that is not complete always fits behind the
// frames already parsed.
constexpr size_t kInCapacity = 2 * (kHeaderBytes + kMaxPayload);
// Reads per serving of the link, so a host that floods POST frames cannot
// keep the program from its line.
constexpr int kMaxReadRounds = 16;
// How long Close waits for the host to take what is still buffered.
constexpr int64_t kCloseFlushNs = 5000000000;  // 5 s
// Once a stop signal has come the program is on its way out: from then on the
// host gets this long, in all, to answer what the abort path still asks, so
// that a host that has stopped answering cannot hold the program.
constexpr int64_t kStopGraceNs = 2000000000;  // 2 s
// The stop-signal pipe, the link, and up to 16 comm devices.
constexpr int kMaxPollFds = 18;

LinkState state = LinkState::kNone;
uint16_t linkHandle = 0;
int linkFd = -1;

uint8_t outBuffer[kOutCapacity];
size_t outHead = 0;  // first byte not yet handed to the socket
size_t outTail = 0;  // end of the buffered bytes
uint8_t inBuffer[kInCapacity];
size_t inLength = 0;

bool outstanding = false;    // a SEND or BOX waits for its REPLY
Reply* pendingReply = nullptr;
bool replied = false;
unsigned abandonedReplies = 0;  // REPLYs still owed to waits a signal ended
unsigned stopsServed = 0;       // stop signals turned into Ctrl-C so far
int64_t stopGraceEndNs = -1;    // set by the first stop signal

void Lose() {
  if (linkFd >= 0) close(linkFd);
  linkFd = -1;
  state = LinkState::kLost;
  outHead = outTail = 0;
  inLength = 0;
  outstanding = false;
  pendingReply = nullptr;
  abandonedReplies = 0;
}

int64_t NowNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// How long a wait for the host may still last: -1 without limit (no stop
// signal yet), 0 once the grace after the first stop signal is over.
int64_t HostWaitLeftNs() {
  if (stopGraceEndNs < 0) return -1;
  const int64_t leftNs = stopGraceEndNs - NowNs();
  return leftNs > 0 ? leftNs : 0;
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Hands buffered bytes to the socket until it is full; a failed send loses the link.
void Flush() {
  while (state == LinkState::kUp && outHead < outTail) {
    const ssize_t sent = send(linkFd, outBuffer + outHead, outTail - outHead, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      outHead += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      Lose();
      return;
    }
  }
  if (outHead == outTail) outHead = outTail = 0;
}

void TakeFrame(const FrameHeader& header, const uint8_t* payload) {
  if (header.kind == kPost) {
    // lParam is a 32-bit signed value in the message's own terms.
    QueueHostPost(header.msg, header.wParam, static_cast<LPARAM>(static_cast<int32_t>(header.lParam)),
                  static_cast<BYTE>(header.aux & 0x07));
    return;
  }
  // A REPLY: first the ones owed to waits that a signal ended, in order.
  if (abandonedReplies > 0) {
    --abandonedReplies;
    return;
  }
  if (!outstanding) {
    Lose();
    return;
  }
  outstanding = false;
  pendingReply->result = header.lParam;
  pendingReply->aux = header.aux;
  pendingReply->length = header.length;
  memcpy(pendingReply->payload, payload, header.length);
  pendingReply = nullptr;
  replied = true;
}

// Takes every whole frame from the incoming buffer; a frame that breaks the
// rules loses the link.
void ParseFrames() {
  size_t pos = 0;
  while (state == LinkState::kUp && inLength - pos >= kHeaderBytes) {
    const FrameHeader header = DecodeHeader(inBuffer + pos);
    if (header.version != kVersion || (header.kind != kReply && header.kind != kPost) ||
        header.length > kMaxPayload) {
      Lose();
      return;
    }
    if (inLength - pos < kHeaderBytes + header.length) break;
    TakeFrame(header, inBuffer + pos + kHeaderBytes);
    pos += kHeaderBytes + header.length;
  }
  if (state != LinkState::kUp) return;
  memmove(inBuffer, inBuffer + pos, inLength - pos);
  inLength -= pos;
}

void ReadFrames() {
  for (int round = 0; round < kMaxReadRounds && state == LinkState::kUp; ++round) {
    const ssize_t got = recv(linkFd, inBuffer + inLength, kInCapacity - inLength, MSG_DONTWAIT);
    if (got > 0) {
      inLength += static_cast<size_t>(got);
      ParseFrames();
    } else if (got == 0) {
      Lose();  // the host closed the link
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      Lose();
    }
  }
}

// Puts one frame into the outgoing buffer, waiting for room when it is full.
// False when the link is not up or a stop signal ended the wait.
bool Queue(const FrameHeader& header, const void* payload) {
  const size_t need = kHeaderBytes + header.length;
  const unsigned stopsBefore = stopsServed;
  while (state == LinkState::kUp && kOutCapacity - (outTail - outHead) < need) {
    Flush();
    if (state != LinkState::kUp || kOutCapacity - (outTail - outHead) >= need) break;
    Wait(HostWaitLeftNs());
    if (stopsServed != stopsBefore || HostWaitLeftNs() == 0) return false;
  }
  if (state != LinkState::kUp) return false;
  if (kOutCapacity - outTail < need) {
    memmove(outBuffer, outBuffer + outHead, outTail - outHead);
    outTail -= outHead;
    outHead = 0;
  }
  EncodeHeader(header, outBuffer + outTail);
  if (header.length > 0) memcpy(outBuffer + outTail + kHeaderBytes, payload, header.length);
  outTail += need;
  Flush();
  return state == LinkState::kUp;
}

// connect() that an interrupting signal does not turn into a failure: a fresh
// socket is tried again.
int ConnectTo(const char* path) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof address.sun_path) return -1;
  strcpy(address.sun_path, path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    close(fd);
    if (error != EINTR) return -1;
  }
  return -1;
}
}  // namespace

void EncodeHeader(const FrameHeader& header, uint8_t out[kHeaderBytes]) {
  out[0] = header.kind;
  out[1] = header.version;
  Put16(out + 2, header.msg);
  Put16(out + 4, header.wParam);
  Put16(out + 6, header.aux);
  Put32(out + 8, header.lParam);
  Put32(out + 12, header.length);
}

FrameHeader DecodeHeader(const uint8_t in[kHeaderBytes]) {
  FrameHeader header{};
  header.kind = in[0];
  header.version = in[1];
  header.msg = Get16(in + 2);
  header.wParam = Get16(in + 4);
  header.aux = Get16(in + 6);
  header.lParam = Get32(in + 8);
  header.length = Get32(in + 12);
  return header;
}

bool RuntimeDir(char* path, size_t cap) {
  int written;
  const char* own = getenv("VARNOLIX_RUNTIME_DIR");
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (own != nullptr && own[0] != '\0') {
    written = snprintf(path, cap, "%s", own);
  } else if (xdg != nullptr && xdg[0] != '\0') {
    written = snprintf(path, cap, "%s/varnolix", xdg);
  } else {
    written = snprintf(path, cap, "/tmp/varnolix-%u", static_cast<unsigned>(getuid()));
  }
  return written > 0 && static_cast<size_t>(written) < cap;
}

bool EndpointPath(uint16_t handle, char* path, size_t cap) {
  char dir[sizeof(sockaddr_un::sun_path)];
  if (!RuntimeDir(dir, sizeof dir)) return false;
  const int written = snprintf(path, cap, "%s/wnd-%04X.sock", dir, static_cast<unsigned>(handle));
  return written > 0 && static_cast<size_t>(written) < cap;
}

bool PrepareRuntimeDir(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) {
    if (errno != ENOENT) return false;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    if (stat(path, &info) != 0) return false;
  }
  // Only x bits let others reach a socket inside; those are the ones refused.
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IXGRP | S_IXOTH)) == 0;
}

LinkState State() { return state; }
uint16_t Handle() { return linkHandle; }

bool Open(uint16_t handle) {
  if (state != LinkState::kNone) return state == LinkState::kUp && handle == linkHandle;
  if (handle == 0) return false;
  char dir[sizeof(sockaddr_un::sun_path)];
  char path[sizeof(sockaddr_un::sun_path)];
  if (!RuntimeDir(dir, sizeof dir) || !PrepareRuntimeDir(dir) || !EndpointPath(handle, path, sizeof path)) {
    return false;
  }
  const int fd = ConnectTo(path);
  if (fd < 0) return false;
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid() ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  linkFd = fd;
  linkHandle = handle;
  state = LinkState::kUp;
  return true;
}

void Close() {
  if (state != LinkState::kUp) return;
  // What is still buffered gets a few seconds to reach a live host; a host
  // that has stopped reading cannot keep the program from ending.
  const unsigned stopsBefore = stopsServed;
  const int64_t giveUpNs = NowNs() + kCloseFlushNs;
  Flush();
  while (state == LinkState::kUp && outHead < outTail && stopsServed == stopsBefore) {
    const int64_t leftNs = giveUpNs - NowNs();
    if (leftNs <= 0) break;
    Wait(leftNs);
  }
  if (linkFd >= 0) close(linkFd);
  linkFd = -1;
  state = LinkState::kClosed;
  outHead = outTail = 0;
  inLength = 0;
}

void Reset() {
  if (linkFd >= 0) close(linkFd);
  linkFd = -1;
  state = LinkState::kNone;
  linkHandle = 0;
  outHead = outTail = 0;
  inLength = 0;
  outstanding = false;
  pendingReply = nullptr;
  replied = false;
  abandonedReplies = 0;
  stopGraceEndNs = -1;
}

bool SendOneWay(const FrameHeader& header, const void* payload) {
  if (state != LinkState::kUp) return false;
  ServeStopSignals();
  return Queue(header, payload);
}

bool Request(const FrameHeader& header, const void* payload, Reply* reply) {
  if (state != LinkState::kUp || outstanding) return false;
  // Late answers to waits that a stop signal ended, if they have come by now.
  if (abandonedReplies > 0) Wait(0);
  // A signal that came before the request is only a Ctrl-C; one that comes
  // while the host has not answered also ends the wait.
  ServeStopSignals();
  const unsigned stopsBefore = stopsServed;
  if (!Queue(header, payload)) return false;
  // A host that still owes such an answer is not answering: the program is
  // stopping, so the frame goes out but nobody waits for its answer, which a
  // hung host would never give.
  if (abandonedReplies > 0) {
    ++abandonedReplies;
    return false;
  }
  outstanding = true;
  pendingReply = reply;
  replied = false;
  for (;;) {
    if (replied) return true;
    if (state != LinkState::kUp) return false;
    if (stopsServed != stopsBefore || HostWaitLeftNs() == 0) {
      outstanding = false;
      pendingReply = nullptr;
      ++abandonedReplies;
      return false;
    }
    Wait(HostWaitLeftNs());
  }
}

void ServeStopSignals() {
  if (StopSignalsTake()) {
    QueueStopChar();
    ++stopsServed;
    if (stopGraceEndNs < 0) stopGraceEndNs = NowNs() + kStopGraceNs;
  }
}

bool Wait(int64_t timeoutNs) {
  struct pollfd fds[kMaxPollFds];
  int count = 0;
  int signalIndex = -1;
  int linkIndex = -1;
  if (StopSignalsFd() >= 0) {
    signalIndex = count;
    fds[count++] = {StopSignalsFd(), POLLIN, 0};
  }
  if (state == LinkState::kUp) {
    linkIndex = count;
    const short events = static_cast<short>(POLLIN | (outHead < outTail ? POLLOUT : 0));
    fds[count++] = {linkFd, events, 0};
  }
  count += CommPollFds(fds + count, kMaxPollFds - count);

  const int64_t deadlineNs = CommNextDeadlineNs();
  if (deadlineNs >= 0) {
    int64_t untilNs = deadlineNs - NowNs();
    if (untilNs < 0) untilNs = 0;
    if (timeoutNs < 0 || untilNs < timeoutNs) timeoutNs = untilNs;
  }
  struct timespec timeout {};
  timeout.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
  timeout.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
  const int ready = ppoll(fds, static_cast<nfds_t>(count), timeoutNs < 0 ? nullptr : &timeout, nullptr);

  CommService();
  if (signalIndex >= 0 && ready > 0 && (fds[signalIndex].revents & POLLIN)) StopSignalsDrain();
  ServeStopSignals();
  if (linkIndex >= 0 && ready > 0 && state == LinkState::kUp) {
    const short revents = fds[linkIndex].revents;
    if (revents & (POLLIN | POLLHUP | POLLERR)) ReadFrames();
    if (revents & POLLOUT) Flush();
  }
  return ready > 0 || deadlineNs >= 0;
}

}  // namespace hostlink
