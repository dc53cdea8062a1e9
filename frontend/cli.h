// The command line of vx: its commands and options (CLI11), and the exit
// status of each run: 0 a transfer that ended normally (or a command that
// did its work), 1 an aborted or failed transfer, 2 a usage or settings error.
#pragma once
#include <memory>

namespace CLI {
class App;
}

namespace vx {

enum ExitStatus { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Builds the whole command tree (also used to check the man page against it).
std::unique_ptr<CLI::App> MakeCli();

int RunCli(int argc, char** argv);

}  // namespace vx
