// The paced machine; see machine.h.
#include "bench/machine.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "bench/clock.h"

namespace bench {

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// After this many character times with nothing on the line the machine sleeps
// until a character comes, so an idle line costs the machine nothing.
constexpr int64_t kIdleSlots = 2000;
// At most this many missed slots are taken at once after a late wake-up.
constexpr int64_t kMaxCatchUp = 65536;
// The machine's own queue of characters read from the pty: as much as the
// pty's line discipline holds, so a sender that runs ahead meets the same
// back-pressure as before.
constexpr int64_t kQueueLimit = 4096;
// Unpaced sending: up to 4096 characters whenever the pty takes them.
constexpr size_t kUnpacedChunk = 4096;
// How often the sending side looks whether the receiver has set up the line,
// and how long it then gives the receiver to start reading.
constexpr int kReceiverPollMs = 10;
constexpr int kReceiverSettleMs = 100;
// Above ordinary processes, below the kernel's own real-time threads.
constexpr int kRealTimePriority = 20;

void WriteByte(int fd, uint8_t byte) {
  while (write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void Raise(std::atomic<uint64_t>& value, uint64_t candidate) {
  if (candidate > value.load()) value.store(candidate);
}

[[noreturn]] void DiscardForever(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, -1);
    uint8_t in[4096];
    while (read(fd, in, sizeof in) > 0) {
    }
  }
}

// Counts one XOFF once its XON is decided: with the others, or left out when
// the machine was late with it.
void CloseXoff(uint64_t after, bool late, uint64_t waiting, MachineStats* s) {
  s->openAfter.store(-1);
  if (late) {
    s->xoffsLeftOut.fetch_add(1);
    Raise(s->leftOutMax, after);
    return;
  }
  s->xoffsCounted.fetch_add(1);
  Raise(s->waitingMax, waiting);
  Raise(s->afterXoffMax, after);
  s->afterXoffSum.fetch_add(after);
}

// The control's buffer: filled from the line, worked off at the control's pace.
struct ControlBuffer {
  int count = 0;
  double credit = 0;  // characters the control could have taken, not yet taken
  int64_t lastNs = 0;
  double perNs = 0;

  void WorkOff(int64_t now) {
    if (count > 0) {
      credit += double(now - lastNs) * perNs;
      int taken = credit >= count ? count : int(credit);
      count -= taken;
      credit -= taken;
    }
    if (count == 0) credit = 0;  // an empty buffer saves nothing up
    lastNs = now;
  }
};

[[noreturn]] void RunReader(int fd, const MachineConfig& c, MachineStats* s) {
  std::vector<uint8_t> chunk(kQueueLimit);
  ControlBuffer buffer;
  const double drain = c.drainPerSecond > 0 ? c.drainPerSecond : double(kNsPerS) / double(c.charNs);
  buffer.perNs = drain / double(kNsPerS);
  buffer.lastNs = MonotonicNowNs();
  const int64_t lateNs = c.lateNs > 0 ? c.lateNs : c.charNs / 2;
  bool xoffOut = false;  // XOFF sent, XON not yet
  bool holding = false;  // the hold XOFF: no XON follows
  uint64_t afterXoff = 0;
  bool xoffLate = false;     // the machine decided or sent this XOFF late
  uint64_t xoffWaiting = 0;  // characters already in the pty when it was decided
  int pendingCtrl = -1;      // XOFF or XON on its way to the sender
  int64_t ctrlAtNs = 0;
  int64_t idleSlots = 0;
  int64_t queued = 0;  // characters read from the pty, not yet taken in a slot
  int64_t next = MonotonicNowNs() + c.charNs;
  s->originNs.store(next);
  for (;;) {
    if (idleSlots >= kIdleSlots && pendingCtrl < 0 && buffer.count == 0 && queued == 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, -1);
      const int64_t now = MonotonicNowNs();
      // The character that woke us started now and is complete one character time later.
      next = now + c.charNs;
      buffer.lastNs = now;
      idleSlots = 0;
    }
    SleepUntilNs(pendingCtrl >= 0 && ctrlAtNs < next ? ctrlAtNs : next);
    int64_t now = MonotonicNowNs();
    if (pendingCtrl >= 0 && now >= ctrlAtNs) {
      if (pendingCtrl == kXoff && now - ctrlAtNs > lateNs) {
        xoffLate = true;
        s->openLate.store(1);
      }
      WriteByte(fd, uint8_t(pendingCtrl));
      if (pendingCtrl == kXoff && holding) s->holding.store(1);
      pendingCtrl = -1;
    }
    if (now < next) continue;
    // Take all the kernel has delivered into the machine's own queue. A read
    // that finds nothing waits for deliveries under way (the pty's buffer
    // work), so a late delivery makes the machine late, and its slots are
    // filled afterwards, instead of leaving a backlog behind in the pty.
    if (queued < kQueueLimit) {
      const ssize_t n = read(fd, chunk.data(), size_t(kQueueLimit - queued));
      if (n > 0) queued += n;
      now = MonotonicNowNs();
    }
    int64_t due = 1 + (now - next) / c.charNs;
    if (due > kMaxCatchUp) {
      due = kMaxCatchUp;
      next = now - (due - 1) * c.charNs;
    }
    const int64_t firstSlot = next;
    next += due * c.charNs;
    if (due > 1) s->lateSlots.fetch_add(uint64_t(due - 1));

    // Each slot in turn, as the line would have brought them: the characters
    // that waited fill the first slots.
    const int64_t got = queued < due ? queued : due;
    queued -= got;
    if (got == 0)
      idleSlots += due;
    else
      idleSlots = 0;
    for (int64_t k = 0; k < due; ++k) {
      const int64_t at = firstSlot + k * c.charNs;
      buffer.WorkOff(at);
      const int64_t span = (at - s->originNs.load()) / kSpanNs;
      if (span >= 0 && span < kSpanCount) {
        Span& p = s->spans[span];
        p.slots.fetch_add(1);
        if (k < got) p.characters.fetch_add(1);
        if (now - at > p.worstLateNs.load()) p.worstLateNs.store(now - at);
      }
      if (k < got) {
        if (s->firstNs.load() == 0) s->firstNs.store(at);
        s->lastNs.store(at);
        s->received.fetch_add(1);
        if (buffer.count < c.bufferSize)
          ++buffer.count;
        else
          s->overflows.fetch_add(1);
        if (xoffOut) s->openAfter.store(int64_t(++afterXoff));
      }
      const bool holdNow = c.holdAfterChars >= 0 && int64_t(s->received.load()) >= c.holdAfterChars;
      const bool xoffNow = !xoffOut && (buffer.count >= c.highMark || holdNow);
      const bool xonNow = xoffOut && !holding && buffer.count <= c.lowMark;
      if (!xoffNow && !xonNow) continue;
      if (pendingCtrl >= 0) WriteByte(fd, uint8_t(pendingCtrl));  // a late wake-up decided both
      xoffOut = xoffNow;
      pendingCtrl = xoffNow ? kXoff : kXon;
      ctrlAtNs = at + c.charNs;
      if (xoffNow) {
        holding = holdNow;
        afterXoff = 0;
        // Characters of the slots after this one in the same wake-up were sent
        // before the machine made up its mind.
        xoffLate = now - at > lateNs;
        int inPty = 0;
        if (ioctl(fd, FIONREAD, &inPty) != 0) inPty = 0;
        xoffWaiting = uint64_t(inPty) + uint64_t(queued) + uint64_t(got > k + 1 ? got - k - 1 : 0);
        s->xoffs.fetch_add(1);
        s->openLate.store(xoffLate ? 1 : 0);
        s->openWaiting.store(xoffWaiting);
        s->openAfter.store(0);
      } else {
        CloseXoff(afterXoff, xoffLate, xoffWaiting, s);
      }
    }
    s->doneNs.store(next);
  }
}

