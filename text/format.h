// Numbers as text: ten formatters that differ only in the width and signedness
// of the value and in the radix. All of them build their text in one shared
// static buffer and return its first character, so each call overwrites the
// result of the previous call of any of the ten: use or copy it at once.
//
// fieldSpec, a signed 16-bit word, chooses the layout:
//   >= 0: minimum width fieldSpec & 0x1F, filled with spaces on the left;
//         bit 0x4000 puts a comma between groups of three digits.
//   <  0: minimum width (-fieldSpec) & 0x1F, filled with zeros after the sign;
//         never any commas.
// Width 0 means no fill. A number wider than the field is never cut.
#pragma once
#include <cstdint>

char* FormatDec16(uint16_t value, int16_t fieldSpec);
char* FormatSDec16(int16_t value, int16_t fieldSpec);
char* FormatDec32(uint32_t value, int16_t fieldSpec);
char* FormatSDec32(int32_t value, int16_t fieldSpec);
char* FormatOct16(uint16_t value, int16_t fieldSpec);
char* FormatOct32(uint32_t value, int16_t fieldSpec);
char* FormatHex16(uint16_t value, int16_t fieldSpec);  // upper-case digits
char* FormatHex32(uint32_t value, int16_t fieldSpec);
char* FormatBin16(uint16_t value, int16_t fieldSpec);
char* FormatBin32(uint32_t value, int16_t fieldSpec);
