// The test host: one thread that polls the listening socket, the current
// connection and a wake-up pipe; it parses frames from a byte buffer (so short
// reads are fine), records them and answers from the script under one mutex.
// Writes from the test's thread (posts, raw bytes) share that mutex.
#include "tests/system/support/test_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testhost {
namespace {
// The header is kind (1 byte), version (1), msg (2), wParam (2), aux (2), lParam (4) and length
// (4), which makes 16 bytes.
constexpr size_t kHeaderBytes = 16;
// A header that announces more than this is counted as a protocol error, which bounds how much the
// receive buffer can grow.
constexpr uint32_t kMaxPayload = 4096;
constexpr uint16_t kWmKeyDown = 0x0100;
constexpr uint16_t kWmChar = 0x0102;
constexpr uint16_t kWmSysKeyDown = 0x0104;

// Every field on the wire is little-endian, with the low byte first.
void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A REPLY carries the result in lParam and the "wrote" flag in aux bit 0, with msg and wParam left
// at 0.
std::string ReplyFrame(uint32_t result, uint16_t aux, const std::string& payload) {
  Frame reply;
  reply.kind = kReply;
  reply.lParam = result;
  reply.aux = aux;
  reply.payload = payload;
  return EncodeFrame(reply);
}
}  // namespace

// A non-negative length lets a test send a header whose length disagrees with the payload it
// actually carries.
std::string EncodeFrame(const Frame& frame, int64_t length) {
  std::string out;
  out.push_back(static_cast<char>(frame.kind));
  out.push_back(static_cast<char>(frame.version));
  Put16(out, frame.msg);
  Put16(out, frame.wParam);
  Put16(out, frame.aux);
  Put32(out, frame.lParam);
  Put32(out, static_cast<uint32_t>(length < 0 ? static_cast<int64_t>(frame.payload.size()) : length));
  return out + frame.payload;
}

TestHost::TestHost() = default;
TestHost::~TestHost() { Stop(); }

namespace {
// Makes the socket and listens as another user: the peer's credentials a
// program checks are those of the listen() call. The raw calls change this
// thread's effective ids only (the C library's would change every thread's),
// and the real and saved ids stay root's, so the way back is open.
int ListenAs(int owner, const struct sockaddr_un& address) {
  // Passing -1 keeps the real and saved ids at root. The group id is changed while the effective
  // user is still root, because changing it is refused afterwards.
  if (owner >= 0 &&
      (syscall(SYS_setresgid, -1, owner, -1) != 0 || syscall(SYS_setresuid, -1, owner, -1) != 0)) {
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && (bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0 ||
                  listen(fd, 4) != 0)) {
    close(fd);
    fd = -1;
  }
  // The effective uid goes back to root first, since only root may then restore the group. The
  // process aborts if this fails, because the thread would otherwise keep running as the other
  // user.
  if (owner >= 0 && (syscall(SYS_setresuid, -1, 0, -1) != 0 || syscall(SYS_setresgid, -1, 0, -1) != 0))
    abort();
  return fd;
}
}  // namespace

bool TestHost::Start(const std::string& runDir, uint16_t handle, int owner) {
  Stop();
  // An existing directory is accepted and keeps its current mode.
  if (mkdir(runDir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (owner >= 0 && chown(runDir.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)) != 0)
    return false;
  char name[32];
  // The handle is written as four hex digits, so 0x1A2B gives "/wnd-1A2B.sock".
  snprintf(name, sizeof name, "/wnd-%04X.sock", static_cast<unsigned>(handle));
  socketPath_ = runDir + name;
  // A socket file left behind by an earlier host would make bind fail.
  unlink(socketPath_.c_str());
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // sun_path has to hold the path and its NUL, and this check is what makes the strcpy below stay
  // in bounds.
  if (socketPath_.size() >= sizeof address.sun_path) return false;
  strcpy(address.sun_path, socketPath_.c_str());
  owner_ = owner;
  listenFd_ = ListenAs(owner, address);
  if (listenFd_ < 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  stopping_ = false;
  // The thread starts only after every descriptor is set, because Serve reads listenFd_ and
  // wakeRead_ without the lock.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void TestHost::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // stopping_ is set under the lock, and the byte on the pipe wakes the poll, which would
      // otherwise wait forever.
      stopping_ = true;
    }
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(wakeWrite_, &byte, 1);
    thread_.join();
  }
  // After the join only this thread touches the descriptors.
  std::lock_guard<std::mutex> lock(mutex_);
  CloseConnectionLocked();
  for (int* fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!socketPath_.empty()) unlink(socketPath_.c_str());
}

void TestHost::SetReply(uint16_t msg, const Reply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  standing_[msg] = reply;
}

void TestHost::QueueReplies(uint16_t msg, const std::vector<Reply>& replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Reply>& queue = queued_[msg];
  queue.insert(queue.end(), replies.begin(), replies.end());
}

void TestHost::SetText(uint16_t number, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_[number] = text;
}

