#include "frontend/cli.h"

#include <CLI/CLI.hpp>

namespace vx {
std::unique_ptr<CLI::App> MakeCli() { return std::make_unique<CLI::App>("vx"); }
int RunCli(int argc, char** argv) {
  auto app = MakeCli();
  CLI11_PARSE(*app, argc, argv);
  return 0;
}
}  // namespace vx
