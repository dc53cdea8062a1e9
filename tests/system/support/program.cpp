// Spawning, waiting with a deadline and reaping the built program.
#include "tests/system/support/program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// The process's own environment, which Start copies as the base of the child's environment.
extern char** environ;

namespace systest {

// A run still going when the object dies is killed and reaped here.
ProgramRun::~ProgramRun() { Kill(); }

bool ProgramRun::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& dir) {
  // Ends any earlier run first, so that overwriting pid_ below never leaves a live child that
  // nothing will reap.
  Kill();
  std::vector<std::string> argStore = args;
  // The full path becomes argv[0], and both posix_spawn and execve take argv[0] as the file to
  // run, so no PATH search happens.
  argStore.insert(argStore.begin(), std::string(VARNOLIX_BIN_DIR) + "/varnolix");
  std::vector<char*> argv;
  // The pointers point into argStore, which has to stay alive and unchanged until the spawn or
  // exec has copied them.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The test's environment and then env; of entries with one name the last wins.
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<std::string> envStore;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The length counts the name and its '='. For "PATH=/bin" it is 5, so a later "PATH=/usr"
    // matches but a later "PATHX=1" does not.
    const size_t nameLength = entries[i].find('=') + 1;  // with the '='
    bool later = false;
    for (size_t j = i + 1; j < entries.size() && !later; ++j) {
      later = entries[j].compare(0, nameLength, entries[i], 0, nameLength) == 0;
    }
    if (!later) envStore.push_back(entries[i]);
  }
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int errFd = -1;
  if (!stderrPath_.empty()) {
    // O_CLOEXEC keeps this descriptor out of the program, while the copy made on descriptor 2 has
    // no close-on-exec flag and survives the exec.
    errFd = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errFd < 0) return false;
  }
  pid_t pid = -1;
  if (runAs_ >= 0) {
    // posix_spawn cannot change the user: a fork that does only what is safe
    // in the child of a process with threads.
    pid = fork();
    if (pid == 0) {
      const auto id = static_cast<uid_t>(runAs_);
      // The order matters: supplementary groups and the group ids change while the process is
      // still root, because after setresuid it could no longer change them.
      if ((errFd >= 0 && dup2(errFd, 2) < 0) || setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 ||
          setresuid(id, id, id) != 0 || chdir(dir.c_str()) != 0) {
        // Exit code 126 means the child's setup failed and 127 means execve failed. Start still
        // returns true, and the code shows up in WaitExit.
        _exit(126);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The chdir and the dup2 are applied in the child before the program is loaded.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // The parent's copy is no longer needed, because the child holds its own descriptor 2.
  if (errFd >= 0) close(errFd);
  if (pid < 0) return false;
  pid_ = pid;
  ended_ = false;
  return true;
}

std::string ProgramRun::Stderr() const {
  // When the path is empty or the file cannot be opened, the result is an empty string.
  std::ifstream file(stderrPath_, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The pid_ > 0 guard keeps kill from reaching a process group, which kill does for a pid of 0 or
// -1.
bool ProgramRun::Signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }

bool ProgramRun::Running() {
  if (pid_ <= 0 || ended_) return false;
  // WNOHANG only checks and never blocks. Once the child is reaped, ended_ stops further waitpid
  // calls on a pid that is no longer ours.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

int ProgramRun::WaitExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  // The loop polls in 10 ms steps and counts only the sleeps, so the default 20000 ms allows up to
  // 2000 sleeps and can take somewhat longer in real time.
  for (int waited = 0; Running() && waited < timeoutMs; waited += 10) {
    struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
  }
  if (Running()) {
    Kill();
    return -1;
  }
  // A run that ended through a signal gives -1, the same value as a timeout.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ProgramRun::Kill() {
  if (pid_ > 0 && Running()) {
    kill(pid_, SIGKILL);
    // A blocking wait reaps the killed child and fills status_, so no zombie is left behind.
    waitpid(pid_, &status_, 0);
    ended_ = true;
  }
}

}  // namespace systest
