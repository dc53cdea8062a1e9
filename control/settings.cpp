// The settings record comes in two layouts. A current record (276 bytes with
// the signature) already holds one resolved set of fields and only needs its
// timeouts turned from seconds into ticks. A legacy record (shorter, or without
// the signature) holds serial settings per direction: the ones for this
// transfer's direction are copied into the resolved fields, so the rest of the
// program reads only those.
#include "control/settings.h"

#include <cstddef>
#include <cstring>

#include "control/state.h"

// The fields read here, at their places in the file.
static_assert(offsetof(TransferSettings, stopPair) == 0x08);
static_assert(offsetof(TransferSettings, dataBitsPair) == 0x0C);
static_assert(offsetof(TransferSettings, codeSetPair) == 0x10);
static_assert(offsetof(TransferSettings, legacySendMode) == 0x14);
static_assert(offsetof(TransferSettings, portPair) == 0x18);
static_assert(offsetof(TransferSettings, charDelay) == 0x20);
static_assert(offsetof(TransferSettings, feedMark) == 0x24);
static_assert(offsetof(TransferSettings, padChar) == 0x86);
static_assert(offsetof(TransferSettings, txTimeout) == 0x88);
static_assert(offsetof(TransferSettings, displayFlags) == 0x8A);
static_assert(offsetof(TransferSettings, port) == 0x92);
static_assert(offsetof(TransferSettings, parity) == 0x96);
static_assert(offsetof(TransferSettings, handshakeOff) == 0x9A);
static_assert(offsetof(TransferSettings, receiveMode) == 0x9E);
static_assert(offsetof(TransferSettings, sendMode) == 0xC4);
static_assert(offsetof(TransferSettings, headerCopy) == 0xF8);
static_assert(offsetof(TransferSettings, feedMarkCopy) == 0x10C);
static_assert(offsetof(TransferSettings, padCharCopy) == 0x10E);

namespace {

constexpr uint16_t TICKS_PER_SECOND = 18;

// Copies the text of a 16-byte field up to and including its NUL.
void CopyText(char (&to)[16], const char (&from)[16]) {
  for (size_t i = 0; i < sizeof from; ++i) {
    to[i] = from[i];
    if (from[i] == '\0') break;
  }
}

// A string field without a NUL is read as its first 15 characters: byte 15 of
// every field is forced to NUL, so no reader runs past a field.
void TerminateStrings(TransferSettings& s) {
  char* fields[] = {s.rxStartString, s.rxEndString, s.txStartString, s.eolString,
                    s.txEndString,   s.headerText,  s.rxStartCopy,   s.rxEndCopy,
                    s.txStartCopy,   s.eolCopy,     s.txEndCopy,     s.headerCopy};
  for (char* field : fields) field[15] = '\0';
}

void ConvertLegacy(TransferSettings& s, int d) {
  s.port = static_cast<int16_t>(s.portPair[d]);
  s.baud = s.baudPair[d];
  s.stopBits = static_cast<uint8_t>(2 * (s.stopPair[d] & 0xFF));
  s.dataBitsCode = static_cast<uint8_t>((s.dataBitsPair[d] & 0xFF) + 1);
  s.lineCodeSet = static_cast<uint8_t>(s.codeSetPair[d] & 0xFF);
  std::memcpy(&s.feedMarkCopy, s.feedMark, sizeof s.feedMarkCopy);
  s.charDelayCopy = s.charDelay;
  // The legacy record has one transmit timeout in ticks; the resolved fields
  // hold whole seconds, as a current file does.
  s.xoffTimeout = static_cast<uint16_t>(s.txTimeout / TICKS_PER_SECOND);
  s.receiveMode = s.legacyReceiveMode;
  s.sendMode = s.legacySendMode;
  CopyText(s.rxStartCopy, s.rxStartString);
  CopyText(s.rxEndCopy, s.rxEndString);
  s.idleTimeout = static_cast<uint16_t>(s.txTimeout / TICKS_PER_SECOND);
  CopyText(s.txStartCopy, s.txStartString);
  CopyText(s.eolCopy, s.eolString);
  CopyText(s.txEndCopy, s.txEndString);
  CopyText(s.headerCopy, s.headerText);
  s.feedCountCopy = static_cast<uint16_t>(s.feedCount);
  s.padCharCopy = s.padChar;
  if (s.padCharCopy != 0) s.padCharCopy |= 0x0100;
  s.echoOptions = s.displayFlags;
  s.sendFlagsCopy = s.sendFlags;
  // parity and handshakeOff are left as the file (or the zero fill) has them.
}

}  // namespace

void PrepareSettings(int32_t bytesRead) {
  TransferSettings& s = transferSettings;
  TerminateStrings(s);
  if (bytesRead < SETTINGS_SIZE || s.layoutMagic != SETTINGS_MAGIC) {
    ConvertLegacy(s, transferState.direction != 0 ? 1 : 0);
  }
  // Both layouts now hold the two timeouts in seconds; the users count ticks.
  // The product keeps its low 16 bits, so more than 3640 s wraps.
  s.xoffTimeout = static_cast<uint16_t>(s.xoffTimeout * TICKS_PER_SECOND);
  s.idleTimeout = static_cast<uint16_t>(s.idleTimeout * TICKS_PER_SECOND);
}
