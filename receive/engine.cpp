// The receive engine. ReceiveLines sends the opening codes, waits for the
// start string and runs ReceiveUntilEnd, which reads one character at a time,
// echoes it, stores it in rxLine by the rules of the line mode and hands every
// complete line on with StoreLine. In block mode (line mode 3) the lines come in
// frames STX ... ETB check; a frame is stored once its check is right and is
// answered with ACK, a bad one with NAK and dropped. Pieces cut from a long
// frame are held back until its check has come, so a repeated frame is never
// stored twice. However the reception ends, a line that was received is stored
// before it returns.
#include "receive/engine.h"

#include <cstring>

#include "control/host.h"
#include "control/state.h"
#include "filestore/slots.h"
#include "platform/window.h"
#include "port/ports.h"
#include "receive/rxchar.h"
#include "text/format.h"
#include "transmit/modes.h"
#include "transmit/sendchar.h"

namespace {
constexpr uint16_t STX = 0x02;
constexpr uint16_t EOT = 0x04;
constexpr uint16_t ACK = 0x06;
constexpr uint16_t LF = 0x0A;
constexpr uint16_t CR = 0x0D;
constexpr uint16_t DC2 = 0x12;
constexpr uint16_t DC4 = 0x14;
constexpr uint16_t NAK = 0x15;
constexpr uint16_t ETB = 0x17;

constexpr int16_t kPieceLength = 250;  // characters of a line piece before it is cut
constexpr int16_t kCountField = 5;     // line counter right-aligned in 5 columns
constexpr size_t kFieldSize = 16;      // a string field of the settings record
constexpr size_t kFieldText = 15;      // characters of it that count (the loader cuts it there)

// An ACK or NAK goes out as it is, shown as itself beside the tape row.
void Answer(uint16_t code) { SendChar(uint32_t(code) << 16 | code); }

// Decodes a 16-byte string field of the settings; a field without its NUL is
// taken as its first 15 bytes, as the settings loader leaves it.
void DecodeField(const char* field, char* target) {
  char text[kFieldText + 1];
  std::memcpy(text, field, kFieldText);
  text[kFieldText] = 0;
  CaretDecode(text, target);
}

// True for a character (not CR or LF) that the line mode does not store:
// every control character in mode 2, DC2 and DC4 in mode 1.
bool Dropped(uint16_t ch) {
  if (ch >= 0x20) return false;
  if (transferState.lineMode == 2) return true;
  return transferState.lineMode == 1 && (ch == DC2 || ch == DC4);
}

// Puts one received character that is stored into rxLine: a control character
// as a caret and ch OR 0x40, any other as it came.
void PutChar(uint16_t ch) {
  TransferState& ts = transferState;
  if (ch < 0x20) {
    ts.rxLine[ts.rxLen++] = '^';
    ts.rxLine[ts.rxLen++] = char(ch | 0x40);
    return;
  }
  ts.rxLine[ts.rxLen++] = char(ch);
}

void StoreAndShow() {
  StoreLine();
  ShowLineCount();
}

// Hands one line of length characters to the host or appends it with CR LF to
// the data file. line has room for 3 more bytes after its characters.
void Deliver(char* line, int16_t length) {
  TransferState& ts = transferState;
  line[length] = 0;
  if (ts.hostLines != 0) {
    if (ts.hostWnd != 0) {
      ts.lineCount = uint32_t(SendMessage(ts.hostWnd, HM_PUT_LINE, 0, LPARAM(line)));
    }
    return;
  }
  line[length] = char(CR);
  line[length + 1] = char(LF);
  line[length + 2] = 0;
  // A failed write does not stop us. Each line goes to the file at once, so a
  // killed process leaves every line it stored.
  if (FileWrite(ts.dataSlot, line, uint16_t(length + 2)) > 0) FileWriteNow(ts.dataSlot, uint16_t(length + 2));
  ++ts.lineCount;
}

// Pieces cut from the block frame being received, waiting for its check.
constexpr int16_t kHeldPieces = 8;
char heldPieces[kHeldPieces][sizeof TransferState::rxLine];
int16_t heldLengths[kHeldPieces];
int16_t heldCount = 0;

// Stores the held pieces, each shown on the counter when show is set.
void ReleaseHeld(bool show) {
  for (int16_t i = 0; i < heldCount; ++i) {
    Deliver(heldPieces[i], heldLengths[i]);
    if (show) ShowLineCount();
  }
  heldCount = 0;
}

// Cuts the full piece in rxLine. In block mode it is held until the frame's
// check has come; when the store is full, the frame so far is stored at once.
void CutPiece(bool blockMode) {
  TransferState& ts = transferState;
  ts.rxLine[ts.rxLen++] = '^';
  ts.rxLine[ts.rxLen++] = '&';
  if (blockMode && heldCount < kHeldPieces) {
    std::memcpy(heldPieces[heldCount], ts.rxLine, size_t(ts.rxLen));
    heldLengths[heldCount++] = ts.rxLen;
    ts.rxLen = 0;
    return;
  }
  ReleaseHeld(true);
  StoreAndShow();
}

// Once the transfer is aborted the loop goes on with what the line delivered
// before the stop and nobody had taken yet: the port's queue after one more
// look at the device. Nothing is waited for. -1 while the transfer runs, else
// the bytes still to take.
int32_t leftoverBytes = -1;

void StartLeftovers() {
  if (leftoverBytes >= 0) return;
  leftoverBytes = uint16_t(PortQueueCount(transferState.portIndex, 1));
}

// The next character for the loop, decoded to 1..127; 0 when there is none
// (the transfer was aborted and nothing is left). *damaged: the byte came with
// a line error.
uint16_t NextChar(bool* damaged) {
  *damaged = false;
  if (leftoverBytes < 0) {
    uint16_t ch = ReceiveChar();
    if (!transferState.abortRequested) return ch;
    // While a byte is returned only its line error report aborts.
    StartLeftovers();
    if (ch != 0) {
      *damaged = true;
      return ch;
    }
  }
  while (leftoverBytes > 0) {
    --leftoverBytes;
    uint16_t raw = ReceiveLeftover();
    if (raw == 0) break;
    uint16_t ch = ReceiveDecode(raw);
    if (ch != 0) {
      *damaged = (raw & PORT_CHAR_ERROR) != 0;
      return ch;
    }
  }
  leftoverBytes = 0;
  return 0;
}

// The check byte of a block frame: the raw PortReadChar value, 0 when none came.
uint16_t NextCheck() {
  if (leftoverBytes < 0) {
    uint16_t raw = ReceiveCheckChar();
    if (!transferState.abortRequested) return raw;
    StartLeftovers();
    if (raw != 0) return raw;
  }
  if (leftoverBytes <= 0) return 0;
  --leftoverBytes;
  return ReceiveLeftover();
}

// One host line for a frame that is not stored because the transfer ended
// before the machine could send it again.
void ReportFrameLeftOut(bool damaged) {
  HostPrint("\n## The frame after line ");
  HostPrint(FormatDec32(transferState.lineCount, 0));
  HostPrint(damaged ? " is not stored: it came with a line error.\n" : " is not stored: its check failed.\n");
}
}  // namespace

