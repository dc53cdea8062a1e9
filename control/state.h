// The per-transfer state and the settings record. One instance of each; the
// transfer driver clears both at the start of every transfer.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

static_assert(std::endian::native == std::endian::little, "the settings record is little-endian");

struct TransferState {
  int16_t hostLines;         // 1 = lines come from and go to the host window
  int16_t dataSlot;          // file slot of the data file (of the settings file while it is read)
  int16_t holdPending;       // 1 while a reported hold has not let its code go yet
  int16_t abortRequested;    // 1 = end the transfer as soon as possible
  uint32_t lineCount;        // receive: lines stored so far
  uint32_t sentCount;        // send: codes handed to the transmitter
  uint32_t lastActivity;     // tick time of the start of the character wait or its last character
  int16_t direction;         // 0 = send, 1 = receive
  int16_t rxLen;             // characters in rxLine
  int16_t firstCharPending;  // 1 until the first character arrives: the idle timeout is disarmed
  int16_t rxCheck;           // block-mode check accumulator
  int16_t lineMode;          // 0 to 3, 3 = block mode
  int16_t portIndex;         // 0 = COM1
  int16_t codeSet;           // 0 = EIA, 1 = ISO, other = no conversion
  int16_t waitingForChar;    // 1 while a character is awaited
  HWND hostWnd;              // the host window; 0 = none
  char rxLine[256];          // the line being received
};

// Rates of the settings' baud values 0 to 5; larger values are the rate itself.
// The one table: the engine, vx and the simulated machine all read it here.
inline constexpr uint16_t baudTable[6] = {1200, 2400, 4800, 9600, 19200, 38400};

// The line rate in baud that a settings baud value names.
constexpr uint32_t BaudRateOf(uint16_t baud) { return baud < 6 ? baudTable[baud] : baud; }

#pragma pack(push, 1)
// The 276-byte settings record as it lies in the file. Fields up to 0x8D are
// the legacy layout; a current record appends the signature and one resolved
// set of fields from 0x8E on.
struct TransferSettings {
  uint16_t baudPair[2];        // 0x00 legacy: per direction (0 send, 1 receive)
  uint16_t unusedPair[2];      // 0x04 not read
  uint16_t stopPair[2];        // 0x08 legacy: low byte 0 = one, 1 = two stop bits
  uint16_t dataBitsPair[2];    // 0x0C legacy: low byte 0..3 = 5..8 data bits
  uint16_t codeSetPair[2];     // 0x10 legacy: low byte as lineCodeSet
  uint16_t legacySendMode;     // 0x14
  uint16_t legacyReceiveMode;  // 0x16
  uint16_t portPair[2];        // 0x18 legacy: as port
  uint16_t softFlow[2];        // 0x1C per direction: watch the line for XOFF, XON, ACK, NAK
  uint16_t charDelay;          // 0x20 milliseconds after each transmitted code
  int16_t feedCount;           // 0x22 feed characters for leader, trailer and feed mark
  uint8_t feedMark[2];         // 0x24 second byte 0 = one-character mark
  char rxStartString[16];      // 0x26
  char rxEndString[16];        // 0x36
  char txStartString[16];      // 0x46
  char eolString[16];          // 0x56 empty = LF
  char txEndString[16];        // 0x66
  char headerText[16];         // 0x76 punched in dot glyphs in line mode 2
  uint16_t padChar;            // 0x86 0 = none
  uint16_t txTimeout;          // 0x88 ticks
  uint16_t displayFlags;       // 0x8A
  uint16_t sendFlags;          // 0x8C low byte: 0x01, 0x02, 0x80
  uint32_t layoutMagic;        // 0x8E 0x22158089 in a current record
  int16_t port;                // 0x92 0 = COM1
  uint16_t baud;               // 0x94 0..5 = table index, larger = the rate itself
  uint8_t parity;              // 0x96 0 even, 1 odd, other none
  uint8_t stopBits;            // 0x97 2 = two
  uint8_t dataBitsCode;        // 0x98 data bits - 4
  uint8_t lineCodeSet;         // 0x99 0 EIA, 1 ISO, other none
  uint8_t handshakeOff;        // 0x9A 0x01 CTS off, 0x02 DSR off
  uint8_t unused9B;            // 0x9B
  uint16_t xoffTimeout;        // 0x9C seconds in the file, ticks after loading
  uint16_t receiveMode;        // 0x9E
  uint16_t unusedA0;           // 0xA0
  char rxStartCopy[16];        // 0xA2
  char rxEndCopy[16];          // 0xB2
  uint16_t idleTimeout;        // 0xC2 seconds in the file, ticks after loading
  uint16_t sendMode;           // 0xC4
  uint16_t unusedC6;           // 0xC6
  char txStartCopy[16];        // 0xC8
  char eolCopy[16];            // 0xD8
  char txEndCopy[16];          // 0xE8
  char headerCopy[16];         // 0xF8
  uint16_t charDelayCopy;      // 0x108
  uint16_t feedCountCopy;      // 0x10A
  uint16_t feedMarkCopy;       // 0x10C
  uint16_t padCharCopy;        // 0x10E
  uint16_t echoOptions;        // 0x110 copied into echoFlags
  uint16_t sendFlagsCopy;      // 0x112
};
#pragma pack(pop)

static_assert(sizeof(TransferSettings) == 276);
static_assert(offsetof(TransferSettings, softFlow) == 0x1C);
static_assert(offsetof(TransferSettings, rxStartString) == 0x26);
static_assert(offsetof(TransferSettings, headerText) == 0x76);
static_assert(offsetof(TransferSettings, sendFlags) == 0x8C);
static_assert(offsetof(TransferSettings, layoutMagic) == 0x8E);
static_assert(offsetof(TransferSettings, xoffTimeout) == 0x9C);
static_assert(offsetof(TransferSettings, rxStartCopy) == 0xA2);
static_assert(offsetof(TransferSettings, idleTimeout) == 0xC2);
static_assert(offsetof(TransferSettings, txStartCopy) == 0xC8);
static_assert(offsetof(TransferSettings, charDelayCopy) == 0x108);
static_assert(offsetof(TransferSettings, echoOptions) == 0x110);
static_assert(offsetof(TransferSettings, sendFlagsCopy) == 0x112);

constexpr uint32_t SETTINGS_MAGIC = 0x22158089;
constexpr uint16_t SETTINGS_SIZE = 276;

extern TransferState transferState;
extern TransferSettings transferSettings;
// A program-wide copy of echoOptions, outside the cleared block.
extern uint16_t echoFlags;

// Clears transferState and transferSettings to zero.
void ClearTransfer();
