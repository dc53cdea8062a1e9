// The host link's wire protocol, as varnolix and every host see it: frame
// kinds, the 16-byte little-endian header, the host message numbers, the
// messages a host posts, the box styles and buttons, and the numbers of the
// texts varnolix asks its host for. Header-only and free of system headers,
// so the platform layer, vx, the benchmarks and any other host share one
// definition. (The system tests' host keeps a codec of its own on purpose: it
// checks this one.)
//
// A frame is the header and then `length` payload bytes, at most 4096. The
// program sends SEND, BOX, BEEP and PRINT frames; a host answers each SEND or
// BOX with one REPLY and may POST messages to the program at any time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hostproto {

// Frame kinds.
constexpr uint8_t kSend = 1;   // program to host, answered by a REPLY
constexpr uint8_t kReply = 2;  // host to program
constexpr uint8_t kPost = 3;   // host to program: a message for the hidden window
constexpr uint8_t kBox = 4;    // program to host, answered by a REPLY
constexpr uint8_t kBeep = 5;   // program to host, no answer
constexpr uint8_t kPrint = 6;  // program to host, no answer
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderBytes = 16;
constexpr uint32_t kMaxPayload = 4096;

// Host messages (WM_USER + 4000 to WM_USER + 4012).
constexpr uint16_t kPrintAttr = 5024;      // wParam attribute, payload text; PRINT frame
constexpr uint16_t kPrintTape = 5025;      // wParam attribute, payload text; PRINT frame
constexpr uint16_t kTransferStart = 5026;  // wParam direction
constexpr uint16_t kTransferEnd = 5027;    // wParam 1 when aborted, lParam the count
constexpr uint16_t kPutLine = 5028;        // payload a received line; the answer is the line count
constexpr uint16_t kReceiveBegin = 5029;
constexpr uint16_t kSendBegin = 5030;
constexpr uint16_t kGetLine = 5031;  // wParam the buffer size; the REPLY carries the line
constexpr uint16_t kQuery = 5032;
constexpr uint16_t kPause = 5033;      // the answer is a key code
constexpr uint16_t kHello = 5034;      // wParam the program's hidden window
constexpr uint16_t kGetText = 5035;    // wParam the text number; the REPLY carries the text
constexpr uint16_t kPrintText = 5036;  // payload text; PRINT frame
constexpr uint16_t kFirstMessage = kPrintAttr;
constexpr uint16_t kLastMessage = kPrintText;
constexpr size_t kHostTextBytes = 256;  // kGetText's buffer, NUL included

// Messages a host posts to the program's hidden window.
constexpr uint16_t kWmClose = 0x0010;
constexpr uint16_t kWmKeyDown = 0x0100;
constexpr uint16_t kWmChar = 0x0102;
constexpr uint16_t kWmSysKeyDown = 0x0104;

// Virtual keys of a posted key-down (wParam), as a keyboard gives them.
constexpr uint16_t kVkPrior = 0x21;  // Page Up
constexpr uint16_t kVkNext = 0x22;   // Page Down
constexpr uint16_t kVkEnd = 0x23;
constexpr uint16_t kVkHome = 0x24;
constexpr uint16_t kVkLeft = 0x25;
constexpr uint16_t kVkUp = 0x26;
constexpr uint16_t kVkRight = 0x27;
constexpr uint16_t kVkDown = 0x28;
constexpr uint16_t kVkInsert = 0x2D;
constexpr uint16_t kVkDelete = 0x2E;
constexpr uint16_t kVkF1 = 0x70;  // F2 to F10 follow

// Modifier keys in a POST's aux.
constexpr uint16_t kShift = 0x01;
constexpr uint16_t kCtrl = 0x02;
constexpr uint16_t kAlt = 0x04;

// A BOX's style (wParam) and the buttons a REPLY names (lParam).
constexpr uint16_t kBoxOk = 0x00;
constexpr uint16_t kBoxOkCancel = 0x01;
constexpr uint16_t kBoxAbortRetryIgnore = 0x02;
constexpr uint16_t kBoxButtons = 0x0F;  // the style's bits that choose the buttons
constexpr uint16_t kIconStop = 0x10;
constexpr uint16_t kIconQuestion = 0x20;
constexpr uint32_t kIdOk = 1;
constexpr uint32_t kIdCancel = 2;
constexpr uint32_t kIdAbort = 3;
constexpr uint32_t kIdRetry = 4;
constexpr uint32_t kIdIgnore = 5;

// The attributes of kPrintAttr that mark a received character and a line number.
constexpr uint16_t kAttrReceived = 0xF0;
constexpr uint16_t kAttrLineNumber = 0xF2;

// Numbers of the texts the program asks its host for (kGetText).
constexpr uint16_t kTextAbortCaption = 12;
constexpr uint16_t kTextAbortQuestion = 13;
constexpr uint16_t kTextNoSettings = 14;
constexpr uint16_t kTextWaitXon = 1164;
constexpr uint16_t kTextCannotGoOn = 1168;   // ends a fatal report; a key is awaited
constexpr uint16_t kTextIdleTimeout = 1169;  // ends a reception; a key is awaited
constexpr uint16_t kTextHeld = 1170;
constexpr uint16_t kTextWaitOpening = 1171;
constexpr uint16_t kTextOpeningReceived = 1172;
constexpr uint16_t kTextNoPort = 1175;  // ends a fatal report; a key is awaited

// True for the texts after which the program waits for a key.
constexpr bool WaitsForKey(uint16_t text) {
  return text == kTextCannotGoOn || text == kTextIdleTimeout || text == kTextNoPort;
}

struct Header {
  uint8_t kind = 0;
  uint8_t version = kVersion;
  uint16_t msg = 0;
  uint16_t wParam = 0;
  uint16_t aux = 0;
  uint32_t lParam = 0;
  uint32_t length = 0;  // payload bytes that follow
};

constexpr void EncodeHeader(const Header& h, uint8_t (&out)[kHeaderBytes]) {
  auto put = [&out](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = uint8_t(value >> (8 * i));
  };
  put(0, h.kind, 1);
  put(1, h.version, 1);
  put(2, h.msg, 2);
  put(4, h.wParam, 2);
  put(6, h.aux, 2);
  put(8, h.lParam, 4);
  put(12, h.length, 4);
}

// in: kHeaderBytes bytes.
constexpr Header DecodeHeader(const uint8_t* in) {
  auto take = [in](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[at + size_t(i)];
    return value;
  };
  Header h;
  h.kind = uint8_t(take(0, 1));
  h.version = uint8_t(take(1, 1));
  h.msg = uint16_t(take(2, 2));
  h.wParam = uint16_t(take(4, 2));
  h.aux = uint16_t(take(6, 2));
  h.lParam = take(8, 4);
  h.length = take(12, 4);
  return h;
}

// What makes a header break the rules; the link is lost on any of them.
enum class HeaderFault { kNone, kBadKind, kBadVersion, kTooLong };

constexpr HeaderFault CheckHeader(const Header& h) {
  if (h.kind < kSend || h.kind > kPrint) return HeaderFault::kBadKind;
  if (h.version != kVersion) return HeaderFault::kBadVersion;
  if (h.length > kMaxPayload) return HeaderFault::kTooLong;
  return HeaderFault::kNone;
}

}  // namespace hostproto
