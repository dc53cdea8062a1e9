// The port table: one PortEntry per serial port COM1..COM9 and the comm ids of
// LPT1..LPT3, opened, configured and driven one character at a time through the
// comm functions of platform/comm.h.
//
// A port number names a device: 0..8 = COM1..COM9, -1..-3 = LPT1..LPT3. Every
// operation that talks to a COM device refreshes the entry's lastError and
// comStat with GetCommError, so callers read them afterwards with PortLastError
// and PortStatusFlags without another call to the device.
#pragma once
#include <cstddef>
#include <cstdint>

// Bits of PortEntry.format.
constexpr uint8_t LF_DATA_MASK = 0x0F;  // data bits, 5 to 8
constexpr uint8_t LF_TWO_STOP = 0x20;   // two stop bits (else one)
constexpr uint8_t LF_ODD = 0x40;        // odd parity
constexpr uint8_t LF_EVEN = 0x80;       // even parity (neither bit: no parity)

// Bits of PortEntry.flags: a set bit switches a handshake of the device off.
constexpr uint8_t PF_NO_XON_OUT = 0x01;  // fOutX = 0
constexpr uint8_t PF_NO_XON_IN = 0x02;   // fInX = 0
constexpr uint8_t PF_NO_CTS = 0x04;      // fOutxCtsFlow = fRtsflow = 0
constexpr uint8_t PF_NO_DSR = 0x08;      // fOutxDsrFlow = fDtrflow = 0
constexpr uint8_t PF_KEEP_OPEN = 0x80;   // PortCloseAll leaves the port open

constexpr int16_t PORT_COUNT = 9;  // COM1..COM9
constexpr int16_t LPT_COUNT = 3;   // LPT1..LPT3

#pragma pack(push, 1)
// The COMSTAT of the last GetCommError, as the entry keeps it (5 bytes).
struct PortComStat {
  uint8_t status;     // CSTF_* bits
  uint16_t cbInQue;   // bytes in the receive queue
  uint16_t cbOutQue;  // bytes in the transmit queue
};

// One COM port: 17 bytes, little-endian, in this order.
struct PortEntry {
  int16_t commId;         // comm id; negative = closed (a failed OpenComm leaves its code)
  uint16_t inQueueSize;   // receive queue bytes given to OpenComm
  uint16_t outQueueSize;  // transmit queue bytes given to OpenComm
  uint16_t baudRate;      // bits per second
  uint8_t format;         // LF_* bits; with flags the line-mode word (format low byte)
  uint8_t flags;          // PF_* bits
  uint16_t lastError;     // CE_* word of the last GetCommError
  PortComStat comStat;
};
#pragma pack(pop)

static_assert(sizeof(PortComStat) == 5);
static_assert(sizeof(PortEntry) == 17);
static_assert(offsetof(PortEntry, flags) == offsetof(PortEntry, format) + 1);
static_assert(offsetof(PortEntry, comStat) == 12);

extern PortEntry portTable[PORT_COUNT];
extern int16_t lptIds[LPT_COUNT];  // comm ids of LPT1..LPT3, -1 = closed

// Stores the line settings of a COM port and, when it is open, applies them.
// parity: 0 even, 1 odd, else none; stop: 2 = two, else one; bits outside 5..8
// become 8. Writes flags = 0 (every handshake on). -1 for a port outside 0..8,
// else PortConfigure's result (-1 while the port is closed).
int16_t PortSetLine(int16_t port, uint16_t baud, int16_t parity, int16_t stop, int16_t bits);
// Closes the device first, then opens it. COM: the handshake flags are the high
// byte of flagsWord; -1 when the number is bad, OpenComm failed or configuring
// failed, else the error word read after configuring (0 = clean). LPT: -1 below
// -3, else OpenComm's result (the comm id or its negative error code).
int16_t PortOpen(int16_t port, uint16_t inQueue, uint16_t outQueue, uint16_t flagsWord);
// Applies the entry's line settings and handshakes to its open device. -1 for a
// bad number, a closed port or a refused device state, else GetCommError's word.
int16_t PortConfigure(int16_t port);
// 0 when a device was closed; -1 for a bad number or a device that was not open.
int16_t PortClose(int16_t port);
// Closes LPT1..LPT3 and every COM port without PF_KEEP_OPEN.
void PortCloseAll();
// Changes only the handshakes of the open device (high byte of flagsWord, bits as
// PF_*); the entry's flags stay. Results as PortConfigure.
int16_t PortSetHandshake(int16_t port, uint16_t flagsWord);

// Result bits of PortReadChar.
constexpr uint16_t PORT_CHAR_NUL = 0x0100;    // a NUL byte came (the low byte is 0)
constexpr uint16_t PORT_CHAR_ERROR = 0x8000;  // the byte came with a line error

// One byte from the line: 0 = nothing (or a bad or closed port); 1..255 the byte;
// 0x0100 a NUL; 0x8000 + the byte (0x8100 for NUL) when it came with an error.
uint16_t PortReadChar(int16_t port);
// Pushes one byte back for the next read: 0 for a bad number, -1 for a closed
// port, else UngetCommChar's result.
int16_t PortUngetChar(int16_t port, uint8_t ch);
// COM: 0 accepted; 0x8000 + status byte when refused (the low byte names the
// hold); -1 closed; 0 for a number of 9 or more. LPT: PortWriteChar's result.
int16_t PortTransmitChar(int16_t port, uint8_t ch);
// The queued path: 0 written; -1 for an LPT number below -3 or a closed device;
// 0 for a COM number of 9 or more; else the error word (with CE_TXFULL when the
// transmit queue had no room).
int16_t PortWriteChar(int16_t port, uint8_t ch);
// What the last operation left in the entry: the error word / the status byte;
// -1 for a port outside 0..8.
int16_t PortLastError(int16_t port);
int16_t PortStatusFlags(int16_t port);
// EscapeCommFunction on the port's comm id (open or not); -1 for a bad number.
int16_t PortEscape(int16_t port, int16_t function);
// Bytes in the receive queue (which != 0) or the transmit queue (which == 0);
// 0 for a bad number or a closed port.
int16_t PortQueueCount(int16_t port, int16_t which);
// Refreshes lastError and comStat and returns the error word (open or not); -1
// for a bad number.
int16_t PortPollError(int16_t port);

// For tests: the table and lptIds back to their start values (no device calls).
void PortReset();
