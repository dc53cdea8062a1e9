// The line reader over any data. Input: two bytes of maxLen (signed, little
// endian), one byte of repetitions r, then the data, which the file holds r + 1
// times over (up to about 300 KB), so lines cross the 32 KB window at every
// place. Each line lands in a heap buffer of exactly maxLen + 1 bytes.
//
// The lines must be those of a plain reader over the whole data: LF, CR LF, a
// lone CR and NUL end a line, Ctrl-Z ends the data, and a longer line comes in
// pieces of maxLen characters. Only a maxLen beyond what a window holds may
// give shorter pieces, never empty ones.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fake_program.h"

namespace {

constexpr size_t kMaxFileBytes = 300000;
constexpr int16_t kLargestWholePiece = 24575;  // a window less a quarter and the look-ahead

// The reader as plain code over the whole data in memory.
struct PlainReader {
  const std::string& data;
  size_t position = 0;

  int32_t ReadLine(std::string* line, int32_t maxLen) {
    line->clear();
    if (position >= data.size()) return -1;
    while (int32_t(line->size()) < maxLen && position < data.size()) {
      const uint8_t byte = uint8_t(data[position++]);
      if (byte == 0x0A || byte == 0x00) break;
      if (byte == 0x1A) {
        --position;
        if (line->empty()) return -1;
        break;
      }
      if (byte == 0x0D) {
        if (position < data.size() && data[position] == 0x0A) continue;
        break;
      }
      line->push_back(char(byte));
    }
    return int32_t(line->size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int16_t maxLen = int16_t(data[0] | data[1] << 8);
  const size_t copies = size_t(data[2]) + 1;
  const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string file;
  for (size_t i = 0; i < copies && file.size() + body.size() <= kMaxFileBytes; ++i) file += body;

  fuzz::FreshProgram(1000);
  fake::SetFile("DATA.NC", file);
  const int16_t slot = FileOpen("DATA.NC", 0);
  fuzz::Check(slot == 1, "the data file did not open into slot 1");

  const size_t bufferSize = maxLen > 0 ? size_t(maxLen) + 1 : 1;
  std::unique_ptr<char[]> buffer(new char[bufferSize]);
  PlainReader plain{file};
  std::string expected;

  if (maxLen <= 0) {
    // Nothing fits: a call stores only the empty text and never moves on.
    for (int i = 0; i < 3; ++i) {
      const int16_t got = FileReadLine(buffer.get(), maxLen, slot);
      fuzz::Check(got == 0 || got == -1, "a line read with maxLen 0 or less gave characters");
      fuzz::Check(!file.empty() || got == -1, "an empty file gave a line");
      fuzz::Check(buffer[0] == '\0', "a line read with maxLen 0 or less stored a character");
    }
  } else {
    // Every call consumes at least one byte, or returns -1 for good.
    for (size_t calls = 0; calls <= file.size() + 1; ++calls) {
      const int16_t got = FileReadLine(buffer.get(), maxLen, slot);
      const size_t before = plain.position;
      int32_t want = plain.ReadLine(&expected, maxLen);
      if (got >= 0 && got < want && maxLen > kLargestWholePiece) {
        // A piece cut short by the window: the plain reader, limited to it.
        fuzz::Check(got > 0, "a long line gave an empty piece in the middle");
        plain.position = before;
        want = plain.ReadLine(&expected, got);
      }
      fuzz::Check(got == want, "the line reader's result differs from a plain reader's");
      if (got < 0) break;
      fuzz::Check(std::memcmp(buffer.get(), expected.data(), expected.size()) == 0 && buffer[got] == '\0',
                  "the line reader's text differs from a plain reader's");
    }
    fuzz::Check(FileReadLine(buffer.get(), maxLen, slot) == -1, "a line came after the end of the data");
  }

  fuzz::Check(FileClose(slot) == 1, "closing the data file failed");
  fuzz::Check(fake::FileContents("DATA.NC") == file, "reading changed the data file");
  fuzz::CheckNothingLeftOpen();
  return 0;
}
