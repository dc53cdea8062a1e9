// Starting and reaping varnolix; see program.h.
#include "frontend/program.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "frontend/terminal.h"

namespace vx {

// argv points into program and args, so both must stay alive until execv; program is argv[0] and
// nullptr ends the list.
Child StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Without the pipe the program still runs, writing onto vx's standard error.
  int out[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe's own descriptors out of the program after execv, while the dup2
  // copies onto 1 and 2 stay open. If pipe2 fails, both ends are -1 and the child keeps vx's
  // standard error.
  if (pipe2(out, O_CLOEXEC) != 0) out[0] = out[1] = -1;
  Child c;
  c.pid = fork();
  // errno is saved before close can change it.
  if (c.pid < 0) {
    int error = errno;
    for (int fd : out)
      if (fd >= 0) close(fd);
    throw std::runtime_error(std::string("cannot start varnolix: ") + std::strerror(error));
  }
  if (c.pid == 0) {
    // In the child: its own process group, SIGTERM should vx die, and standard input from
    // /dev/null when it opens.
    ResetSignalsForChild();
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (out[1] >= 0) dup2(out[1], 2);
    // Standard output goes wherever standard error now points: the pipe, or vx's standard error
    // without one.
    dup2(2, 1);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // Exit 126 when the folder cannot be entered and 127 when execv fails, so ExitText tells the
    // two apart.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent closes its write end, so read sees end of file once the program and anything that
  // inherited the end have closed theirs.
  if (out[1] >= 0) close(out[1]);
  // Non-blocking, so TakeProgramLines can drain the pipe without waiting.
  if (out[0] >= 0) fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  c.outFd = out[0];
  return c;
}

// Reads until the pipe has nothing more, splits whole lines off partial and keeps the unfinished
// rest for the next call.
std::vector<std::string> TakeProgramLines(Child& child, bool last) {
  // A line longer than this is shown in pieces rather than held back.
  constexpr size_t kLongestLine = 4096;
  std::vector<std::string> lines;
  bool ended = false;
  while (child.outFd >= 0) {
    char buf[4096];
    ssize_t got = read(child.outFd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // EAGAIN only means nothing to read yet; 0 or any other error ends the pipe.
      ended = got == 0 || errno != EAGAIN;
      break;
    }
    child.partial.append(buf, size_t(got));
    size_t start = 0;
    // For partial "ab\ncd" this takes "ab", leaves start at 3, and the erase keeps "cd".
    for (size_t end; (end = child.partial.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(child.partial.substr(start, end - start));
    child.partial.erase(0, start);
    // A rest of 4096 bytes or more without a newline is handed out whole.
    if (child.partial.size() >= kLongestLine) {
      lines.push_back(child.partial);
      child.partial.clear();
    }
  }
  // With last, an unfinished line is handed out and the pipe closed, even if more could still
  // come.
  if (ended || last) {
    if (!child.partial.empty()) lines.push_back(child.partial);
    child.partial.clear();
    if (child.outFd >= 0) close(child.outFd);
    child.outFd = -1;
  }
  return lines;
}

bool Reap(Child& child) {
  int status;
  // WNOHANG returns at once; once exited is set waitpid is not called again, so the first status
  // is kept.
  if (!child.exited && waitpid(child.pid, &status, WNOHANG) == child.pid) {
    child.exited = true;
    child.status = status;
  }
  return child.exited;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  // "ended" covers any other status, such as a stopped child.
  return "ended";
}

std::string DeviceProblem(const std::string& device) {
  struct stat st;
  // stat rather than open, so the device itself is not touched; a failure gives the errno text.
  if (stat(device.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISCHR(st.st_mode)) return "it is not a serial device";
  // access tests with the real user and group ids.
  if (access(device.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
  return "";
}

std::string DeviceGroup(const std::string& device, bool* joined) {
  *joined = false;
  struct stat st;
  // A missing device, one whose group is 0, or a group without an entry gives no advice.
  if (stat(device.c_str(), &st) != 0 || st.st_gid == 0) return "";
  const group* g = getgrgid(st.st_gid);
  if (!g) return "";
  // Already in it: the group is not what keeps the device closed.
  if (getegid() == st.st_gid) return "";
  // The process's supplementary groups; if the device's group is among them, the group is not the
  // problem.
  gid_t groups[NGROUPS_MAX];
  int count = getgroups(NGROUPS_MAX, groups);
  for (int i = 0; i < count; ++i)
    if (groups[i] == st.st_gid) return "";
  // Listed in it, but the login started before: its processes lack the group.
  const passwd* me = getpwuid(getuid());
  // me is null when the user has no passwd entry, and then joined stays false.
  for (char** member = g->gr_mem; me && member && *member; ++member)
    if (std::strcmp(*member, me->pw_name) == 0) *joined = true;
  return g->gr_name;
}

// Scans every numeric /proc entry except vx's own and compares each fd link target with the
// device's resolved path.
std::vector<std::string> DeviceHolders(const std::string& device) {
  std::vector<std::string> holders;
  char real[PATH_MAX];
  if (!realpath(device.c_str(), real)) return holders;
  DIR* proc = opendir("/proc");
  if (!proc) return holders;
  std::string self = std::to_string(getpid());
  while (dirent* p = readdir(proc)) {
    std::string pid = p->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process
    bool holds = false;
    while (dirent* f = readdir(fds)) {
      char target[PATH_MAX];
      ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, size_t(n)) == real) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (!holds) continue;
    std::string name;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
    std::string holder = (name.empty() ? "a program" : name) + " (process " + pid;
    // A transfer is ended through the host that runs it.
    if (name == "varnolix") {
      std::string stat, parent;
      std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
      // The command name in stat is in parentheses and may hold spaces, so the last ')' is used:
      // after ") ", the one-letter state and a space, the parent id starts four characters on.
      size_t close = stat.rfind(')');
      std::string ppid = close == std::string::npos ? "" : stat.substr(close + 4);
      ppid = ppid.substr(0, ppid.find(' '));
      if (!ppid.empty()) std::getline(std::ifstream("/proc/" + ppid + "/comm"), parent);
      if (!parent.empty()) holder += ", run by " + parent + " process " + ppid;
    }
    holders.push_back(holder + ")");
  }
  closedir(proc);
  return holders;
}

}  // namespace vx
