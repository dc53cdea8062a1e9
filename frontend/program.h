// Starting varnolix for one transfer and watching it end: its own process
// group (keys reach it only as vx posts them), standard input from
// /dev/null, standard output onto vx's standard error (never into received
// data), and a SIGTERM should vx die first.
#pragma once
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vx {

struct Child {
  pid_t pid = -1;
  bool exited = false;
  int status = 0;  // as waitpid gives it
};

// Throws std::runtime_error when it cannot fork.
Child StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env);

// Notes the exit when it has happened; true once it has.
bool Reap(Child& child);

// "exit status 3", "killed by signal 9".
std::string ExitText(int status);

// Why vx could not use a serial device; empty when it looks usable. Looks
// without opening it, so the machine sees no modem line change.
std::string DeviceProblem(const std::string& device);

}  // namespace vx
