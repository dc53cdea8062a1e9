// The fake serial and parallel devices: COM1..COM9 and LPT1..LPT3, each with a
// receive queue the test (or a scripted machine) feeds, a record of every code
// that went on the line, CTS and DSR lines, the SETXOFF state and injectable
// line errors. Comm ids are fixed: COMn is n-1, LPTn is 0x80 + n-1, which is
// also the Id that BuildCommDCB writes.
//
// Line errors that arrive with a byte (Feed(byte, errors)) reach the error word
// when that byte is read, and ReadComm then returns a negative count.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/comm.h"

namespace fake {

struct RxByte {
  uint8_t byte;
  uint16_t errors;  // CE_* bits that arrive with the byte
};

struct Device {
  bool exists = true;  // false: OpenComm gives IE_BADID
  bool open = false;
  UINT openMaxInQueue = 0xFFFF;  // OpenComm fails (IE_MEMORY) when asked for a bigger receive queue
  int16_t failOpens = 0;         // the next n OpenComm calls fail with failCode
  int16_t failCode = IE_OPEN;
  UINT inQueueSize = 0, outQueueSize = 0;
  DCB dcb{};                                // the state last applied with SetCommState
  bool refuseState = false;                 // SetCommState fails
  std::deque<RxByte> input;                 // sent by the machine, not read yet
  std::vector<uint8_t> output;              // every code that went on the line, in order
  bool cts = true, dsr = true;              // modem lines (true = on)
  bool xoffHeld = false;                    // EscapeCommFunction SETXOFF / SETXON state
  bool busy = false;                        // a code is still in flight: TransmitCommChar refuses it
  uint16_t errors = 0;                      // error word pending for the next GetCommError (which clears it)
  int16_t pushedBack = -1;                  // UngetCommChar's byte, or -1
  std::function<void(uint8_t)> onTransmit;  // the machine sees each code as it leaves

  // Beyond the common API:
  int16_t emptyReads = 0;        // the next n ReadComm calls find nothing, even with input waiting
  UINT outQueued = 0;            // bytes waiting in the transmit queue (cbOutQue); WriteComm
                                 // writes nothing while it is outQueueSize or more
  bool rts = true, dtr = true;   // the lines EscapeCommFunction sets and clears
  int openCount = 0;             // successful OpenComm calls
  int closeCount = 0;            // CloseComm calls on the open device
  int stateCount = 0;            // SetCommState calls that took the state
  std::vector<int16_t> escapes;  // every EscapeCommFunction code, in order

  void Feed(std::string_view bytes);         // bytes from the machine, without errors
  void Feed(uint8_t byte, uint16_t errors);  // one byte with line errors
  std::string Sent() const;                  // output as a string of bytes
};

Device& Com(int n);  // n = 1..9: COM1..COM9
Device& Lpt(int n);  // n = 1..3
// An open COM port has bytes the program has not read: a wait ends at once.
bool InputWaiting();

// Every text BuildCommDCB was given since the last reset, in order.
extern std::vector<std::string> definitions;

}  // namespace fake
