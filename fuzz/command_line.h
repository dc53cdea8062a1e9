// The command line: WinMain on the test doubles with any text. The text lies
// in a heap block of exactly its length plus the NUL, so a read past its end
// is caught. The fake file layer holds a settings file M.SET (COM1, line mode
// 0, no code conversion, idle timeout 1 s) and a data file P.NC, and the
// machine on COM1 stays silent: a command line that names the host window and
// M.SET runs a whole transfer, and any other settings name ends in the report
// that the settings file cannot be opened. Either way the run-away guard's
// Ctrl-C (or the key the user presses now and then) ends every wait soon.
//
// Afterwards: the exit code is 0, every file is closed and its window freed,
// and no port is left open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fake_program.h"

namespace fuzz {

inline std::string SettingsBytes() {
  TransferSettings s{};
  s.layoutMagic = SETTINGS_MAGIC;
  s.port = 0;
  s.baud = 3;
  s.parity = 2;
  s.stopBits = 1;
  s.dataBitsCode = 4;
  s.lineCodeSet = 2;
  s.handshakeOff = 0x03;
  s.idleTimeout = 1;
  s.xoffTimeout = 1;
  s.txTimeout = 5;
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

inline void RunCommandLine(const char* prefix, const uint8_t* data, size_t size) {
  FreshProgram(2000);
  PressKeysEvery(300);
  fake::SetFile("M.SET", SettingsBytes());
  fake::SetFile("P.NC", "%\nG0 X1\n%\n");

  const size_t prefixLength = std::strlen(prefix);
  std::unique_ptr<char[]> line(new char[prefixLength + size + 1]);
  std::memcpy(line.get(), prefix, prefixLength);
  std::memcpy(line.get() + prefixLength, data, size);
  line[prefixLength + size] = '\0';

  const int16_t exitCode = WinMain(1, 0, line.get(), 0);

  Check(exitCode == 0, "WinMain returned an exit code other than 0");
  CheckNothingLeftOpen();
  Check(!fake::Com(1).open, "COM1 is still open at the end");
}

}  // namespace fuzz
