// The command line behind a receive command and the host window's handle:
// the input is the settings and data file part, so every run reaches the
// transfer driver (a settings file that cannot be opened, or a whole receive
// when the input names M.SET).
#include "fuzz/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunCommandLine("1 1A2B ", data, size);
  return 0;
}
