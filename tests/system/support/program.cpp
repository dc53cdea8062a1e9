// Spawning, waiting with a deadline and reaping the built program.
#include "tests/system/support/program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>


extern char** environ;

namespace systest {

ProgramRun::~ProgramRun() { Kill(); }

bool ProgramRun::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& dir) {
  Kill();
  std::vector<std::string> argStore = args;
  argStore.insert(argStore.begin(), std::string(VARNOLIX_BIN_DIR) + "/varnolix");
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The test's environment and then env; of entries with one name the last wins.
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<std::string> envStore;
  for (size_t i = 0; i < entries.size(); ++i) {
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  pid_ = pid;
  ended_ = false;
  return true;
}

bool ProgramRun::Signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }

bool ProgramRun::Running() {
  if (pid_ <= 0 || ended_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

int ProgramRun::WaitExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  for (int waited = 0; Running() && waited < timeoutMs; waited += 10) {
    struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
  }
  if (Running()) {
    Kill();
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ProgramRun::Kill() {
  if (pid_ > 0 && Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    ended_ = true;
  }
}

}  // namespace systest
