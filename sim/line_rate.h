// Sets a terminal's line rate by number (any rate, through termios2), kept in
// a file of its own because the kernel's termios2 header cannot share a file
// with <termios.h>.
#pragma once
#include <cstdint>

namespace sim {

// Both directions of fd to bitsPerSecond; false with errno set when refused.
bool SetRate(int fd, uint32_t bitsPerSecond);

}  // namespace sim