void TestHost::HoldReplies(uint16_t msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_[msg] = true;
}

bool TestHost::AnswerHeld(const Reply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // heldCount_ counts held frames that have not been answered yet. The reply simply goes out next
  // on the stream, whichever kind the oldest held frame was.
  if (heldCount_ == 0) return false;
  --heldCount_;
  return WriteLocked(ReplyFrame(reply.result, reply.wrote ? 1 : 0, reply.text));
}

void TestHost::SetBoxAnswer(int16_t button) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxAnswer_ = button;
}

void TestHost::QueueBoxAnswers(const std::vector<int16_t>& buttons) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxAnswers_.insert(boxAnswers_.end(), buttons.begin(), buttons.end());
}

void TestHost::HoldBoxes(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdBoxes_ = hold;
}

void TestHost::OnFrame(std::function<void(const Frame&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

bool TestHost::Post(uint16_t msg, uint16_t wParam, uint32_t lParam, uint16_t modifiers) {
  Frame post;
  post.kind = kPost;
  post.msg = msg;
  post.wParam = wParam;
  post.lParam = lParam;
  post.aux = modifiers;
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteLocked(EncodeFrame(post));
}

bool TestHost::PostChar(uint8_t character, uint8_t scanCode, uint16_t modifiers) {
  return Post(kWmChar, character, (static_cast<uint32_t>(scanCode) << 16) | 1u, modifiers);
}

bool TestHost::PostKeyDown(uint16_t virtualKey, uint16_t modifiers) {
  return Post((modifiers & kAlt) != 0 ? kWmSysKeyDown : kWmKeyDown, virtualKey, 1u, modifiers);
}

bool TestHost::SendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteLocked(bytes);
}

void TestHost::Disconnect() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The serving thread sees the end of the connection and closes its side.
  if (connFd_ >= 0) shutdown(connFd_, SHUT_RDWR);
}

std::vector<Frame> TestHost::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<Frame> TestHost::FramesOf(uint16_t msg, uint8_t kind) const {
  std::vector<Frame> result;
  // Frames() copies the frames under the lock, so the filtering here needs no lock.
  for (const Frame& frame : Frames()) {
    if (frame.msg == msg && (kind == 0 || frame.kind == kind)) result.push_back(frame);
  }
  return result;
}

std::string TestHost::PrintedText() const {
  std::string text;
  for (const Frame& frame : Frames()) {
    if (frame.kind == kPrint) text += frame.payload;
  }
  return text;
}

bool TestHost::WaitFor(const std::function<bool()>& done, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under mutex_ before the first wait and after each wake-up, so the
  // lambdas can read the fields directly. One that is already true returns at once.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

bool TestHost::WaitForFrames(size_t count, int timeoutMs) const {
  return WaitFor([&] { return frames_.size() >= count; }, timeoutMs);
}

bool TestHost::WaitForFrame(uint8_t kind, uint16_t msg, int timeoutMs) const {
  return WaitFor(
      [&] {
        for (const Frame& frame : frames_) {
          if (frame.kind == kind && frame.msg == msg) return true;
        }
        return false;
      },
      timeoutMs);
}

bool TestHost::WaitForConnections(int count, int timeoutMs) const {
  return WaitFor([&] { return connections_ >= count; }, timeoutMs);
}

bool TestHost::WaitForDisconnect(int timeoutMs) const {
  // connections_ > 0 tells "the program disconnected" apart from "no program has connected yet".
  return WaitFor([&] { return connections_ > 0 && connFd_ < 0; }, timeoutMs);
}

int TestHost::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int TestHost::ProtocolErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocolErrors_;
}

