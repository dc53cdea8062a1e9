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
// no port is left open, and the names, the direction and whether a transfer
// ran are what a plain reading of the grammar makes of the text: command,
// blanks, host window (hex), blanks, settings file up to the first space, and
// after that space and any blanks the data file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "control/host.h"
#include "fuzz/fake_program.h"
#include "tests/system/support/settings_record.h"

namespace fuzz {

// M.SET: a current record for COM1 at 9600 baud, 8 data bits, no parity, no
// code conversion, no hardware handshake, line mode 0, idle timeout 1 s.
inline std::string SettingsBytes() { return systest::SettingsRecord::Quick().Bytes(); }

// The command line as the grammar reads it.
struct CommandLineParts {
  uint16_t command = 0;
  uint16_t host = 0;
  std::string settings;
  std::string data;
};

inline size_t SkipBlanksAt(const std::string& text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// Optional sign, then digits of the base; the value modulo 65536.
inline size_t NumberAt(const std::string& text, size_t at, unsigned base, uint16_t* value) {
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint32_t sum = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = unsigned(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = unsigned(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = unsigned(c - 'A' + 10);
    } else {
      break;
    }
    sum = sum * base + digit;
  }
  *value = uint16_t(negative ? 0u - sum : sum);
  return at;
}

inline CommandLineParts ReadGrammar(const std::string& text) {
  CommandLineParts read;
  size_t at = SkipBlanksAt(text, 0);
  at = SkipBlanksAt(text, NumberAt(text, at, 10, &read.command));
  at = SkipBlanksAt(text, NumberAt(text, at, 16, &read.host));
  const size_t space = text.find(' ', at);
  read.settings = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
  if (space != std::string::npos) read.data = text.substr(SkipBlanksAt(text, space + 1));
  return read;
}

// A name as the entry point keeps it: in its buffer when it fits, else only
// its length aside.
inline void CheckName(const std::string& expected, const char* buffer, const LongName& whole,
                      const char* what) {
  const bool fits = expected.size() < 128;
  Check(fits ? expected == buffer && whole.length == 0 : buffer[0] == '\0' && whole.length == expected.size(),
        what);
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

  const std::string text(line.get());
  if (text.empty()) return;
  const CommandLineParts read = ReadGrammar(text);
  CheckName(read.settings, settingsName, longSettingsName, "the settings file name is not the grammar's");
  CheckName(read.data, dataName, longDataName, "the data file name is not the grammar's");
  const bool ran = !fake::host.messages.empty();
  Check(ran == (read.host == fake::host.handle), "a transfer ran for another window, or none for the host");
  if (ran) {
    Check(fake::host.messages.front().message == HM_HELLO, "the host did not hear HM_HELLO first");
    Check(transferState.direction == (read.command & 1), "the direction is not bit 0 of the command");
    Check(transferState.hostLines == (read.data.empty() ? 1 : 0), "hostLines does not follow the data name");
  }
}

}  // namespace fuzz
