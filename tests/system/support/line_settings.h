// The line settings of a terminal device as its driver keeps them, read
// through termios2 so that any rate shows as a number. Kept apart from the
// scripted machine because the kernel's termios2 header cannot share a file
// with <termios.h>.
#pragma once
#include <cstdint>

namespace systest {

struct LineSettings {
  uint32_t rate = 0;     // bits per second, output side
  int dataBits = 0;      // 5 to 8, from CSIZE
  bool parity = false;   // PARENB
  bool oddParity = false;  // PARODD
  bool twoStopBits = false;  // CSTOPB
};

// The settings of the terminal behind fd; on a pseudo-terminal the master
// reads those of its slave. False when the driver does not answer.
bool ReadLineSettings(int fd, LineSettings* settings);

// Raw mode (no echo, no line editing, no translation, 8 bits) on fd, so that a
// device nobody has configured yet passes bytes through unchanged.
bool MakeLineRaw(int fd);

// Throws away what waits in fd's queues, received and not yet sent.
bool FlushLine(int fd);

}  // namespace systest
