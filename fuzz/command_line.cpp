// The command line as the host passes it: any text. The host handle in it
// rarely names the host window, so this mostly proves the parsing.
#include "fuzz/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunCommandLine("", data, size);
  return 0;
}
