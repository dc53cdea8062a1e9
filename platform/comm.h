// Serial and parallel devices by comm id: one code at a time out, one byte at a
// time in, an error word and a status record per device.
//
// Device names are "COM1".."COM9" and "LPT1".."LPT3" (no colon); where each one
// lives on Linux is the layer's business (VARNOLIX_COMn, /dev/ttyS(n-1) ...).
#pragma once
#include "platform/wintypes.h"

// OpenComm failures.
constexpr int16_t IE_BADID = -1;  // no such device name
constexpr int16_t IE_OPEN = -2;   // already open (here or by another transfer)
constexpr int16_t IE_NOPEN = -3;
constexpr int16_t IE_MEMORY = -4;     // queues could not be allocated
constexpr int16_t IE_DEFAULT = -5;    // error in the default parameters
constexpr int16_t IE_HARDWARE = -10;  // the device cannot be used
constexpr int16_t IE_BYTESIZE = -11;
constexpr int16_t IE_BAUDRATE = -12;

// Error word bits (GetCommError).
constexpr WORD CE_RXOVER = 0x0001;
constexpr WORD CE_OVERRUN = 0x0002;
constexpr WORD CE_RXPARITY = 0x0004;
constexpr WORD CE_FRAME = 0x0008;
constexpr WORD CE_BREAK = 0x0010;
constexpr WORD CE_CTSTO = 0x0020;
constexpr WORD CE_DSRTO = 0x0040;
constexpr WORD CE_RLSDTO = 0x0080;
constexpr WORD CE_TXFULL = 0x0100;
constexpr WORD CE_PTO = 0x0200;
constexpr WORD CE_IOE = 0x0400;
constexpr WORD CE_DNS = 0x0800;
constexpr WORD CE_OOP = 0x1000;
constexpr WORD CE_MODE = 0x8000;

// Status bits (COMSTAT.status).
constexpr BYTE CSTF_CTSHOLD = 0x01;
constexpr BYTE CSTF_DSRHOLD = 0x02;
constexpr BYTE CSTF_RLSDHOLD = 0x04;
constexpr BYTE CSTF_XOFFHOLD = 0x08;
constexpr BYTE CSTF_XOFFSENT = 0x10;
constexpr BYTE CSTF_EOF = 0x20;
constexpr BYTE CSTF_TXIM = 0x40;

// EscapeCommFunction codes.
constexpr int16_t SETXOFF = 1;  // hold transmission as if XOFF had been received
constexpr int16_t SETXON = 2;   // release it as if XON had been received
constexpr int16_t SETRTS = 3;
constexpr int16_t CLRRTS = 4;
constexpr int16_t SETDTR = 5;
constexpr int16_t CLRDTR = 6;
constexpr int16_t RESETDEV = 7;

// DCB.Parity and DCB.StopBits values.
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

// Device control block. The one-bit switches are whole bytes here (0 or 1).
struct DCB {
  BYTE Id;          // comm id the block belongs to
  UINT BaudRate;    // bits per second, 1200 to 65535
  BYTE ByteSize;    // 5 to 8
  BYTE Parity;      // NOPARITY ... SPACEPARITY
  BYTE StopBits;    // ONESTOPBIT or TWOSTOPBITS
  UINT RlsTimeout;  // milliseconds
  UINT CtsTimeout;  // milliseconds
  UINT DsrTimeout;  // milliseconds
  BYTE fBinary;
  BYTE fRtsDisable;
  BYTE fParity;       // check received parity and report CE_RXPARITY
  BYTE fOutxCtsFlow;  // hold transmission while CTS is low
  BYTE fOutxDsrFlow;  // hold transmission while DSR is low
  BYTE fDtrDisable;
  BYTE fOutX;  // the driver stops sending on a received XOFF
  BYTE fInX;   // the driver sends XOFF/XON for its receive queue
  BYTE fPeChar;
  BYTE fNull;
  BYTE fChEvt;
  BYTE fDtrflow;
  BYTE fRtsflow;
  char XonChar;
  char XoffChar;
  UINT XonLim;   // send XON when the receive queue falls to this many bytes
  UINT XoffLim;  // send XOFF when only this many bytes of room are left
  char PeChar;
  char EofChar;
  char EvtChar;
  UINT TxDelay;
};

struct COMSTAT {
  BYTE status;    // CSTF_* bits
  UINT cbInQue;   // bytes waiting in the receive queue
  UINT cbOutQue;  // bytes waiting in the transmit queue
};

// Returns a comm id >= 0, or an IE_* code.
int16_t OpenComm(const char* device, UINT inQueueBytes, UINT outQueueBytes);
// Returns 0, or a negative value for a bad id.
int16_t CloseComm(int16_t id);
// Fills dcb from "COMn:baud,parity,data,stop" (as "COM2:9600,e,7,1"); 0 or -1.
int16_t BuildCommDCB(const char* definition, DCB* dcb);
int16_t GetCommState(int16_t id, DCB* dcb);
// Applies dcb to the device dcb->Id; fails (< 0) when the device did not take it.
int16_t SetCommState(const DCB* dcb);
// Returns the error word and clears it; fills stat when it is not null.
int16_t GetCommError(int16_t id, COMSTAT* stat);
// Returns the bytes read; a negative count -n when a byte came with an error.
int16_t ReadComm(int16_t id, void* buffer, int16_t count);
// Returns the bytes queued; a negative count -n when fewer than count went.
int16_t WriteComm(int16_t id, const void* buffer, int16_t count);
// Puts one code ahead of the transmit queue: 0, or negative when it is refused
// (a hold, or the previous code has not left the line yet).
int16_t TransmitCommChar(int16_t id, char code);
// Pushes one byte back for the next read; 0, or -1 when one is held already.
int16_t UngetCommChar(int16_t id, char code);
LONG EscapeCommFunction(int16_t id, int16_t function);