uint16_t CaretDecode(const char* source, char* target) {
  uint16_t count = 0;
  for (const char* s = source; *s != 0; ++s) {
    if (*s != '^') {
      target[count++] = *s;
      continue;
    }
    ++s;
    if (*s == 0) break;  // a caret at the end is dropped
    target[count++] = *s == '^' ? '^' : char(*s & 0x1F);
  }
  target[count] = 0;
  return count;
}

uint16_t MatchStep(const char* text, uint16_t position, uint16_t ch) {
  uint16_t length = uint16_t(std::strlen(text));
  if (position > length) position = length;
  // The input so far ends in text[0, position) followed by ch. Try it and then
  // ever shorter ends of it as a prefix of text; the longest that fits wins.
  for (uint16_t k = position + 1; k > 0; --k) {
    if (k > length) continue;
    if (uint8_t(text[k - 1]) == ch && std::memcmp(text + position + 1 - k, text, k - 1) == 0) {
      return k;
    }
  }
  return 0;
}

void ShowLineCount() {
  HostPrintAttr("\n", ATTR_LINE_NUMBER);
  HostPrintAttr(FormatDec32(transferState.lineCount, kCountField), ATTR_LINE_NUMBER);
  HostPrintAttr(": ", ATTR_LINE_NUMBER);
}

void StoreLine() {
  TransferState& ts = transferState;
  ts.rxLine[ts.rxLen] = 0;
  if (ts.rxLen == 0) return;
  Deliver(ts.rxLine, ts.rxLen);
  ts.rxLen = 0;
}

