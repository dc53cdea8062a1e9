// Starting and reaping varnolix; see program.h.
#include "frontend/program.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frontend/terminal.h"

namespace vx {

Child StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child c;
  c.pid = fork();
  if (c.pid < 0) throw std::runtime_error(std::string("cannot start varnolix: ") + std::strerror(errno));
  if (c.pid == 0) {
    ResetSignalsForChild();
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(2, 1);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return c;
}

bool Reap(Child& child) {
  int status;
  if (!child.exited && waitpid(child.pid, &status, WNOHANG) == child.pid) {
    child.exited = true;
    child.status = status;
  }
  return child.exited;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

std::string DeviceProblem(const std::string& device) {
  struct stat st;
  if (stat(device.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISCHR(st.st_mode)) return "it is not a serial device";
  if (access(device.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
  return "";
}

}  // namespace vx
