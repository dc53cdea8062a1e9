// The scripted machine: one thread that ppolls the master, a wake-up pipe and
// the next deadline (a paced byte, the end of a hold). Received bytes are taken
// one at a time in arrival order: recorded, matched against the triggers and
// handed to the hook. A hold's XOFF and XON go out ahead of the send queue, as
// a control's own flow control would.
#include "tests/system/support/machine.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <chrono>

#include "posix/clock.h"
#include "posix/line_rate.h"
#include "posix/pty.h"

namespace systest {
namespace {
constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kEtb = 0x17;
constexpr int64_t kNsPerMs = 1000000;

char IsoCode(char ch) {
  uint8_t c = uint8_t(ch) & 0x7F;
  return char((std::popcount(c) & 1) != 0 ? c | 0x80 : c);
}

// The check that makes start XOR the frame's bytes after its first (the check
// included) zero in the low 7 bits.
char CheckOf(uint8_t start, const std::string& bytes) {
  uint8_t check = start;
  for (char b : bytes) check ^= uint8_t(b);
  return char(check & 0x7F);
}
}  // namespace

std::string Iso(const std::string& text) {
  std::string codes;
  for (char ch : text) codes.push_back(IsoCode(ch));
  return codes;
}

std::string Strip(const std::string& codes) {
  std::string text;
  for (char b : codes) text.push_back(char(uint8_t(b) & 0x7F));
  return text;
}

std::string OpeningFrame(const std::string& text) {
  std::string body = Iso(text) + IsoCode(char(kEtb));
  return IsoCode(char(kSoh)) + body + CheckOf(kSoh, body);
}

std::string DataFrame(const std::string& line, bool badCheck) {
  std::string body = Iso(line + "\n") + IsoCode(char(kEtb));
  char check = CheckOf(kStx, body);
  if (badCheck) check = char(check ^ 0x01);
  return IsoCode(char(kStx)) + body + check;
}

bool FrameReader::Feed(uint8_t byte) {
  const uint8_t ch = byte & 0x7F;
  switch (state_) {
    case State::kIdle:
      if (ch == kStx) {
        raw_.clear();
        state_ = State::kText;
      } else if (ch == kEtx) {
        etx_ = true;
      }
      return false;
    case State::kText:
      raw_.push_back(char(byte));
      if (ch == kEtb) state_ = State::kCheck;
      return false;
    case State::kCheck: {
      Frame frame;
      frame.good = CheckOf(kStx, raw_) == char(ch);
      frame.text = Strip(raw_.substr(0, raw_.size() - 1));  // without ETB
      frames_.push_back(frame);
      state_ = State::kIdle;
      return true;
    }
  }
  return false;
}

Machine::~Machine() { Close(); }

bool Machine::Open() {
  Close();
  posix::PtyPair pty;
  std::string why;
  if (!posix::OpenPtyPair(&pty, true, &why)) return false;
  master_ = pty.master;
  slave_ = pty.slave;
  slavePath_ = pty.slavePath;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  stopping_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void Machine::Close() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    Wake();
    thread_.join();
  }
  for (int* fd : {&master_, &slave_, &wakeRead_, &wakeWrite_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Through the master, which reads the slave's settings.
bool Machine::Line(LineSettings* settings) const {
  struct termios t {};
  if (tcgetattr(master_, &t) != 0) return false;
  settings->rate = posix::ReadLineRate(master_);
  switch (t.c_cflag & CSIZE) {
    case CS5: settings->dataBits = 5; break;
    case CS6: settings->dataBits = 6; break;
    case CS7: settings->dataBits = 7; break;
    default: settings->dataBits = 8; break;
  }
  settings->parity = (t.c_cflag & PARENB) != 0;
  settings->oddParity = (t.c_cflag & PARODD) != 0;
  settings->twoStopBits = (t.c_cflag & CSTOPB) != 0;
  return true;
}

void Machine::Send(const std::string& bytes, int gapUs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (char b : bytes) out_.push_back({uint8_t(b), int64_t(gapUs) * 1000});
  }
  Wake();
}

void Machine::When(const std::string& trigger, const std::string& answer, bool once) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back({trigger, answer, once, false});
}

void Machine::OnByte(std::function<std::string(uint8_t)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void Machine::HoldAt(size_t afterBytes, int holdMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holds_.push_back({afterBytes, int64_t(holdMs) * kNsPerMs, 0, 0, 0, 0});
  }
  Wake();
}

void Machine::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  tcflush(slave_, TCIOFLUSH);
  tcflush(master_, TCIOFLUSH);
  received_.clear();
  out_.clear();
  rules_.clear();
  holds_.clear();
  hook_ = nullptr;
}

std::string Machine::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<size_t> Machine::HoldCounts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<size_t> counts;
  for (const Hold& hold : holds_) {
    if (hold.state == 2) counts.push_back(hold.count);
  }
  return counts;
}

bool Machine::WaitFor(const std::function<bool(const std::string&)>& done, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(received_); });
}

bool Machine::WaitForBytes(size_t count, int timeoutMs) const {
  return WaitFor([count](const std::string& got) { return got.size() >= count; }, timeoutMs);
}

bool Machine::WaitIdle(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    if (!out_.empty()) return false;
    for (const Hold& hold : holds_) {
      if (hold.state == 1) return false;
    }
    return true;
  });
}

bool Machine::WaitReadable(size_t count, int timeoutMs) const {
  if (!WaitIdle(timeoutMs)) return false;
  for (int waited = 0; waited < timeoutMs; ++waited) {
    int waiting = 0;
    if (ioctl(slave_, FIONREAD, &waiting) == 0 && size_t(waiting) >= count) return true;
    struct timespec pause = {0, kNsPerMs};
    nanosleep(&pause, nullptr);
  }
  return false;
}