bool TestHost::WriteLocked(const std::string& bytes) {
  size_t done = 0;
  // Partial sends are continued from where they stopped. MSG_NOSIGNAL turns a peer that has gone
  // into an error rather than a SIGPIPE. With no connection the result is false.
  while (connFd_ >= 0 && done < bytes.size()) {
    const ssize_t sent = send(connFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return connFd_ >= 0;
}

void TestHost::CloseConnectionLocked() {
  if (connFd_ >= 0) close(connFd_);
  connFd_ = -1;
  // Frames held on a closed connection can never be answered, so the count starts over.
  heldCount_ = 0;
  changed_.notify_all();
}

void TestHost::HandleFrame(const Frame& frame) {
  std::function<void(const Frame&)> hook;
  bool held = false;
  {
    // Recorded and counted as held before the hook runs, so that whatever the
    // hook sets off already sees both.
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
    // held_[frame.msg] adds a false entry for a message that was never held, which leaves its
    // meaning unchanged.
    held = (frame.kind == kBox && holdBoxes_) || (frame.kind == kSend && held_[frame.msg]);
    if (held) ++heldCount_;
    hook = hook_;
    changed_.notify_all();
  }
  // The hook runs without the lock, so it may call TestHost methods, which take the lock, without
  // deadlocking.
  if (hook) hook(frame);
  if (held) return;

  std::lock_guard<std::mutex> lock(mutex_);
  if (frame.kind == kBox) {
    int16_t button = boxAnswer_;
    if (!boxAnswers_.empty()) {
      button = boxAnswers_.front();
      boxAnswers_.erase(boxAnswers_.begin());
    }
    // The button goes through uint16_t so it is not sign-extended: -1 becomes 0x0000FFFF.
    WriteLocked(ReplyFrame(static_cast<uint32_t>(static_cast<uint16_t>(button)), 0, ""));
    return;
  }
  if (frame.kind != kSend) return;
  Reply reply;
  // The order of precedence is queued answer, then standing answer, then the HM_PUT_LINE default,
  // then the SetText text, and finally the zero reply built by Reply's defaults.
  std::vector<Reply>& queue = queued_[frame.msg];
  if (!queue.empty()) {
    reply = queue.front();
    queue.erase(queue.begin());
  } else if (standing_.count(frame.msg) != 0) {
    reply = standing_[frame.msg];
  } else if (frame.msg == kHmPutLine) {
    reply.result = static_cast<uint32_t>(linesTaken_ + 1);
  } else if (frame.msg == kHmGetText && texts_.count(frame.wParam) != 0) {
    reply = {0, true, texts_[frame.wParam]};
  }
  // Every HM_PUT_LINE is counted, scripted or not, so on a connection the first default reply is 1
  // and the next is 2.
  if (frame.msg == kHmPutLine) ++linesTaken_;
  WriteLocked(ReplyFrame(reply.result, reply.wrote ? 1 : 0, reply.text));
}

void TestHost::Serve() {
  std::string buffer;
  for (;;) {
    struct pollfd fds[3];
    int connIndex = -1;
    int count = 0;
    // fds[0] is always the wake pipe. The second entry is the connection while one exists and the
    // listening socket otherwise, so only one run is served at a time.
    fds[count++] = {wakeRead_, POLLIN, 0};
    int conn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      conn = connFd_;
    }
    if (conn >= 0) {
      connIndex = count;
      fds[count++] = {conn, POLLIN, 0};
    } else {
      fds[count++] = {listenFd_, POLLIN, 0};
    }
    if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The pipe byte is never drained, so it stays readable. Looping back reaches the stopping_
    // check, which returns.
    if (fds[0].revents != 0) continue;  // Stop: looked at above
    if (connIndex < 0) {
      if ((fds[1].revents & POLLIN) == 0) continue;
      const int accepted = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) continue;
      struct ucred peer {};
      socklen_t size = sizeof peer;
      // The connecting process must run as the expected user. Any other peer is closed and is
      // neither counted nor served.
      const uid_t expected = owner_ >= 0 ? static_cast<uid_t>(owner_) : geteuid();
      if (getsockopt(accepted, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != expected) {
        close(accepted);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      connFd_ = accepted;
      ++connections_;
      // The line count and the byte buffer start over for each run served, because bytes left from
      // a broken connection must not prefix the next one.
      linesTaken_ = 0;
      buffer.clear();
      changed_.notify_all();
      continue;
    }
    char chunk[8192];
    const ssize_t got = recv(conn, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 means the program closed its side; any other error also ends the connection.
    if (got <= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      CloseConnectionLocked();
      continue;
    }
    buffer.append(chunk, static_cast<size_t>(got));
    size_t pos = 0;
    bool broken = false;
    // Only complete frames are taken. A partial header or payload stays in buffer until the next
    // recv completes it.
    while (buffer.size() - pos >= kHeaderBytes) {
      const auto* header = reinterpret_cast<const unsigned char*>(buffer.data() + pos);
      Frame frame;
      frame.kind = header[0];
      frame.version = header[1];
      frame.msg = Get16(header + 2);
      frame.wParam = Get16(header + 4);
      frame.aux = Get16(header + 6);
      frame.lParam = Get32(header + 8);
      const uint32_t length = Get32(header + 12);
      const bool knownKind =
          frame.kind == kSend || frame.kind == kBox || frame.kind == kBeep || frame.kind == kPrint;
      // Only the kinds the program sends are accepted, at version 1. A REPLY or POST coming from
      // the program breaks the rules.
      if (!knownKind || frame.version != 1 || length > kMaxPayload) {
        broken = true;
        break;
      }
      if (buffer.size() - pos < kHeaderBytes + length) break;
      frame.payload = buffer.substr(pos + kHeaderBytes, length);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The frame is tagged with the run it came from, 1 for the first connection accepted.
        frame.connection = connections_;
      }
      HandleFrame(frame);
      pos += kHeaderBytes + length;
    }
    // Only the consumed bytes are dropped. After an error the rest is discarded when the next
    // connection is accepted.
    buffer.erase(0, pos);
    if (broken) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++protocolErrors_;
      CloseConnectionLocked();
    }
  }
}

}  // namespace testhost
