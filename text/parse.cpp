// Number readers and a character search over NUL-terminated texts. The two
// readers share one loop and differ in radix and digit set.
#include "text/parse.h"

namespace {

// The value of c as a digit of radix (10 or 16), or -1.
int DigitValue(char c, uint32_t radix) {
  if (c >= '0' && c <= '9') return c - '0';
  if (radix == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

const char* ParseNumber(const char* text, uint16_t* result, uint32_t radix) {
  text = SkipBlanks(text);
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  uint32_t value = 0;
  for (int digit; (digit = DigitValue(*text, radix)) >= 0; ++text) {
    value = value * radix + static_cast<uint32_t>(digit);  // wraps modulo 2^32
  }
  if (negative) value = 0u - value;
  *result = static_cast<uint16_t>(value);
  return text;
}

}  // namespace

const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

char* SkipBlanks(char* text) { return const_cast<char*>(SkipBlanks(static_cast<const char*>(text))); }

const char* ParseDecimal(const char* text, uint16_t* result) { return ParseNumber(text, result, 10); }

char* ParseDecimal(char* text, uint16_t* result) { return const_cast<char*>(ParseNumber(text, result, 10)); }

const char* ParseHex(const char* text, uint16_t* result) { return ParseNumber(text, result, 16); }

char* ParseHex(char* text, uint16_t* result) { return const_cast<char*>(ParseNumber(text, result, 16)); }

int16_t CharIndex(const char* text, char ch) {
  for (int position = 1; text[position - 1] != '\0'; ++position) {
    if (text[position - 1] == ch) return static_cast<int16_t>(position);
  }
  return 0;
}