bool Machine::WaitQuiet(int quietMs, int timeoutMs) const {
  const int64_t quietNs = int64_t(quietMs) * kNsPerMs;
  const int64_t giveUpNs = posix::MonotonicNowNs() + int64_t(timeoutMs) * kNsPerMs;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const int64_t nowNs = posix::MonotonicNowNs();
    const int64_t quietForNs = nowNs - lastByteNs_;
    if (quietForNs >= quietNs) return true;
    if (nowNs >= giveUpNs) return false;
    changed_.wait_for(lock, std::chrono::nanoseconds(quietNs - quietForNs));
  }
}

void Machine::Wake() {
  const char byte = 1;
  if (wakeWrite_ >= 0) {
    [[maybe_unused]] ssize_t n = write(wakeWrite_, &byte, 1);
  }
}

// Called with the lock held.
void Machine::WriteNow(char byte) {
  for (int tries = 0; tries < 100; ++tries) {
    ssize_t n = write(master_, &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd fd = {master_, POLLOUT, 0};
      poll(&fd, 1, 100);
      continue;
    }
    return;
  }
}

// Called with the lock held; releases it around the hook.
void Machine::TakeByte(uint8_t byte) {
  received_.push_back(char(byte));
  lastByteNs_ = posix::MonotonicNowNs();
  for (Rule& rule : rules_) {
    if (rule.spent || rule.trigger.empty() || received_.size() < rule.trigger.size()) continue;
    if (received_.compare(received_.size() - rule.trigger.size(), rule.trigger.size(), rule.trigger) != 0) {
      continue;
    }
    for (char b : rule.answer) out_.push_back({uint8_t(b), 0});
    if (rule.once) rule.spent = true;
  }
  if (hook_) {
    std::function<std::string(uint8_t)> hook = hook_;
    mutex_.unlock();
    std::string answer = hook(byte);
    mutex_.lock();
    for (char b : answer) out_.push_back({uint8_t(b), 0});
  }
  changed_.notify_all();
}

// Called with the lock held.
void Machine::ReadAvailable() {
  for (;;) {
    unsigned char chunk[512];
    ssize_t n = read(master_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN, or EIO while no slave is open
    for (ssize_t i = 0; i < n; ++i) TakeByte(chunk[i]);
  }
}

// Called with the lock held.
void Machine::StartHolds(int64_t nowNs) {
  for (Hold& hold : holds_) {
    if (hold.state != 0 || received_.size() < hold.afterBytes) continue;
    WriteNow(kXoff);
    hold.state = 1;
    hold.mark = received_.size();
    hold.endNs = nowNs + hold.holdNs;
  }
}

// Called with the lock held.
void Machine::EndHolds(int64_t nowNs) {
  for (Hold& hold : holds_) {
    if (hold.state != 1 || nowNs < hold.endNs) continue;
    ReadAvailable();  // whatever reached the line before XON counts
    hold.count = received_.size() - hold.mark;
    hold.state = 2;
    WriteNow(kXon);
    changed_.notify_all();
  }
}

// Called with the lock held.
void Machine::SendDue(int64_t nowNs) {
  std::string run;
  while (!out_.empty()) {
    const Outgoing& next = out_.front();
    if (next.gapNs > 0 && nowNs < lastSentNs_ + next.gapNs) break;
    // A paced byte goes alone; unpaced ones go together.
    if (next.gapNs > 0 && !run.empty()) break;
    run.push_back(char(next.byte));
    const bool paced = next.gapNs > 0;
    out_.pop_front();
    if (paced) break;
  }
  size_t done = 0;
  while (done < run.size()) {
    ssize_t n = write(master_, run.data() + done, run.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // What the line did not take goes back to the front of the queue.
  for (size_t i = run.size(); i > done; --i) out_.push_front({uint8_t(run[i - 1]), 0});
  if (done > 0) {
    lastSentNs_ = nowNs;
    changed_.notify_all();
  }
}

int64_t Machine::NextDeadlineNs(int64_t nowNs) const {
  int64_t next = nowNs + 50 * kNsPerMs;  // a look now and then, whatever happens
  auto consider = [&](int64_t at) {
    if (at < next) next = at;
  };
  if (!out_.empty()) consider(out_.front().gapNs > 0 ? lastSentNs_ + out_.front().gapNs : nowNs);
  for (const Hold& hold : holds_) {
    if (hold.state == 1) consider(hold.endNs);
  }
  return next;
}

void Machine::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) return;
    const int64_t nowNs = posix::MonotonicNowNs();
    ReadAvailable();
    StartHolds(nowNs);
    EndHolds(nowNs);
    SendDue(nowNs);
    int64_t waitNs = NextDeadlineNs(posix::MonotonicNowNs()) - posix::MonotonicNowNs();
    if (waitNs < 0) waitNs = 0;
    struct pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master_, POLLIN, 0}};
    if (waitNs == 0) {
      // A byte is due but the line did not take it: wait until it can.
      fds[1].events |= POLLOUT;
      waitNs = 50 * kNsPerMs;
    }
    lock.unlock();
    struct timespec timeout = {time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
    ppoll(fds, 2, &timeout, nullptr);
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    // Without a slave the master reports a hang-up at once: do not spin on it.
    if (fds[1].revents & POLLHUP) {
      struct timespec pause = {0, 5 * kNsPerMs};
      nanosleep(&pause, nullptr);
    }
    lock.lock();
  }
}

}  // namespace systest
