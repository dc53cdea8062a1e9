// Lines as the program takes them: from a data file (counted beforehand for
// the progress) and from standard input in host-lines mode; both split the
// same way.
#include <gtest/gtest.h>
#include <unistd.h>

#include "frontend/hostlines.h"
#include "frontend/progress.h"

namespace vx {
namespace {

std::vector<std::string> ReadAll(const std::string& input, size_t maxLen) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  EXPECT_EQ(write(p[1], input.data(), input.size()), ssize_t(input.size()));
  close(p[1]);
  FdLineSource src(p[0]);
  std::vector<std::string> lines;
  for (int guard = 0; guard < 1000; ++guard) {
    std::string line;
    LineSource::Result r = src.Next(maxLen, &line);
    if (r == LineSource::End) break;
    if (r == LineSource::Wait)
      src.Fill();
    else
      lines.push_back(line);
  }
  close(p[0]);
  return lines;
}

TEST(DataLines, FileCountAndStandardInputSplitAlike) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF, CR LF and a lone CR", "A\nBB\r\nC\rD", {"A", "BB", "C", "D"}},
      {"Ctrl-Z ends the data", "A\nB\x1aZZZ\n", {"A", "B"}},
      {"empty lines count", "A\n\nB\n", {"A", "", "B"}},
      {"a long line in pieces", std::string(300, 'x') + "\n", {std::string(256, 'x'), std::string(44, 'x')}},
      {"exactly 256 then LF", std::string(256, 'y') + "\nZ", {std::string(256, 'y'), "", "Z"}},
      {"CR at the very end", "A\r", {"A"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.input, 256), c.lines) << c.name;
    DataShape shape = CountDataLines(c.input, false, 2);
    uint64_t chars = 0;
    for (const std::string& l : c.lines) chars += l.size() + 2;
    EXPECT_EQ(shape.lines, c.lines.size()) << c.name;
    EXPECT_EQ(shape.chars, chars) << c.name;
    // Fed one byte at a time, as a file is read in pieces, the count is the same.
    DataLineCounter counter(false, 2);
    for (char b : c.input) counter.Feed(&b, 1);
    DataShape pieces = counter.Finish();
    EXPECT_EQ(pieces.lines, shape.lines) << c.name;
    EXPECT_EQ(pieces.chars, shape.chars) << c.name;
  }
  EXPECT_EQ(CountDataLines("A\n\n\nB\n", true, 1).lines, 2u);
}

TEST(DataLines, ProgressShowsPositionRateAndTimeLeft) {
  Progress send(false, DataShape{10, 1000});
  send.Started(0);
  EXPECT_NE(send.Status(5).find("waiting for the machine"), std::string::npos);
  send.LineNumberText("    4");
  send.LineNumberText("-");
  send.LineNumberText("2");  // a retry count is not a line number
  send.Echoed(1, 10);
  send.Echoed(249, 15);  // 250 characters in 5 s
  EXPECT_EQ(send.Status(15), "line 4 of 10  25%  50 chars/s  0:15 left");
  Progress receive(true, DataShape{});
  receive.Started(0);
  receive.LineNumberText("\n   12");
  receive.Echoed(100, 3);
  EXPECT_EQ(receive.Status(73), "12 lines  124 bytes  last character 1:10 ago");
}

}  // namespace
}  // namespace vx
