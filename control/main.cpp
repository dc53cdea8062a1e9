// The program's start on Linux: the arguments, joined by single spaces, are the
// command line that WinMain takes apart; its result is the exit code.
#include <string>

#include "control/entry.h"
#include "control/reset.h"

int main(int argc, char** argv) {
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
