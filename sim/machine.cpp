// The machine on its line: the setup (the program to punch, the output file,
// the pseudo-terminal) and the loop that drives the control (control.h).
//
// Each pass reads the clock once, reads everything waiting on the line as one
// batch, hands the batch and then the time to the control, writes the rows it
// gives back, and ppolls until the next deadline it names, until a row arrives,
// the line can be written again or the other side hangs up. Nothing spins:
// every wait has a reason and a deadline.
#include "sim/machine.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "posix/clock.h"
#include "sim/control.h"
#include "sim/port.h"
#include "sim/punch.h"

namespace sim {

namespace {

// The most rows taken as one batch, so that a sender faster than the machine
// reads cannot keep it from answering.
constexpr size_t BATCH_ROWS_MAX = 65536;

// Everything waiting is one batch. A read of a pseudo-terminal may return
// part of what the other side has written while the rest is still on its way
// through the kernel; only a read that finds nothing waits for that, so the
// batch ends there.
std::vector<uint8_t> ReadBatch(int fd) {
  std::vector<uint8_t> rows;
  for (;;) {
    uint8_t buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rows.insert(rows.end(), buf, buf + n);
    if (rows.size() >= BATCH_ROWS_MAX) break;
  }
  return rows;
}

// Writes what the line takes; the rest waits in pending for POLLOUT. A line
// that is gone takes everything.
void Write(int fd, std::deque<uint8_t>& pending) {
  while (!pending.empty()) {
    uint8_t chunk[512];
    size_t n = std::min(pending.size(), sizeof chunk);
    std::copy(pending.begin(), pending.begin() + long(n), chunk);
    ssize_t w = write(fd, chunk, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) return;  // the other side is not reading
    if (w <= 0) {
      pending.clear();
      return;
    }
    pending.erase(pending.begin(), pending.begin() + w);
  }
}

void Run(const MachineOptions& o, MachineReport& r, MachinePort& port, Control& control) {
  std::deque<uint8_t> pending;
  auto flush = [&] {
    for (uint8_t row : control.TakeOut()) pending.push_back(row);
    Write(port.master(), pending);
  };
  bool readable = false, hungUp = false, stopped = false;
  for (;;) {
    int64_t nowNs = posix::MonotonicNowNs();
    if (o.stopFlag != nullptr && *o.stopFlag) {
      r.interrupted = true;
      break;
    }
    if (!r.peerOpened && port.CheckOpened()) control.PeerOpened(nowNs);
    if (readable || hungUp || stopped) {
      control.Rows(ReadBatch(port.master()), nowNs);
      flush();
    }
    if (stopped) {
      r.interrupted = true;
      break;
    }
    if (hungUp) {
      std::string why;
      if (control.PeerClosed() && port.Rearm(&why)) {
        hungUp = false;
        continue;
      }
      control.tell().Event("the other side has closed the line");
      break;
    }
    control.Due(nowNs);
    flush();

    struct pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {port.master(), short(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    int stopIndex = -1;
    if (!port.opened()) fds[count++] = {port.watch(), POLLIN, 0};
    if (o.stopFd >= 0) {
      stopIndex = int(count);
      fds[count++] = {o.stopFd, POLLIN, 0};
    }
    int64_t wakeNs = control.NextDeadlineNs(nowNs);
    struct timespec ts {};
    if (wakeNs >= 0) {
      ts.tv_sec = (wakeNs - nowNs) / 1000000000;
      ts.tv_nsec = (wakeNs - nowNs) % 1000000000;
    }
    int n = ppoll(fds, count, wakeNs >= 0 ? &ts : nullptr, o.waitMask);
    if (n < 0 && errno != EINTR) {
      control.tell().Alarm("line", std::string("ppoll failed: ") + strerror(errno));
      break;
    }
    short ev = n > 0 ? fds[0].revents : 0;
    readable = (ev & POLLIN) != 0;
    hungUp = (ev & (POLLHUP | POLLERR)) != 0 && port.opened();
    stopped = n > 0 && stopIndex >= 0 && fds[stopIndex].revents != 0;
  }
}

}  // namespace

MachineReport RunMachine(const MachineOptions& o) {
  MachineReport r;
  std::vector<std::string> program;
  if (o.send) {
    std::ifstream in(o.sendFile, std::ios::binary);
    if (!in) {
      r.setupFailed = true;
      r.setupError = "cannot read " + o.sendFile;
      return r;
    }
    std::ostringstream all;
    all << in.rdbuf();
    program = ProgramLines(all.str());
  }
  FILE* file = nullptr;
  if (!o.send && !o.outPath.empty() && o.outPath != "-") {
    file = fopen(o.outPath.c_str(), "w");
    if (file == nullptr) {
      r.setupFailed = true;
      r.setupError = "cannot write " + o.outPath;
      return r;
    }
  }
  MachinePort port;
  std::string why;
  if (!port.Open(o.line, o.link, &why)) {
    r.setupFailed = true;
    r.setupError = why;
    if (file != nullptr) fclose(file);
    return r;
  }
  r.portName = port.name();
  Control control(o, r, std::move(program), file);
  static const char* const modeNames[] = {"plain", "reader", "punch", "block"};
  std::string where =
      port.name() == port.slavePath() ? port.name() : port.name() + " (" + port.slavePath() + ")";
  control.tell().Log("machine on %s, %u baud %d%c%d, %s code, %s mode, %s", where.c_str(), o.line.baud,
                     o.line.dataBits, o.line.parity, o.line.stopBits, CodeName(o.code), modeNames[o.mode & 3],
                     o.send ? ("punches " + o.sendFile).c_str() : "reads a program");
  if (o.onReady) o.onReady(port.name());

  Run(o, r, port, control);

  control.Finish();
  if (file != nullptr) fclose(file);
  port.Close();
  return r;
}

}  // namespace sim
