// The least host window a benchmark needs for one varnolix run: it listens on
// RUNDIR/wnd-HHHH.sock, takes the one connection, answers every SEND and BOX
// at once (no texts, no host lines, HM_PUT_LINE with the lines so far, Retry
// for a transmit timeout), and reads PRINT frames as fast as they come
// without showing them. It runs in a process of its own and keeps its
// counters in memory shared with the benchmark driver.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace bench {

struct HostStats {
  std::atomic<int> connected{0};
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> printBytes{0};  // payload bytes of PRINT frames
  std::atomic<uint64_t> boxes{0};
  std::atomic<int> ended{0};            // HM_TRANSFER_END came
  std::atomic<uint32_t> endAborted{0};  // its wParam
  std::atomic<uint32_t> endCount{0};    // its lParam
  // The latest printed text (PRINT and SEND payloads), for a report when a run goes wrong.
  static constexpr size_t kTailBytes = 1024;
  char tail[kTailBytes] = {};
  std::atomic<uint64_t> tailWritten{0};
  std::string Tail() const;
};

// Listens at the socket of handle in runDir (a directory of mode 0700).
// Returns the listening fd, or -1 with a message on standard error.
int ListenAsHost(const std::string& runDir, uint16_t handle);

// Serves one connection on the listening fd until the process is killed.
[[noreturn]] void RunHost(int listenFd, HostStats* stats);

}  // namespace bench
