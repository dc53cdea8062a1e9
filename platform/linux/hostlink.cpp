// The host link over a Unix stream socket. One connection per run; a fixed
// outgoing buffer (flushed whenever the socket has room) and a fixed incoming
// buffer that always holds at least one whole frame. Frames are parsed as soon
// as their header arrives, so a length over the limit is caught before its
// payload is read. Why a link could not be made, or was lost, is told on
// standard error (os_error.h).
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
#include "platform/linux/os_error.h"
#include "platform/linux/stop_signals.h"
#include "platform/linux/window_layer.h"
#include "posix/clock.h"

namespace hostlink {
namespace {
// Room for many PRINT frames, so that echoing a fast line never waits on a
// host that draws a little behind.
constexpr size_t kOutCapacity = size_t{64} * 1024;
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

// Everything the link keeps between calls, in one place: Reset puts a fresh
// one in place; Lose keeps only what outlives a lost link (the handle, the
// stop signals served and their grace).
struct Link {
  LinkState state = LinkState::kNone;
  uint16_t handle = 0;
  int fd = -1;
  size_t outHead = 0;        // first byte of outBuffer not yet handed to the socket
  size_t outTail = 0;        // end of the buffered bytes
  size_t inLength = 0;       // bytes in inBuffer
  bool outstanding = false;  // a SEND or BOX waits for its REPLY
  Reply* pendingReply = nullptr;
  bool replied = false;
  unsigned abandonedReplies = 0;  // REPLYs still owed to waits a signal ended
  unsigned stopsServed = 0;       // stop signals turned into Ctrl-C so far
  int64_t stopGraceEndNs = -1;    // set by the first stop signal
};
Link link;
// The host's socket, to name it in reports; kept after the link is lost.
char linkPath[sizeof(sockaddr_un::sun_path)] = "";
// The buffers themselves: what they hold beyond the counts above means nothing.
uint8_t outBuffer[kOutCapacity];
uint8_t inBuffer[kInCapacity];

// call and error (or the words for a loss that no errno explains) go into
// the report.
void Lose(const char* call, int error, const char* reason = nullptr) {
  ReportOsError(call, linkPath, error, reason);
  if (link.fd >= 0) close(link.fd);
  Link kept;
  kept.state = LinkState::kLost;
  kept.handle = link.handle;
  kept.stopsServed = link.stopsServed;
  kept.stopGraceEndNs = link.stopGraceEndNs;
  link = kept;
}

// How long a wait for the host may still last: -1 without limit (no stop
// signal yet), 0 once the grace after the first stop signal is over.
int64_t HostWaitLeftNs() {
  if (link.stopGraceEndNs < 0) return -1;
  const int64_t leftNs = link.stopGraceEndNs - posix::MonotonicNowNs();
  return leftNs > 0 ? leftNs : 0;
}

// Hands buffered bytes to the socket until it is full; a failed send loses the link.
void Flush() {
  while (link.state == LinkState::kUp && link.outHead < link.outTail) {
    const ssize_t sent =
        send(link.fd, outBuffer + link.outHead, link.outTail - link.outHead, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      link.outHead += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      Lose("send", sent < 0 ? errno : 0, sent < 0 ? nullptr : "the host took nothing");
      return;
    }
  }
  if (link.outHead == link.outTail) link.outHead = link.outTail = 0;
}

void TakeFrame(const FrameHeader& header, const uint8_t* payload) {
  if (header.kind == kPost) {
    // lParam is a 32-bit signed value in the message's own terms.
    QueueHostPost(header.msg, header.wParam, static_cast<LPARAM>(static_cast<int32_t>(header.lParam)),
                  static_cast<BYTE>(header.aux & 0x07));
    return;
  }
  // A REPLY: first the ones owed to waits that a signal ended, in order.
  if (link.abandonedReplies > 0) {
    --link.abandonedReplies;
    return;
  }
  if (!link.outstanding) {
    Lose("recv", 0, "the host sent a REPLY that nothing waited for");
    return;
  }
  link.outstanding = false;
  link.pendingReply->result = header.lParam;
  link.pendingReply->aux = header.aux;
  link.pendingReply->length = header.length;
  memcpy(link.pendingReply->payload, payload, header.length);
  link.pendingReply = nullptr;
  link.replied = true;
}

// Takes every whole frame from the incoming buffer; a frame that breaks the
// rules loses the link.
void ParseFrames() {
  size_t pos = 0;
  while (link.state == LinkState::kUp && link.inLength - pos >= kHeaderBytes) {
    const FrameHeader header = hostproto::DecodeHeader(inBuffer + pos);
    // A host sends only REPLY and POST frames.
    const hostproto::HeaderFault fault = hostproto::CheckHeader(header);
    if (fault != hostproto::HeaderFault::kNone || (header.kind != kReply && header.kind != kPost)) {
      char why[80];
      if (fault == hostproto::HeaderFault::kBadVersion) {
        snprintf(why, sizeof why, "the host sent a frame of version %u", unsigned(header.version));
      } else if (fault == hostproto::HeaderFault::kTooLong) {
        snprintf(why, sizeof why, "the host sent a frame of %u bytes", unsigned(header.length));
      } else {
        snprintf(why, sizeof why, "the host sent a frame of kind %u", unsigned(header.kind));
      }
      Lose("recv", 0, why);
      return;
    }
    if (link.inLength - pos < kHeaderBytes + header.length) break;
    TakeFrame(header, inBuffer + pos + kHeaderBytes);
    pos += kHeaderBytes + header.length;
  }
  if (link.state != LinkState::kUp) return;
  memmove(inBuffer, inBuffer + pos, link.inLength - pos);
  link.inLength -= pos;
}

void ReadFrames() {
  for (int round = 0; round < kMaxReadRounds && link.state == LinkState::kUp; ++round) {
    const ssize_t got = recv(link.fd, inBuffer + link.inLength, kInCapacity - link.inLength, MSG_DONTWAIT);
    if (got > 0) {
      link.inLength += static_cast<size_t>(got);
      ParseFrames();
    } else if (got == 0) {
      Lose("recv", 0, "the host closed the link");
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      Lose("recv", errno);
    }
  }
}

// Puts one frame into the outgoing buffer, waiting for room when it is full.
// False when the link is not up or a stop signal ended the wait.
bool Queue(const FrameHeader& header, const void* payload) {
  const size_t need = kHeaderBytes + header.length;
  const unsigned stopsBefore = link.stopsServed;
  while (link.state == LinkState::kUp && kOutCapacity - (link.outTail - link.outHead) < need) {
    Flush();
    if (link.state != LinkState::kUp || kOutCapacity - (link.outTail - link.outHead) >= need) break;
    Wait(HostWaitLeftNs());
    if (link.stopsServed != stopsBefore || HostWaitLeftNs() == 0) return false;
  }
  if (link.state != LinkState::kUp) return false;
  if (kOutCapacity - link.outTail < need) {
    memmove(outBuffer, outBuffer + link.outHead, link.outTail - link.outHead);
    link.outTail -= link.outHead;
    link.outHead = 0;
  }
  uint8_t encoded[kHeaderBytes];
  hostproto::EncodeHeader(header, encoded);
  memcpy(outBuffer + link.outTail, encoded, kHeaderBytes);
  if (header.length > 0) memcpy(outBuffer + link.outTail + kHeaderBytes, payload, header.length);
  link.outTail += need;
  Flush();
  return link.state == LinkState::kUp;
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
    if (fd < 0) {
      ReportOsError("socket", path, errno);
      return -1;
    }
    if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    close(fd);
    if (error != EINTR) {
      ReportOsError("connect", path, error);
      return -1;
    }
  }
  ReportOsError("connect", path, EINTR);
  return -1;
}
}  // namespace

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
  // A folder that is not there yet is made; only other failures are told.
  if (stat(path, &info) != 0) {
    if (errno != ENOENT) {
      ReportOsError("stat", path, errno);
      return false;
    }
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
      ReportOsError("mkdir", path, errno);
      return false;
    }
    if (stat(path, &info) != 0) {
      ReportOsError("stat", path, errno);
      return false;
    }
  }
  const char* refused = nullptr;
  if (!S_ISDIR(info.st_mode))
    refused = "not a folder";
  else if (info.st_uid != geteuid())
    refused = "owned by another user";
  // Only x bits let others reach a socket inside; those are the ones refused.
  else if ((info.st_mode & (S_IXGRP | S_IXOTH)) != 0)
    refused = "others may enter it";
  if (refused != nullptr) ReportOsError("runtime folder", path, 0, refused);
  return refused == nullptr;
}

