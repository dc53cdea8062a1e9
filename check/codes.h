// The tape codes as a machine's control knows them: EIA RS-244 (odd parity
// in channel 5, end of block in channel 8 alone) and ISO 7-bit (even parity in
// channel 8), or plain bytes. The simulated machine reads with them and vx's
// check of a program before a send asks them what the machine will read. They
// stay apart from the transfer program's tables, so that a wrong code on
// either side shows as a difference instead of cancelling out.
#pragma once
#include <cstdint>

namespace check {

enum class CodeSet { Eia = 0, Iso = 1, None = 2 };

// What the control makes of one row read from the line.
struct Decoded {
  int ch = -1;           // the character, or -1 when the code stands for none
  bool parityOk = true;  // the code's own parity channel is right
};

// The code the control punches for ch, or -1 when the set has none. Lower case
// letters get the code of their upper case letter, as the sets define them.
int Encode(CodeSet set, uint8_t ch);

// Decodes a row. eightBits is false on a line of 7 data bits, which cannot
// carry channel 8: then an ISO row is read as its low 7 bits (the UART has
// checked the parity), and an EIA row loses its end-of-block channel.
// NUL (blank tape) and the rubout row (all channels) decode to themselves and
// never fail the parity test.
Decoded Decode(CodeSet set, uint8_t row, bool eightBits);

// A control code (DC1-DC4, ACK, NAK, SOH, STX, ETX, EOT, ETB) as the control
// sends it: in ISO with the even parity bit, otherwise as the plain byte.
uint8_t ControlRow(CodeSet set, uint8_t control);

// The bit that carries a code's parity: channel 5 in EIA, channel 8 otherwise.
uint8_t ParityChannelBit(CodeSet set);

// The set's end-of-block row (EIA 0x80, ISO LF with its parity, plain LF).
uint8_t EndOfBlockRow(CodeSet set);

}  // namespace check
