// Line rates by number rather than by the B-codes of <termios.h>, so that any
// rate can be asked for (31250, 62500, 115200, 250000 ...). Kept
// apart because the kernel's termios2 header cannot share a file with
// <termios.h>.
#pragma once
#include <cstdint>

namespace posix {

// Sets both directions of the terminal fd to bitsPerSecond (on a
// pseudo-terminal's master, those of its slave). false with errno set when the
// driver refuses it; the driver may also round the rate it takes.
bool SetLineRate(int fd, uint32_t bitsPerSecond);
// The output rate, in bits per second, that the driver keeps for fd (after its
// rounding); 0 with errno set when it cannot be read.
uint32_t ReadLineRate(int fd);

}  // namespace posix
