// The send pipeline: the layer between the send modes and SendChar. It fetches
// the next line (data file or host window), shows its number, encodes single
// characters into the line code, sends configured strings in caret notation
// and sends feed. It keeps no state between calls.
#include "transmit/pipeline.h"

#include "control/host.h"
#include "control/state.h"
#include "events/pump.h"
#include "filestore/slots.h"
#include "text/format.h"
#include "text/parse.h"
#include "transmit/codes.h"
#include "transmit/sendchar.h"

namespace {
bool Aborted() { return transferState.abortRequested != 0; }
}  // namespace

uint16_t SendEncoded(uint16_t ch) {
  if (Aborted()) return 0;
  if (!(echoFlags & 0x0004)) HostEchoChar(ch);
  uint16_t code = ch;
  if (transferState.codeSet == 0)
    code = EiaEncode(ch);
  else if (transferState.codeSet == 1)
    code = IsoEncode(ch);
  return SendChar(uint32_t(ch) << 16 | code);
}

uint16_t SendString(const char* text) {
  if (Aborted()) return 0;
  uint16_t check = 0;
  for (const char* p = text; *p != 0 && !Aborted(); ++p) {
    uint8_t ch = uint8_t(*p);
    if (ch == '^') {
      ++p;
      if (*p == 0) break;  // a caret at the end ends the string
      ch = uint8_t(*p) & 0x1F;
    }
    check ^= SendEncoded(ch);
  }
  return check;
}

void SendFeed(int16_t count) {
  if (Aborted()) return;
  // Blank tape: NUL in every code set, no echo. After an abort SendChar
  // returns at once, so the rest of the run costs nothing on the line.
  for (int16_t i = 0; i < count; ++i) SendChar(0);
}

int32_t FetchLine(uint32_t lineNumber, char* buffer, int16_t size, int16_t skipBlank) {
  if (transferState.hostLines) {
    for (;;) {
      LRESULT answer =
          SendMessage(transferState.hostWnd, HM_GET_LINE, WPARAM(size), reinterpret_cast<LPARAM>(buffer));
      if (answer == 0 || answer < 0) {
        // A stop signal or a lost link also ends the host's answer with 0: take
        // the Ctrl-C it leaves in the queue now, so such a send ends as aborted
        // rather than as a send that ran out of lines.
        PumpEvents();
        return -1;
      }
      buffer[size] = 0;  // a host that fills the whole buffer still leaves a text
      if (skipBlank && *SkipBlanks(buffer) == 0) continue;
      return answer;
    }
  }
  for (;;) {
    int16_t n = FileReadLine(buffer, size, transferState.dataSlot);
    if (n < 0) return -1;
    if (n == 0 && skipBlank) continue;
    return int32_t(lineNumber);
  }
}

void ShowLineNumber(uint32_t lineNumber, uint16_t retry) {
  if (echoFlags & 0x0004) return;
  HostPrintAttr(FormatDec32(lineNumber, 5), ATTR_LINE_NUMBER);
  if (retry != 0) {
    HostPrintAttr("-", ATTR_LINE_NUMBER);
    HostPrintAttr(FormatDec16(retry, 0), ATTR_LINE_NUMBER);
  }
  HostPrintAttr(": ", ATTR_LINE_NUMBER);
}
