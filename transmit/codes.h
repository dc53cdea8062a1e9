// The two tape codes: EIA RS-244 (odd parity in channel 5) and ISO 7-bit with
// even parity in channel 8. Each table maps a 7-bit character to its line
// code; an entry of 0 means the set has no code for that character.
#pragma once
#include <cstdint>

// A code word with this bit set means "no code in this set"; its low byte is
// the character's own byte, which is what goes on the line.
constexpr uint16_t NO_CODE = 0x8000;

extern const uint8_t EiaTable[128];
extern const uint8_t IsoTable[128];

// The line code of ch & 0x7F, or ch | NO_CODE when the set has none.
uint16_t EiaEncode(uint16_t ch);
uint16_t IsoEncode(uint16_t ch);

// The lowest character whose code equals the low byte of code, or
// code | NO_CODE when none does. Shared codes therefore decode to the lowest
// character: letters to upper case, EIA end of block to LF, ISO 0xDB to [.
uint16_t EiaDecode(uint16_t code);
uint16_t IsoDecode(uint16_t code);
