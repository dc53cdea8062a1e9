// vx: run transfers, keep settings and machine profiles, list serial ports.
#include <cstring>

#include "frontend/cli.h"
#include "frontend/tape.h"
#include "sim/cli.h"

int main(int argc, char** argv) {
  // The simulated machine and the tape picture parse their own options.
  if (argc > 1 && std::strcmp(argv[1], "sim") == 0) return sim::SimMain(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "tape") == 0) return vx::TapeMain(argc - 1, argv + 1);
  return vx::RunCli(argc, argv);
}
