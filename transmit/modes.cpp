// The send modes. SendLines picks one by lineMode and runs the whole send:
//   0  plain lines between the start and end strings;
//   1  the same, started by the machine's XON (or the X-Off timeout);
//   2  a tape punch: DC2, leader, punched header, lines with leader escapes,
//      trailer, DC4;
//   3  block mode: after the machine's opening frame, each line travels as
//      STX, text, end of line, ETB and a check character, and is repeated
//      until the machine answers ACK.
// BlockHandshake, the opening frame, serves the receive side as well.
#include "transmit/modes.h"

#include <cstdint>

#include "control/host.h"
#include "control/state.h"
#include "events/timers.h"
#include "platform/window.h"
#include "receive/rxchar.h"
#include "text/parse.h"
#include "transmit/pipeline.h"
#include "transmit/punch.h"
#include "transmit/sendchar.h"

namespace {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t ETB = 0x17;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t LF = 0x0A;

// The line buffer of a send: 256 characters and the NUL.
constexpr int16_t LINE_SIZE = 256;

// Number of feed characters after a punched header, fixed.
constexpr int16_t HEADER_TRAILER_FEED = 45;

bool Aborted() { return transferState.abortRequested != 0; }

// A string field of the settings as a text of at most 15 characters; a field
// that lacks its NUL is cut at the end of the field instead of running on
// into the next one.
struct FieldText {
  char text[16];
  explicit FieldText(const char (&field)[16]) {
    int i = 0;
    for (; i < 15 && field[i] != 0; ++i) text[i] = field[i];
    text[i] = 0;
  }
};

int16_t TextLength(const char* text) {
  int16_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void NotifySendBegin() {
  if (transferState.hostLines && transferState.hostWnd != 0)
    SendMessage(transferState.hostWnd, HM_SEND_BEGIN, 0, 0);
}

// One data line of modes 0, 1 and 2 with its end of line. punch: mode 2,
// where the two-character feed mark starts a leader escape.
void SendDataLine(const char* line, bool punch, const char* eol) {
  const TransferSettings& s = transferSettings;
  const uint8_t flags = uint8_t(s.sendFlags & 0xFF);
  const char* p = line;
  if (flags & 0x03) p = SkipBlanks(p);

  int16_t count = 0;  // characters sent, for the pad rule
  bool endOfLine = true;
  while (*p != 0) {
    uint8_t x = uint8_t(*p);
    if (x == ' ' && (flags & 0x02)) {
      ++p;
      continue;
    }
    if (x == s.feedMark[0]) {
      if (s.feedMark[1] == 0) {
        SendFeed(s.feedCount);
        SendEncoded(x);
        ++count;
        ++p;
        continue;
      }
      if (uint8_t(p[1]) == s.feedMark[1]) {
        // Leader escape: the rest of the line is feed and label, never text.
        if (punch) LeaderEscape(p + 2, s.feedCount);
        endOfLine = false;
        break;
      }
      SendEncoded(x);
      ++count;
      ++p;
      continue;
    }
    if (x == '^') {
      if (p[1] == 0) break;  // a lone caret at the end is not sent
      if (p[1] == '&' && p[2] == 0) {
        endOfLine = false;  // the line goes on in the next one
        break;
      }
      SendEncoded(p[1] == '^' ? uint16_t('^') : uint16_t(uint8_t(p[1]) & 0x1F));
      ++count;
      p += 2;
      continue;
    }
    SendEncoded(x);
    ++count;
    ++p;
  }
  if (!endOfLine) return;

  // The pad character makes the count of codes per line even; the end of
  // line counts with its stored length (a caret pair counts two).
  int16_t eolLength = eol[0] != 0 ? TextLength(eol) : 1;
  if (s.padChar != 0 && ((count + eolLength) & 1) != 0) SendEncoded(s.padChar);
  if (eol[0] != 0)
    SendString(eol);
  else
    SendEncoded(LF);
}

// Every line of the data for modes 0, 1 and 2.
void SendDataLines(bool punch) {
  FieldText eol(transferSettings.eolString);
  const int16_t skipBlank = transferSettings.sendFlags & 0x80;
  char line[LINE_SIZE + 1];
  for (uint32_t lineNumber = 1;; ++lineNumber) {
    int32_t fetched = FetchLine(lineNumber, line, LINE_SIZE, skipBlank);
    if (fetched < 0 || Aborted()) return;
    ShowLineNumber(lineNumber, 0);
    SendDataLine(line, punch, eol.text);
  }
}

}  // namespace

void SendLines() {
  if (Aborted()) return;
  switch (transferState.lineMode) {
    case 1: SendLinesPlain(true); break;
    case 2: SendLinesPunch(); break;
    case 3: SendLinesBlock(); break;
    default: SendLinesPlain(false); break;
  }
}

void SendLinesPlain(bool waitXon) {
  if (Aborted()) return;
  if (waitXon) WaitXon();
  SendString(FieldText(transferSettings.txStartString).text);
  if (Aborted()) return;
  NotifySendBegin();
  SendDataLines(false);
  SendString(FieldText(transferSettings.txEndString).text);
}

void SendLinesPunch() {
  if (Aborted()) return;
  const int16_t feed = transferSettings.feedCount;
  DelayMs(100);
  SendEventCode(2);  // DC2: punch on
  SendFeed(feed);    // leader
  FieldText header(transferSettings.headerText);
  if (header.text[0] != 0) {
    TextPunch(header.text);
    SendFeed(HEADER_TRAILER_FEED);
  }
  SendString(FieldText(transferSettings.txStartString).text);
  if (Aborted()) return;
  NotifySendBegin();
  SendDataLines(true);
  SendString(FieldText(transferSettings.txEndString).text);
  SendFeed(feed);    // trailer
  SendEventCode(3);  // DC4: punch off
}

void SendLinesBlock() {
  BlockHandshake();
  HostPrint(HostText(1172));
  WaitXon();
  HostPrint("\n");
  if (Aborted()) return;
  NotifySendBegin();

  FieldText eol(transferSettings.eolString);
  const int16_t skipBlank = transferSettings.sendFlags & 0x80;
  char line[LINE_SIZE + 1];
  for (uint32_t lineNumber = 1;; ++lineNumber) {
    if (FetchLine(lineNumber, line, LINE_SIZE, skipBlank) < 0) break;
    for (uint16_t repetition = 0; !Aborted(); ++repetition) {
      ShowLineNumber(lineNumber, repetition);
      // STX counts as 0x02 in the check whatever its line code.
      SendEncoded(STX);
      uint16_t check = STX;
      // Block lines go as they are: no space, mark or caret rules.
      for (const char* p = line; *p != 0; ++p) check ^= SendEncoded(uint8_t(*p));
      check ^= eol.text[0] != 0 ? SendString(eol.text) : SendEncoded(LF);
      check ^= SendEncoded(ETB);
      // The check goes out as it is, in both halves: code and shown character.
      SendChar(uint32_t(check) << 16 | check);
      if (WaitAck() != 0) break;  // ACK (or abort); NAK sends the frame again
    }
    HostPrint("\n");
    if (Aborted()) break;
  }
  SendEncoded(ETX);
}

void BlockHandshake() {
  while (!Aborted()) {
    HostPrint(HostText(1171));
    for (;;) {
      uint16_t ch = ReceiveChar();
      if (Aborted()) return;
      if (ch == ETB) break;
      if (ch == SOH) {
        transferState.rxCheck = SOH;
        continue;
      }
      char text[2] = {char(ch), 0};
      HostPrint(text);
    }
    // The byte after ETB is the check character whatever it decodes to: a
    // check of 0x00 (or ISO 0x80) must not be passed over like tape feed.
    ReceiveCheckChar();
    if (Aborted()) return;
    if ((transferState.rxCheck & 0x7F) == 0) {
      SendChar(uint32_t(ACK) << 16 | ACK);
      HostPrint("\n");
      return;
    }
    SendChar(uint32_t(NAK) << 16 | NAK);
    MessageBeep(0xFFFF);
  }
}
