// Reading numbers and finding characters in NUL-terminated texts. Nothing here
// reports an error: a text without digits reads as 0 and overflow wraps.
// Each reader has a const and a non-const form so the caller gets back the
// kind of pointer it passed in.
#pragma once
#include <cstdint>

// The first character of text that is neither a space (0x20) nor a tab (0x09);
// the terminating NUL when there is none.
const char* SkipBlanks(const char* text);
char* SkipBlanks(char* text);

// Skips blanks, takes an optional + or - sign, then reads decimal digits into a
// 32-bit value (wrapping), negates it for -, and stores its low 16 bits in
// *result. Returns the address of the first character after the number (just
// past the blanks and the sign when there are no digits).
const char* ParseDecimal(const char* text, uint16_t* result);
char* ParseDecimal(char* text, uint16_t* result);

// As ParseDecimal with hexadecimal digits 0-9, a-f, A-F. No 0x prefix: "0x10"
// reads as 0 and stops at the x.
const char* ParseHex(const char* text, uint16_t* result);
char* ParseHex(char* text, uint16_t* result);

// 1-based position of the first ch in text; 0 when it does not occur (also for
// ch = NUL).
int16_t CharIndex(const char* text, char ch);
