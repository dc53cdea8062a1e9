// Starting varnolix for one transfer and watching it end: its own process
// group (keys reach it only as vx posts them), standard input from
// /dev/null, standard output and error into a pipe that vx reads (never into
// received data, nor across vx's screen), and a SIGTERM should vx die first.
#pragma once
#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

namespace vx {

struct Child {
  pid_t pid = -1;
  bool exited = false;
  int status = 0;       // as waitpid gives it
  int outFd = -1;       // its standard output and error, non-blocking; -1 once at their end
  std::string partial;  // the start of a line still to be completed
};

// Throws std::runtime_error when it cannot fork.
Child StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env);

// Notes the exit when it has happened; true once it has.
bool Reap(Child& child);

// Takes the whole lines the program has written so far, without waiting.
// last: the program has ended, so a line without its end counts too and the
// pipe is closed.
std::vector<std::string> TakeProgramLines(Child& child, bool last = false);

// "exit status 3", "killed by signal 9".
std::string ExitText(int status);

// Why vx could not use a serial device; empty when it looks usable. Looks
// without opening it, so the machine sees no modem line change.
std::string DeviceProblem(const std::string& device);

// The group a device belongs to, for advice on joining it: empty when it is
// root's or cannot be told. joined: the user is listed in it, but this login
// does not have it yet.
std::string DeviceGroup(const std::string& device, bool* joined);

// The processes that hold a device open, by name and process id, as
// "varnolix (process 4712, run by vx process 4711)", as far as /proc lets
// this user see them; vx itself is left out.
std::vector<std::string> DeviceHolders(const std::string& device);

}  // namespace vx
