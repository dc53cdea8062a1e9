// The text-line reader: line ends, the end of the data, long lines, lines
// that cross the window, and the sample programs.
#include <vector>

#include "tests/filestore/filestore_fixture.h"

namespace {

using ReadLineTest = FileStoreTest;

// Every line FileReadLine gives for data, up to its first -1; checks that -1
// then stays and that each result is what was stored.
std::vector<std::string> ReadAll(const std::string& data, int16_t maxLen) {
  fake::SetFile("data.nc", data);
  int16_t slot = FileOpen("data.nc", 0);
  EXPECT_EQ(slot, 1);
  std::vector<std::string> lines;
  std::vector<char> buffer(size_t(maxLen) + 1, '\x55');
  for (;;) {
    int16_t got = FileReadLine(buffer.data(), maxLen, slot);
    if (got < 0) break;
    EXPECT_LE(got, maxLen);
    EXPECT_EQ(buffer[got], '\0');
    lines.emplace_back(buffer.data(), got);
    if (lines.size() > data.size() + 1) {
      ADD_FAILURE() << "more lines than bytes";
      break;
    }
  }
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(FileReadLine(buffer.data(), maxLen, slot), -1);
  EXPECT_EQ(FileClose(slot), 1);
  return lines;
}

using Lines = std::vector<std::string>;

TEST_F(ReadLineTest, LineEndsAndTheEndOfTheData) {
  struct Case {
    const char* what;
    std::string data;
    int16_t maxLen;
    Lines lines;
  };
  const std::string line300(300, 'x');
  const std::string line256(256, 'y');
  const Case cases[] = {
      {"CR LF, LF, lone CR, none", "AB\r\nKL\nMN\rPQ", 256, {"AB", "KL", "MN", "PQ"}},
      {"Ctrl-Z ends the data", std::string("AB\x1AXY\n"), 256, {"AB"}},
      {"Ctrl-Z first", std::string("\x1A\x1A\n"), 256, {}},
      {"Ctrl-Z after a line end", std::string("AB\r\n\x1A"), 256, {"AB"}},
      {"NUL ends a line", std::string("A\0B\n", 4), 256, {"A", "B"}},
      {"CR CR LF", "A\r\r\n", 256, {"A", ""}},
      {"CR at the end of the data", "A\r", 256, {"A"}},
      {"empty lines", "\r\n\n\r", 256, {"", "", ""}},
      {"empty file", "", 256, {}},
      {"TAB and high bytes kept", "\tA\x80\xFF\xFE\n", 256, {"\tA\x80\xFF\xFE"}},
      {"longer than maxLen", line300 + "\n", 256, {line300.substr(0, 256), line300.substr(256)}},
      {"exactly maxLen then CR LF", line256 + "\r\nZ", 256, {line256, "", "Z"}},
      {"CR LF right after maxLen - 1", "ABCD\r\nE", 5, {"ABCD", "E"}},
      {"maxLen 0", "AB", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.maxLen == 0) {
      // Nothing fits: an empty text every time, and no progress.
      fake::SetFile("data.nc", c.data);
      int16_t slot = FileOpen("data.nc", 0);
      char buffer[1] = {'q'};
      EXPECT_EQ(FileReadLine(buffer, 0, slot), 0);
      EXPECT_EQ(buffer[0], '\0');
      EXPECT_EQ(fileSlots[slot - 1].position, 0);
      FileClose(slot);
      continue;
    }
    EXPECT_EQ(ReadAll(c.data, c.maxLen), c.lines);
  }
}

std::string Join(const Lines& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

TEST_F(ReadLineTest, SamplePrograms) {
  // LF after every line, blank lines, then Ctrl-Z padding that ends the data.
  std::string haas = SampleBytes("haas-capture-01234.nc");
  ASSERT_FALSE(haas.empty());
  Lines lines = ReadAll(haas, 256);
  EXPECT_EQ(Join(lines, "\n"), haas.substr(0, haas.find('\x1A')));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2], "%");
  EXPECT_EQ(lines[4], "O05555(CS390_Test_NC)");
  EXPECT_EQ(lines[lines.size() - 2], "%");

  // CR LF line ends.
  std::string mill = SampleBytes("mill-05558.nc");
  lines = ReadAll(mill, 256);
  EXPECT_EQ(Join(lines, "\r\n"), mill);
  EXPECT_EQ(lines.front(), "%");
  EXPECT_EQ(lines.back(), "%");

  // 861 KB: the window moves 26 times under the reader.
  std::string big = SampleBytes("mill-adaptive-05555.nc");
  ASSERT_GT(big.size(), 800000u);
  EXPECT_EQ(Join(ReadAll(big, 256), "\r\n"), big);
}

TEST_F(ReadLineTest, ALineAcrossTheWindowEndComesWhole) {
  // 32,767 a's: their CR is the last byte of the first window, the LF the
  // first byte after it.
  const std::string rest = Pattern(1000);
  std::string data = std::string(32767, 'a') + "\r\nnext\r\n" + rest;
  ASSERT_EQ(data[32767], '\r');
  Lines lines = ReadAll(data, 256);
  ASSERT_EQ(lines.size(), 127u + 1 + 1 + 4);
  EXPECT_EQ(lines[126], std::string(256, 'a'));
  EXPECT_EQ(lines[127], std::string(255, 'a'));
  EXPECT_EQ(lines[128], "next");
  EXPECT_EQ(lines[129], rest.substr(0, 256));
  EXPECT_EQ(lines[132], rest.substr(768));
}

TEST_F(ReadLineTest, MaxLenNearTheWindowSizeStaysInsideTheWindow) {
  // One line of 100,000 bytes, no line end: read with the largest maxLen.
  std::string data = Pattern(100000);
  Lines lines = ReadAll(data, INT16_MAX);
  std::string joined;
  for (const std::string& line : lines) joined += line;
  EXPECT_EQ(joined, data);
  ASSERT_GE(lines.size(), 2u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_GE(lines[i].size(), 24575u);
}

TEST_F(ReadLineTest, LinesAfterSeekingBackStartAtThePosition) {
  fake::SetFile("data.nc", Pattern(50000) + "\nEND\n");
  int16_t slot = FileOpen("data.nc", 0);
  char buffer[257];
  BufSeek(&fileSlots[slot - 1], 50001, 0);
  ASSERT_EQ(FileReadLine(buffer, 256, slot), 3);
  EXPECT_STREQ(buffer, "END");
  BufSeek(&fileSlots[slot - 1], 10, 0);  // before the window now
  ASSERT_EQ(FileReadLine(buffer, 256, slot), 256);
  EXPECT_EQ(std::string(buffer), Pattern(50000).substr(10, 256));
  EXPECT_EQ(FileClose(slot), 1);
}

}  // namespace
