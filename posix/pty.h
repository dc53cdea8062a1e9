// A pseudo-terminal pair for the far end of a serial line: the simulated
// machine, the benchmarks' paced machine and the tests' machines serve the
// master, and the transfer program opens the slave as its port.
#pragma once
#include <string>

namespace posix {

struct PtyPair {
  int master = -1;
  int slave = -1;
  std::string slavePath;  // the device the other side opens (/dev/pts/N)
};

// Opens a pair, both descriptors close-on-exec and neither the controlling
// terminal, and puts the line in raw mode: 8 bits, no echo, no line editing,
// no translation, no XON/XOFF of the kernel's own, so that bytes pass
// unchanged until a program sets the line up its own way. nonBlockingMaster:
// reads and writes on the master never wait. false, with why and nothing left
// open, when the system refuses.
bool OpenPtyPair(PtyPair* pair, bool nonBlockingMaster, std::string* why);

}  // namespace posix
