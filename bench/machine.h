// The paced machine of the benchmarks: the serial port of a machine tool's
// control, simulated on the master side of a pseudo-terminal.
//
// A pty moves bytes as fast as they are written and paces nothing, so the
// machine keeps the line's time itself. As a reader it takes at most one
// character per character time off the line, on an absolute monotonic
// schedule (a late wake-up takes the characters of the slots it missed), into
// a buffer that the control works off at its own rate; at the buffer's high
// mark it sends XOFF, at the low mark XON. Each of them reaches the sender one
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
};

struct MachineStats {
  std::atomic<uint64_t> received{0};        // characters taken off the line
  std::atomic<int64_t> firstNs{0};          // when the first one came (0: none yet)
  std::atomic<int64_t> lastNs{0};           // when the latest one came
  std::atomic<uint64_t> xoffs{0};           // XOFFs sent
  std::atomic<uint64_t> afterXoffMax{0};    // most characters that arrived after one XOFF
  std::atomic<uint64_t> afterXoffSum{0};    // all characters that arrived after XOFFs
  std::atomic<uint64_t> overflows{0};       // characters that found the buffer full
  std::atomic<uint64_t> sent{0};            // characters put on the line (sending side)
  std::atomic<int> sourceDone{0};           // every character of the data has been sent
  std::atomic<uint64_t> heldByReceiver{0};  // XOFFs the receiver sent the sending side
  std::atomic<int> holding{0};              // the hold XOFF has gone out
  std::atomic<int> realTime{0};             // the machine runs under real-time scheduling
  std::atomic<uint64_t> lateSlots{0};       // slots taken late, after a later one was due
};

// Runs the machine on the pty master until the process is killed.
[[noreturn]] void RunMachine(int masterFd, const MachineConfig& config, MachineStats* stats);

}  // namespace bench