int16_t WaitStartString(const char* text) {
  if (transferState.abortRequested) return 0;
  HostPrint("\nWaiting for starting string: '");
  HostPrint(text);
  HostPrint("'...");
  uint16_t length = uint16_t(std::strlen(text));
  uint16_t matched = 0;
  while (matched < length && !transferState.abortRequested) {
    uint16_t ch = ReceiveChar();
    if (ch == 0) break;
    matched = MatchStep(text, matched, ch);
  }
  if (matched >= length) HostPrint(" Ok!");
  return 1;
}

void ReceiveUntilEnd(const char* endText, uint32_t firstCount) {
  TransferState& ts = transferState;
  bool hasEnd = endText != nullptr && endText[0] != 0;
  uint16_t endLength = hasEnd ? uint16_t(std::strlen(endText)) : 0;
  if (hasEnd) {
    HostPrint("\nReceiving lines until timeout or string: '");
    HostPrint(endText);
    HostPrint("'...");
  } else {
    HostPrint("\nReceiving lines until timeout...");
  }
  ts.lineCount = firstCount;
  ShowLineCount();
  ts.rxLen = 0;
  uint16_t matched = 0;
  bool blockMode = ts.lineMode == 3;
  bool frameDamaged = false;  // a byte of the frame came with a line error
  heldCount = 0;
  leftoverBytes = ts.abortRequested ? 0 : -1;

  for (;;) {
    if (hasEnd && matched >= endLength) break;
    // After an abort the loop takes what the port still holds, then ends.
    bool damaged = false;
    uint16_t ch = NextChar(&damaged);
    if (ch == 0) break;
    if (damaged) frameDamaged = true;
    if (hasEnd) matched = MatchStep(endText, matched, ch);

    if (blockMode) {
      if (ch == ETB) {
        // The byte after ETB is the check, whatever it decodes to.
        uint16_t check = NextCheck();
        if (check == 0) break;  // cut off before its check came: kept below
        if (check & PORT_CHAR_ERROR) frameDamaged = true;
        bool good = (ts.rxCheck & 0x7F) == 0 && !frameDamaged;
        if (!good) {
          heldCount = 0;  // the sender repeats the whole frame
          ts.rxLen = 0;
          // After an abort nobody will repeat it: say what was left out.
          if (ts.abortRequested) ReportFrameLeftOut(frameDamaged);
          Answer(NAK);
          ShowLineCount();
        } else {
          Answer(ACK);
          ReleaseHeld(true);
          StoreAndShow();
        }
        frameDamaged = false;
        continue;
      }
      if (ch == STX) {
        ts.rxCheck = STX;
        frameDamaged = damaged;
        continue;
      }
      if (ch == EOT) {
        // The characters since the last good frame were never acknowledged:
        // drop them here, so that nothing later stores them either.
        heldCount = 0;
        ts.rxLen = 0;
        leftoverBytes = -1;
        return;
      }
    }

    if (ch == CR || ch == LF) {
      if (!blockMode) StoreAndShow();
      continue;
    }

    HostEchoChar(ch);
    if (Dropped(ch)) continue;
    // A full piece is cut only when the line goes on: a line of exactly 250
    // characters is stored whole, never as a piece that continues into the
    // next line.
    if (ts.rxLen >= kPieceLength) CutPiece(blockMode);
    PutChar(ch);
  }
  leftoverBytes = -1;
  // However the loop ended (abort, idle timeout, line error, end string of any
  // length), the unfinished line is stored; with an end string it holds it.
  ReleaseHeld(false);
  StoreLine();
}

void ReceiveLines() {
  TransferState& ts = transferState;
  if (ts.hostLines != 0 && ts.hostWnd != 0) SendMessage(ts.hostWnd, HM_RECEIVE_BEGIN, 0, 0);
  if (ts.lineMode == 3) {
    BlockHandshake();
    ReceiveUntilEnd(nullptr, 0);
    return;
  }
  SendEventCode(0);
  char text[kFieldSize + 1];
  DecodeField(transferSettings.rxStartString, text);
  if (text[0] == 0 || WaitStartString(text) != 0) {
    DecodeField(transferSettings.rxEndString, text);
    ReceiveUntilEnd(text[0] != 0 ? text : nullptr, 0);
  }
  SendEventCode(1);
}
