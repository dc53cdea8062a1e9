// The paced machine of the benchmarks: the serial port of a machine tool's
// control, simulated on the master side of a pseudo-terminal.
//
// A pty moves bytes as fast as they are written and paces nothing, so the
// machine keeps the line's time itself. As a reader it takes at most one
// character per character time off the line, on an absolute monotonic
// schedule (a late wake-up takes the characters of the slots it missed), into
// a buffer that the control works off at its own rate. It reads all the pty
// holds into a queue of its own and takes the slots' characters from there:
// a read of an empty pty waits for the kernel's deliveries under way, so a
// late delivery makes the machine late instead of leaving a backlog in the
// pty that would count against the sender after every XOFF. At the buffer's
// high mark it sends XOFF, at the low mark XON. Each of them reaches the sender one
// character time later, as a character on a wire would. As a sender it puts
// characters on the line at the line's rate (or as fast as the receiver takes
// them) and stops while the receiver holds it with XOFF. It starts once the
// receiver has set up its end of the line, as a control starts its punch
// output when the operator sees the computer ready.
//
// The machine runs in a process of its own, under real-time scheduling where
// the system allows it (a machine's UART is never late, whatever else the
// computer does), and keeps its counters in memory shared with the benchmark
// driver, which reads them while it runs.
//
// The machine also judges its own lateness, so that no figure charges the
// sender for it: an XOFF it decided or put on the line late (its wake-up came
// more than lateNs after the moment it was due) is left out of the counts
// after XOFF, and the line's time is kept in spans of 100 ms, each with the
// characters and slots it held and the machine's worst lateness in it, so a
// figure can be checked against the spans in which the machine stalled.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace bench {

struct MachineConfig {
  int64_t charNs = 0;         // one character time on the line
  double drainPerSecond = 0;  // the control's pace through its buffer, characters/s
  int bufferSize = 256;
  int highMark = 192;           // XOFF when the buffer holds this many
  int lowMark = 64;             // XON when it is down to this many
  int64_t holdAfterChars = -1;  // XOFF after this many characters, never XON; -1 off
  // The sending side: data to put on the line (none: the line stays quiet).
  bool source = false;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  bool paced = true;  // false: as fast as the receiver takes them
  int slaveFd = -1;   // the pty's other side, to see when the receiver has opened it
  // An XOFF decided or sent more than this late is the machine's own fault; 0: half a character time.
  int64_t lateNs = 0;
};

// The line's time in spans of kSpanNs from originNs, as the machine's slots
// saw it (a late wake-up fills the slots it missed afterwards, so a span's
// counts are final once doneNs has passed its end).
constexpr int64_t kSpanNs = 100000000;  // 100 ms
constexpr int kSpanCount = 8192;        // 819 s; later slots are not kept in spans
struct Span {
  std::atomic<uint32_t> slots{0};       // character times the machine took
  std::atomic<uint32_t> characters{0};  // of them, with a character
  std::atomic<int64_t> worstLateNs{0};  // the most the machine was late with one of its slots
};

struct MachineStats {
  std::atomic<uint64_t> received{0};  // characters taken off the line
  std::atomic<int64_t> firstNs{0};    // when the first one came (0: none yet)
  std::atomic<int64_t> lastNs{0};     // when the latest one came
  std::atomic<uint64_t> xoffs{0};     // XOFFs sent
  // XOFFs followed by their XON, the machine on time throughout: how many, the
  // most characters that arrived after one of them, and all that arrived.
  std::atomic<uint64_t> xoffsCounted{0};
  std::atomic<uint64_t> afterXoffMax{0};
  std::atomic<uint64_t> afterXoffSum{0};
  // XOFFs the machine decided or sent late, left out of the counts above.
  std::atomic<uint64_t> xoffsLeftOut{0};
  std::atomic<uint64_t> leftOutMax{0};  // most characters after one of them
  // Of the counted XOFFs, the most characters that were already in the pty
  // (sent before the decision) when the machine decided one: a sender's codes
  // ahead of the line, or characters the kernel delivered late.
  std::atomic<uint64_t> waitingMax{0};
  // The XOFF still waiting for its XON: characters after it so far (-1: none),
  // whether it was late, and what was waiting in the pty at its decision.
  std::atomic<int64_t> openAfter{-1};
  std::atomic<int> openLate{0};
  std::atomic<uint64_t> openWaiting{0};
  std::atomic<uint64_t> overflows{0};       // characters that found the buffer full
  std::atomic<uint64_t> sent{0};            // characters put on the line (sending side)
  std::atomic<int> sourceDone{0};           // every character of the data has been sent
  std::atomic<uint64_t> heldByReceiver{0};  // XOFFs the receiver sent the sending side
  std::atomic<int> holding{0};              // the hold XOFF has gone out
  std::atomic<int> realTime{0};             // the machine runs under real-time scheduling
  std::atomic<uint64_t> lateSlots{0};       // slots taken late, after a later one was due
  std::atomic<int64_t> originNs{0};         // where span 0 starts
  std::atomic<int64_t> doneNs{0};           // every slot before this has been taken
  Span spans[kSpanCount];
};

// Runs the machine on the pty master until the process is killed.
[[noreturn]] void RunMachine(int masterFd, const MachineConfig& config, MachineStats* stats);

}  // namespace bench
