// The command of the simulator: `vx sim` (also the program varnolix-sim). It
// takes its own argument list, argv[0] being the command's name, and returns
// the exit status: 0 success, 1 a transfer that did not complete or raised an
// alarm, 2 a usage or settings error.
#pragma once

namespace sim {

int SimMain(int argc, char** argv);

}  // namespace sim