LinkState State() { return link.state; }
uint16_t Handle() { return link.handle; }

bool Open(uint16_t handle) {
  if (link.state != LinkState::kNone) return link.state == LinkState::kUp && handle == link.handle;
  if (handle == 0) return false;
  char dir[sizeof(sockaddr_un::sun_path)];
  char path[sizeof(sockaddr_un::sun_path)];
  if (!RuntimeDir(dir, sizeof dir) || !EndpointPath(handle, path, sizeof path)) {
    ReportOsError("runtime folder", "", ENAMETOOLONG, "its path is too long for a socket");
    return false;
  }
  if (!PrepareRuntimeDir(dir)) return false;
  const int fd = ConnectTo(path);
  if (fd < 0) return false;
  struct ucred peer {};
  socklen_t size = sizeof peer;
  const char* refused = nullptr;
  int error = 0;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    refused = "getsockopt";
    error = errno;
  } else if (peer.uid != geteuid()) {
    refused = "connect";
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    refused = "fcntl";
    error = errno;
  }
  if (refused != nullptr) {
    ReportOsError(refused, path, error, error == 0 ? "the host runs as another user" : nullptr);
    close(fd);
    return false;
  }
  snprintf(linkPath, sizeof linkPath, "%s", path);
  link.fd = fd;
  link.handle = handle;
  link.state = LinkState::kUp;
  return true;
}

