// The program's start on Linux: the arguments, joined by single spaces, are the
// command line that WinMain takes apart; its result is the exit code.
#include <cstdio>
#include <cstring>
#include <string>

#include "control/entry.h"
#include "control/reset.h"

int main(int argc, char** argv) {
  // A person who asks gets the usage; the host link is not touched.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(
        "usage: varnolix DIRECTION HOSTHANDLE SETTINGS [DATA]\n"
        "  DIRECTION 0 send, 1 receive; HOSTHANDLE the host's window, in hexadecimal;\n"
        "  SETTINGS the settings record; DATA the data file (none: lines through the host).\n"
        "A host program runs varnolix for one transfer and shows what it reports; from a\n"
        "shell, use vx (vx --help).\n",
        stderr);
    return 0;
  }
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      commandLine += ' ';
    }
    commandLine += argv[i];
  }
  ResetEngine();
  return WinMain(1, 0, commandLine.c_str(), 0);
}
