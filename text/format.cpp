// One algorithm for all ten formatters: digits are placed from the end of the
// shared buffer towards its start, then the sign, then the fill.
#include "text/format.h"

namespace {

// The longest text is 32 binary digits with 4 separators (36 characters); a
// fill never goes beyond 31 characters and a signed decimal is far shorter.
char formatBuffer[37];

const char digitChars[] = "0123456789ABCDEF";

char* FormatNumber(uint32_t value, bool negative, int16_t fieldSpec, uint32_t radix) {
  int width;
  bool zeroFill;
  bool separators;
  if (fieldSpec >= 0) {
    width = fieldSpec & 0x1F;
    zeroFill = false;
    separators = (fieldSpec & 0x4000) != 0;
  } else {
    width = (-static_cast<int>(fieldSpec)) & 0x1F;
    zeroFill = true;
    separators = false;
  }

  char* text = formatBuffer + sizeof formatBuffer - 1;
  *text = '\0';
  int count = 0;
  do {
    // Separators count as characters, so the test falls after every third digit.
    if (count != 0 && separators && (count == 3 || count == 7 || count == 11 || count == 15)) {
      *--text = ',';
      ++count;
    }
    *--text = digitChars[value % radix];
    ++count;
    value /= radix;
  } while (value != 0);

  if (negative) {
    *--text = '-';
    ++count;
  }
  if (count < width) {
    // With zero fill the sign goes in front of the zeros; it still counts
    // towards the width.
    if (zeroFill && negative) ++text;
    const char fill = zeroFill ? '0' : ' ';
    while (count < width) {
      *--text = fill;
      ++count;
    }
    if (zeroFill && negative) *--text = '-';
  }
  return text;
}

// The magnitude of a negative value as unsigned, so the most negative value
// becomes 2^15 or 2^31 instead of overflowing.
uint32_t Magnitude(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

}  // namespace

char* FormatDec16(uint16_t value, int16_t fieldSpec) { return FormatNumber(value, false, fieldSpec, 10); }
char* FormatSDec16(int16_t value, int16_t fieldSpec) {
  return FormatNumber(Magnitude(value), value < 0, fieldSpec, 10);
}
char* FormatDec32(uint32_t value, int16_t fieldSpec) { return FormatNumber(value, false, fieldSpec, 10); }
char* FormatSDec32(int32_t value, int16_t fieldSpec) {
  return FormatNumber(Magnitude(value), value < 0, fieldSpec, 10);
}
char* FormatOct16(uint16_t value, int16_t fieldSpec) { return FormatNumber(value, false, fieldSpec, 8); }
char* FormatOct32(uint32_t value, int16_t fieldSpec) { return FormatNumber(value, false, fieldSpec, 8); }
char* FormatHex16(uint16_t value, int16_t fieldSpec) { return FormatNumber(value, false, fieldSpec, 16); }
char* FormatHex32(uint32_t value, int16_t fieldSpec) { return FormatNumber(value, false, fieldSpec, 16); }
char* FormatBin16(uint16_t value, int16_t fieldSpec) { return FormatNumber(value, false, fieldSpec, 2); }
char* FormatBin32(uint32_t value, int16_t fieldSpec) { return FormatNumber(value, false, fieldSpec, 2); }
