// vx: run transfers, keep settings and machine profiles, list serial ports.
#include <signal.h>

#include <cstring>

#include "frontend/cli.h"
#include "frontend/tape.h"
#include "sim/cli.h"

int main(int argc, char** argv) {
  // A mask inherited from whoever started vx (a service that waits for its
  // signals on a descriptor) would keep Ctrl-C and SIGTERM from every transfer.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The simulated machine and the tape picture parse their own options.
  if (argc > 1 && std::strcmp(argv[1], "sim") == 0) return sim::SimMain(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "tape") == 0) return vx::TapeMain(argc - 1, argv + 1);
  return vx::RunCli(argc, argv);
}
