// One run of the built program, started with posix_spawn in a folder of the
// test's choosing and with extra environment variables, optionally as another
// user and with its standard error in a file. A run that is still going when
// the object dies is killed and reaped, so a failing test never leaves a
// process behind.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace systest {

class ProgramRun {
 public:
  ProgramRun() = default;
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Starts VARNOLIX_BIN_DIR/varnolix with args in dir; env holds NAME=VALUE
  // entries that replace or add to the test's own environment (of two entries
  // with one name, the later one counts).
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& dir);
  // For the runs started from now on: standard error into this file, emptied
  // at each start (empty path: the test's own standard error) ...
  void CaptureStderr(const std::string& path) { stderrPath_ = path; }
  // ... and the user and group the program runs as (-1: the test's own;
  // another needs root).
  void RunAs(int uid) { runAs_ = uid; }
  // What the last run wrote on its standard error so far.
  std::string Stderr() const;
  pid_t Pid() const { return pid_; }
  bool Signal(int signal) const;
  // The exit code, or -1 when the run did not exit by itself within timeoutMs
  // (it is killed then) or ended by a signal.
  int WaitExit(int timeoutMs = 20000);
  // True while the run has not ended.
  bool Running();
  void Kill();

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::string stderrPath_;
  int runAs_ = -1;
};

}  // namespace systest
