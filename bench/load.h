// The load of the loaded rows: every processor kept busy by a process the
// benchmark starts before the row and ends after it, so a figure shows what a
// computer doing other work leaves of it. It is stress-ng (one CPU worker per
// processor, at ordinary priority) where installed, else one spinning child
// per processor. stress-ng also ends by its own timeout, so nothing is left
// running when the benchmark itself is killed.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class Load {
 public:
  Load() = default;
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;
  ~Load() { Stop(); }

  // Starts the load for at most boundS seconds; logFd takes its messages.
  void Start(double boundS, int logFd);
  void Stop();
  // What keeps the processors busy, for the tables' notes.
  static std::string Describe();

 private:
  pid_t stress_ = -1;
  std::vector<pid_t> spinners_;
};

}  // namespace bench
