// The receive engine fed any byte stream. The first bytes set up the
// transfer, the rest is what the machine on COM1 sends:
//   byte 0  bits 0-1 line mode 0-3; bit 6 adds 4 (a mode beyond 3)
//           bits 2-3 code set: 0 EIA, 1 ISO, 2 none, 3 another value (none)
//           bit 4 lines go to the host instead of the data file
//           bit 5 the disk has room for only 200 bytes
//           bit 7 the last byte comes with a framing error
//   byte 1  idle timeout in ticks
//   byte 2  low nibble: length of the start string, high nibble: of the end
//           string (0-15 each); both strings follow, in caret notation
// One idle pass is one 55 ms tick, the user presses a plain key now and then
// (for the reports that wait for one), and the run-away guard ends a wait that
// nothing else ends. ReceiveLines must return; then every line stored has 1 to
// 253 characters from 0x20 to 0x7F, lineCount counts them, and rxLen is 0.
// Where nothing but the idle timeout or a line error on the last byte can end
// the reception (line modes other than 3, no start or end string, room on the
// disk), every byte the machine sent must have been read and the lines stored
// must be exactly those that the storage rules make of them: nothing lost,
// nothing invented.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "control/host.h"
#include "fuzz/fake_program.h"
#include "platform/comm.h"
#include "receive/engine.h"
#include "transmit/codes.h"

namespace {

constexpr const char* kDataFile = "RECEIVED.NC";
constexpr size_t kLongestLine = 253;  // a piece of 250 or 251 characters and ^&

void CheckLine(std::string_view line) {
  fuzz::Check(!line.empty(), "an empty line was stored");
  fuzz::Check(line.size() <= kLongestLine, "a stored line is longer than 253 characters");
  for (char c : line) {
    fuzz::Check(uint8_t(c) >= 0x20 && uint8_t(c) < 0x80, "a stored line holds a control or 8-bit byte");
  }
}

// The lines the storage rules make of the whole stream, when nothing but the
// idle timeout or a line error ends the reception (the engine stores what came
// after the error too).
std::vector<std::string> ExpectedLines(std::string_view stream, int16_t lineMode, int16_t codeSet) {
  std::vector<std::string> lines;
  std::string line;
  auto store = [&] {
    if (!line.empty()) lines.push_back(line);
    line.clear();
  };
  for (char raw : stream) {
    uint16_t code = uint8_t(raw);
    uint16_t ch = (codeSet == 0 ? EiaDecode(code) : codeSet == 1 ? IsoDecode(code) : code) & 0x7F;
    if (ch == 0) continue;  // tape feed
    if (ch == 0x0D || ch == 0x0A) {
      store();
      continue;
    }
    if (ch < 0x20 && (lineMode == 2 || (lineMode == 1 && (ch == 0x12 || ch == 0x14)))) continue;
    if (line.size() >= 250) {
      line += "^&";
      store();
    }
    if (ch < 0x20) {
      line += '^';
      line += char(ch | 0x40);
    } else {
      line += char(ch);
    }
  }
  store();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t options = data[0];
  const uint8_t idleTicks = data[1];
  const size_t startLength = data[2] & 0x0F;
  const size_t endLength = data[2] >> 4;
  size_t at = 3;
  if (size < at + startLength + endLength) return 0;
  const uint8_t* start = data + at;
  at += startLength;
  const uint8_t* end = data + at;
  at += endLength;
  const std::string_view stream(reinterpret_cast<const char*>(data + at), size - at);

  fuzz::FreshProgram(4 * stream.size() + 3000);
  fuzz::PressKeysEvery(200);
  fake::idleStepMs = 55;

  const bool hostLines = (options & 0x10) != 0;
  const bool smallDisk = (options & 0x20) != 0;
  TransferState& ts = transferState;
  ts.hostWnd = fake::host.handle;
  ts.hostLines = hostLines ? 1 : 0;
  ts.direction = 1;
  ts.firstCharPending = 1;
  ts.portIndex = 0;
  ts.lineMode = int16_t((options & 0x03) + ((options & 0x40) != 0 ? 4 : 0));
  const int16_t codeSets[] = {0, 1, 2, 0x47};
  ts.codeSet = codeSets[(options >> 2) & 0x03];
  transferSettings.idleTimeout = idleTicks;
  std::memcpy(transferSettings.rxStartString, start, startLength);
  std::memcpy(transferSettings.rxEndString, end, endLength);

  fuzz::Check(PortOpen(0, 32000, 256, 0x0100) == 0, "COM1 did not open");
  if (!hostLines) {
    ts.dataSlot = FileCreate(kDataFile, 0);
    fuzz::Check(ts.dataSlot == 1, "the data file did not open into slot 1");
  }
  if (smallDisk) fake::SetDiskSpace(200);
  fake::Device& machine = fake::Com(1);
  if ((options & 0x80) != 0 && !stream.empty()) {
    machine.Feed(stream.substr(0, stream.size() - 1));
    machine.Feed(uint8_t(stream.back()), CE_FRAME);
  } else {
    machine.Feed(stream);
  }

  ReceiveLines();

  fuzz::Check(ts.rxLen == 0, "ReceiveLines left characters in rxLine");
  std::vector<std::string> stored;
  if (hostLines) {
    for (const fake::HostMessage& m : fake::host.messages) {
      if (m.message == HM_PUT_LINE) stored.push_back(m.text);
    }
  } else {
    FileClose(ts.dataSlot);
    const std::string file = fake::FileContents(kDataFile);
    size_t from = 0;
    for (size_t crlf; (crlf = file.find("\r\n", from)) != std::string::npos; from = crlf + 2) {
      stored.push_back(file.substr(from, crlf - from));
    }
    fuzz::Check(smallDisk || from == file.size(), "the data file does not end with a whole line");
  }
  if (hostLines || !smallDisk) {
    for (const std::string& line : stored) CheckLine(line);
    fuzz::Check(ts.lineCount == stored.size(), "lineCount differs from the lines stored");
  }

  const int16_t mode = ts.lineMode == 1 || ts.lineMode == 2 ? ts.lineMode : 0;
  if (ts.lineMode != 3 && startLength == 0 && endLength == 0 && !smallDisk) {
    fuzz::Check(machine.input.empty(), "the reception ended before the machine's bytes were read");
    fuzz::Check(stored == ExpectedLines(stream, mode, ts.codeSet),
                "the lines stored differ from what the storage rules make of the stream");
  }
  PortCloseAll();
  fuzz::CheckNothingLeftOpen();
  return 0;
}