// Takes the receiver's XOFF and XON off the line; held says whether it holds us.
void ReadFlowControl(int fd, bool* held, MachineStats* s) {
  uint8_t in[256];
  ssize_t n;
  while ((n = read(fd, in, sizeof in)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if ((in[i] & 0x7F) == kXoff) {
        *held = true;
        s->heldByReceiver.fetch_add(1);
      }
      if ((in[i] & 0x7F) == kXon) *held = false;
    }
  }
}

[[noreturn]] void RunSender(int fd, const MachineConfig& c, MachineStats* s) {
  if (c.dataSize == 0) DiscardForever(fd);
  // The receiver has set up its end when the pty's settings show its own
  // (varnolix marks line errors, which a fresh pty does not).
  if (c.slaveFd >= 0) {
    termios t{};
    while (tcgetattr(c.slaveFd, &t) == 0 && !(t.c_iflag & PARMRK)) SleepMs(kReceiverPollMs);
    SleepMs(kReceiverSettleMs);
  }
  size_t pos = 0;
  bool held = false;
  int64_t next = MonotonicNowNs();
  for (;;) {
    if (pos == c.dataSize) {
      s->sourceDone.store(1);
      DiscardForever(fd);
    }
    size_t room = kUnpacedChunk;
    if (c.paced) {
      SleepUntilNs(next);
      const int64_t now = MonotonicNowNs();
      int64_t due = 1 + (now - next) / c.charNs;
      if (due > kMaxCatchUp) {
        due = kMaxCatchUp;
        next = now;
      }
      next += due * c.charNs;
      room = size_t(due);
      ReadFlowControl(fd, &held, s);
    } else {
      pollfd p{fd, short(held ? POLLIN : POLLIN | POLLOUT), 0};
      poll(&p, 1, -1);
      ReadFlowControl(fd, &held, s);
      if (!(p.revents & POLLOUT)) continue;
    }
    if (held) continue;
    if (room > c.dataSize - pos) room = c.dataSize - pos;
    const ssize_t w = write(fd, c.data + pos, room);
    if (w > 0) {
      pos += size_t(w);
      s->sent.fetch_add(uint64_t(w));
    }
  }
}

}  // namespace

void RunMachine(int masterFd, const MachineConfig& config, MachineStats* stats) {
  sched_param priority{};
  priority.sched_priority = kRealTimePriority;
  if (sched_setscheduler(0, SCHED_FIFO, &priority) == 0) stats->realTime.store(1);
  if (config.source) RunSender(masterFd, config, stats);
  RunReader(masterFd, config, stats);
}

}  // namespace bench