void Close() {
  if (link.state != LinkState::kUp) return;
  // What is still buffered gets a few seconds to reach a live host; a host
  // that has stopped reading cannot keep the program from ending.
  const unsigned stopsBefore = link.stopsServed;
  const int64_t giveUpNs = posix::MonotonicNowNs() + kCloseFlushNs;
  Flush();
  while (link.state == LinkState::kUp && link.outHead < link.outTail && link.stopsServed == stopsBefore) {
    const int64_t leftNs = giveUpNs - posix::MonotonicNowNs();
    if (leftNs <= 0) break;
    Wait(leftNs);
  }
  if (link.fd >= 0) close(link.fd);
  link.fd = -1;
  link.state = LinkState::kClosed;
  link.outHead = link.outTail = 0;
  link.inLength = 0;
}

void Reset() {
  if (link.fd >= 0) close(link.fd);
  link = Link{};
  linkPath[0] = '\0';
}

bool SendOneWay(const FrameHeader& header, const void* payload) {
  if (link.state != LinkState::kUp) return false;
  ServeStopSignals();
  return Queue(header, payload);
}

bool Request(const FrameHeader& header, const void* payload, Reply* reply) {
  if (link.state != LinkState::kUp || link.outstanding) return false;
  // Late answers to waits that a stop signal ended, if they have come by now.
  if (link.abandonedReplies > 0) Wait(0);
  // A signal that came before the request is only a Ctrl-C; one that comes
  // while the host has not answered also ends the wait.
  ServeStopSignals();
  const unsigned stopsBefore = link.stopsServed;
  if (!Queue(header, payload)) return false;
  // A host that still owes such an answer is not answering: the program is
  // stopping, so the frame goes out but nobody waits for its answer, which a
  // hung host would never give.
  if (link.abandonedReplies > 0) {
    ++link.abandonedReplies;
    return false;
  }
  link.outstanding = true;
  link.pendingReply = reply;
  link.replied = false;
  for (;;) {
    if (link.replied) return true;
    if (link.state != LinkState::kUp) return false;
    if (link.stopsServed != stopsBefore || HostWaitLeftNs() == 0) {
      link.outstanding = false;
      link.pendingReply = nullptr;
      ++link.abandonedReplies;
      return false;
    }
    Wait(HostWaitLeftNs());
  }
}

void ServeStopSignals() {
  if (StopSignalsTake()) {
    QueueStopChar();
    ++link.stopsServed;
    if (link.stopGraceEndNs < 0) link.stopGraceEndNs = posix::MonotonicNowNs() + kStopGraceNs;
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
  if (link.state == LinkState::kUp) {
    linkIndex = count;
    const short events = static_cast<short>(POLLIN | (link.outHead < link.outTail ? POLLOUT : 0));
    fds[count++] = {link.fd, events, 0};
  }
  count += CommPollFds(fds + count, kMaxPollFds - count);

  const int64_t deadlineNs = CommNextDeadlineNs();
  if (deadlineNs >= 0) {
    int64_t untilNs = deadlineNs - posix::MonotonicNowNs();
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
  if (linkIndex >= 0 && ready > 0 && link.state == LinkState::kUp) {
    const short revents = fds[linkIndex].revents;
    if (revents & (POLLIN | POLLHUP | POLLERR)) ReadFrames();
    if (revents & POLLOUT) Flush();
  }
  return ready > 0 || deadlineNs >= 0;
}

}  // namespace hostlink
