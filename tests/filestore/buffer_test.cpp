// The paged file buffer on the file double: where the window goes for each
// read and write, what reaches the file, and what is refused.
#include <algorithm>
#include <climits>
#include <random>

#include "filestore/buffer.h"
#include "platform/file.h"
#include "tests/filestore/filestore_fixture.h"

namespace {

class BufferTest : public FileStoreTest {
 protected:
  // Attaches buf to the file at path with a window of windowSize bytes.
  void Attach(const std::string& path, int32_t windowSize = 0x8000) {
    // ASSERT in a helper returns only from Attach, not from the test, so a test that calls Attach
    // goes on even after a failed open or allocation.
    HFILE handle = _lopen(path.c_str(), OF_READWRITE);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(BufAllocate(&buf, windowSize, 1), 1);
    ASSERT_EQ(BufAttach(&buf, int16_t(handle)), 1);
  }
  // The offset is counted from windowStart, not from the start of the file, so callers pass a file
  // position minus buf.windowStart and keep offset + n within the window.
  std::string Window(int32_t offset, size_t n) {
    return std::string(reinterpret_cast<char*>(buf.windowBase) + offset, n);
  }

  // Value-initialised, so memHandle starts at 0 and the refusal test can check that a failed
  // BufAllocate leaves it that way.
  BufferedFile buf{};
};

// Worked numbers: 24,000 + 8,760 = 32,760 bytes fit in the 32,768-byte window. The next 20 cross
// its end, so the window is written back and moved to keep a quarter window (8,192) behind the
// write position: 32,760 − 8,192 = 24,568. The tail then sits at offset 8,192 of the window.
TEST_F(BufferTest, AppendAtTheWindowEndWritesBackAndKeepsAQuarterWindowBehind) {
  fake::SetFile("f", "");
  Attach("f");
  std::string head = Pattern(32760);
  ASSERT_EQ(BufWrite(&buf, head.data(), 24000), 24000);
  ASSERT_EQ(BufWrite(&buf, head.data() + 24000, 8760), 8760);
  EXPECT_EQ(buf.windowStart, 0);
  EXPECT_EQ(fake::FileContents("f"), "");  // all of it still in the window

  std::string tail = "ABCDEFGHIJKLMNOPQRST";
  EXPECT_EQ(BufWrite(&buf, tail.data(), 20), 20);
  EXPECT_EQ(fake::FileContents("f"), head);  // exactly the 32,760 data bytes went back
  EXPECT_EQ(buf.windowStart, 24568);
  EXPECT_EQ(buf.windowEnd, 24568 + 32768);
  EXPECT_EQ(Window(8192, 20), tail);
  EXPECT_EQ(buf.length, 32780);

  // The 20 tail bytes reach the file only when the buffer is freed; freeing also closes the file
  // and releases the window block.
  EXPECT_EQ(BufFree(&buf), 1);
  EXPECT_EQ(fake::FileContents("f"), head + tail);
  EXPECT_EQ(fake::OpenFileCount(), 0);
  EXPECT_EQ(fake::LiveBlocks(), 0);
}

// The window covers 40,000 to 72,768 of a 100,000-byte file; a 20-byte write
// at target moves it (or not) to expectedStart.
TEST_F(BufferTest, WritePlacesTheWindowByTheQuarterRule) {
  struct Case {
    const char* what;
    int32_t target;
    int32_t expectedStart;
  };
  // A write inside that fits leaves the window alone. A write that crosses its end or falls before
  // it moves the window to keep 8,192 bytes behind the target, and never below 0 (8,191 and 8,192
  // both give 0, 8,193 gives 1). A write at or beyond windowEnd starts the window at the target
  // itself.
  const Case cases[] = {
      {"inside, fits", 40000, 40000},
      {"inside, crosses the end", 72760, 72760 - 8192},
      {"at windowEnd", 72768, 72768},
      {"beyond windowEnd, at the end of the file", 100000, 100000},
      {"just before windowStart", 39999, 39999 - 8192},
      {"a quarter window from the start", 8192, 0},
      {"one past a quarter window", 8193, 1},
      {"less than a quarter window", 8191, 0},
      {"at 0", 0, 0},
  };
  const std::string original = Pattern(100000);
  const std::string patch = "0123456789abcdefghij";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::SetFile("f", original);
    Attach("f");
    // Reading one byte at 40,000 moves the window to start there, giving each case the same 40,000
    // to 72,768 window.
    char one;
    BufSeek(&buf, 40000, 0);
    ASSERT_EQ(BufRead(&buf, &one, 1), 1);
    ASSERT_EQ(buf.windowStart, 40000);

    BufSeek(&buf, c.target, 0);
    EXPECT_EQ(BufWrite(&buf, patch.data(), 20), 20);
    EXPECT_EQ(buf.windowStart, c.expectedStart);
    EXPECT_EQ(Window(c.target - buf.windowStart, 20), patch);
    EXPECT_EQ(BufFree(&buf), 1);

    std::string expected = original;
    // Target 100,000 writes past the end, so the expected file first grows to 100,020 bytes before
    // the patch goes in.
    expected.resize(std::max<size_t>(expected.size(), c.target + 20));
    expected.replace(c.target, 20, patch);
    EXPECT_EQ(fake::FileContents("f"), expected);
  }
}

// Unlike writes, a read that needs a move starts the new window exactly at the read position, with
// nothing kept behind.
TEST_F(BufferTest, ReadMovesTheWindowOnlyWhenTheBytesAreNotAllInIt) {
  const std::string original = Pattern(100000);
  fake::SetFile("f", original);
  Attach("f");
  char bytes[100];

  // Origin 2 counts from the end of the data, so this seeks to 100,000, where a read gives 0
  // bytes.
  BufSeek(&buf, 0, 2);  // at the end of the data: nothing, and no move
  EXPECT_EQ(BufRead(&buf, bytes, 10), 0);
  EXPECT_EQ(buf.windowStart, 0);

  BufSeek(&buf, 1000, 0);  // inside: no move
  EXPECT_EQ(BufRead(&buf, bytes, 100), 100);
  EXPECT_EQ(std::string(bytes, 100), original.substr(1000, 100));
  EXPECT_EQ(buf.windowStart, 0);

  BufSeek(&buf, 32760, 0);  // starts inside, ends beyond windowEnd
  EXPECT_EQ(BufRead(&buf, bytes, 100), 100);
  EXPECT_EQ(std::string(bytes, 100), original.substr(32760, 100));
  EXPECT_EQ(buf.windowStart, 32760);
  EXPECT_EQ(buf.position, 32860);

  BufSeek(&buf, 99960, 0);  // 40 bytes left
  EXPECT_EQ(BufRead(&buf, bytes, 100), 40);
  EXPECT_EQ(std::string(bytes, 40), original.substr(99960, 40));
  EXPECT_EQ(buf.windowStart, 99960);

  BufSeek(&buf, 5, 0);  // before windowStart
  EXPECT_EQ(BufRead(&buf, bytes, 3), 3);
  EXPECT_EQ(buf.windowStart, 5);
  EXPECT_EQ(std::string(bytes, 3), original.substr(5, 3));
}

// One read never returns more than a window: 60,000 asked gives 32,768, and the next call gives
// the other 50,000 − 32,768 = 17,232.
TEST_F(BufferTest, AReadLargerThanTheWindowGetsOneWindow) {
  const std::string original = Pattern(50000);
  fake::SetFile("f", original);
  Attach("f");
  std::string got(60000, '\0');
  EXPECT_EQ(BufRead(&buf, got.data(), 60000), 32768);
  EXPECT_EQ(got.substr(0, 32768), original.substr(0, 32768));
  EXPECT_EQ(BufRead(&buf, got.data(), 60000), 50000 - 32768);
  EXPECT_EQ(got.substr(0, 50000 - 32768), original.substr(32768));
}

// 60,000 bytes is more than three quarters of the window (24,576), yet the single call still
// reports all of it written, and the length becomes 10,000 + 60,000 = 70,000.
TEST_F(BufferTest, AWriteLargerThanThreeQuartersOfTheWindowLandsWhole) {
  const std::string original = Pattern(40000);
  fake::SetFile("f", original);
  Attach("f");
  const std::string big = Pattern(60000, 5);
  BufSeek(&buf, 10000, 0);
  EXPECT_EQ(BufWrite(&buf, big.data(), 60000), 60000);
  EXPECT_EQ(buf.length, 70000);
  EXPECT_EQ(BufFree(&buf), 1);
  EXPECT_EQ(fake::FileContents("f"), original.substr(0, 10000) + big);
}

// "head" is 4 bytes, so the write at 200 leaves 196 zero bytes. The write at 50,000 leaves 50,000
// − 201 more zeros after the Z.
TEST_F(BufferTest, WritingPastTheEndLeavesAZeroGap) {
  fake::SetFile("f", "head");
  Attach("f");
  BufSeek(&buf, 200, 0);  // gap inside the window
  EXPECT_EQ(BufWrite(&buf, "Z", 1), 1);
  BufSeek(&buf, 50000, 0);  // gap beyond the window
  EXPECT_EQ(BufWrite(&buf, "Y", 1), 1);
  EXPECT_EQ(BufFree(&buf), 1);
  EXPECT_EQ(fake::FileContents("f"),
            "head" + std::string(196, '\0') + "Z" + std::string(50000 - 201, '\0') + "Y");
}

TEST_F(BufferTest, SeekClampsAndLeavesTheWindow) {
  fake::SetFile("f", Pattern(1000));
  Attach("f");
  struct Case {
    int32_t offset;
    uint16_t origin;
    int32_t expected;
  };
  // Each case starts from position 100. Origin 0 is the start, 1 the current position and 2 the
  // end (1,000). Origin 7 acts like 0. A result below 0 becomes 0 (100 − 500 gives 0). Positions
  // past the end stay as asked (1,000 + 5,000 = 6,000), and INT32_MAX from the end stays INT32_MAX
  // instead of wrapping.
  const Case cases[] = {
      {50, 0, 50},  {50, 1, 150}, {-10, 2, 990},   {30, 7, 30},
      {-500, 1, 0}, {-1, 0, 0},   {5000, 2, 6000}, {INT32_MAX, 2, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from origin " << c.origin);
    BufSeek(&buf, 100, 0);
    EXPECT_EQ(BufSeek(&buf, c.offset, c.origin), c.expected);
    EXPECT_EQ(buf.position, c.expected);
    EXPECT_EQ(buf.windowStart, 0);
    EXPECT_EQ(buf.length, 1000);
  }
}

// Random seeks, reads and writes through a 64-byte window against a plain
// string: every placement rule runs many times, and any byte that goes to the
// wrong place or is lost on a move shows up.
TEST_F(BufferTest, SmallWindowAgreesWithAPlainCopyOfTheFile) {
  // The model string holds what the file should contain at each step.
  std::string model = Pattern(300, 3);
  fake::SetFile("f", model);
  Attach("f", 64);
  ASSERT_EQ(buf.windowSize, 64);
  // A fixed seed makes a failing step reproducible from its SCOPED_TRACE number.
  std::mt19937 random(1234);
  int32_t position = 0;
  char bytes[200];
  for (int step = 0; step < 5000; ++step) {
    SCOPED_TRACE(step);
    int action = int(random() % 3);
    if (action == 0) {
      // Positions reach up to 99 bytes past the model's end, so writes there must leave zero gaps.
      position = int32_t(random() % (model.size() + 100));
      ASSERT_EQ(BufSeek(&buf, position, 0), position);
    } else if (action == 1) {
      uint16_t count = uint16_t(1 + random() % 100);
      int32_t left = std::max<int32_t>(0, int32_t(model.size()) - position);
      // A read gives the bytes left, capped by the count asked and by the 64-byte window.
      int32_t expected = std::min<int32_t>({count, left, 64});
      ASSERT_EQ(BufRead(&buf, bytes, count), expected);
      ASSERT_EQ(std::string(bytes, expected),
                model.substr(std::min<size_t>(position, model.size()), expected));
      position += expected;
    } else {
      uint16_t count = uint16_t(1 + random() % 100);
      for (int i = 0; i < count; ++i) bytes[i] = char(random());
      ASSERT_EQ(BufWrite(&buf, bytes, count), count);
      // The model is padded with zeros up to a seek past its end. The replace then overwrites what
      // exists and appends the rest of the count.
      if (size_t(position) > model.size()) model.resize(position, '\0');
      model.replace(position, std::min<size_t>(count, model.size() - position), bytes, count);
      position += count;
    }
    ASSERT_EQ(buf.position, position);
    ASSERT_EQ(buf.length, int32_t(model.size()));
  }
  EXPECT_EQ(BufFree(&buf), 1);
  EXPECT_EQ(fake::FileContents("f"), model);
}

TEST_F(BufferTest, RefusalsLeaveTheBufferAsItWas) {
  fake::SetFile("f", "abc");
  fake::SetFile("g", "defgh");

  // No window: every operation refuses.
  fake::FailAllocationsAfter(0);
  EXPECT_EQ(BufAllocate(&buf, 0x8000, 1), 0);
  EXPECT_EQ(buf.memHandle, 0);
  HFILE handle = _lopen("f", OF_READWRITE);
  char bytes[4];
  EXPECT_EQ(BufAttach(&buf, int16_t(handle)), 0);
  EXPECT_EQ(BufRead(&buf, bytes, 3), 0);
  EXPECT_EQ(BufWrite(&buf, "xyz", 3), 0);
  EXPECT_EQ(BufFree(&buf), 0);
  _lclose(handle);
  // -1 lets allocations succeed again for the rest of the test.
  fake::FailAllocationsAfter(-1);

  EXPECT_EQ(BufAllocate(&buf, 0, 1), 0);
  EXPECT_EQ(BufAllocate(&buf, -5, 1), 0);

  // A second file is not attached over the first.
  Attach("f");
  HFILE other = _lopen("g", OF_READ);
  // While f is attached, attaching g is refused, and the length stays the 3 bytes of f.
  EXPECT_EQ(BufAttach(&buf, int16_t(other)), 0);
  EXPECT_EQ(buf.length, 3);
  _lclose(other);

  // Writes of nothing, and writes to a read-only buffer, change nothing.
  EXPECT_EQ(BufWrite(&buf, "xyz", 0), 0);
  // noWriteBack turns the buffer read-only: the write returns 0 and neither the length nor the
  // file changes.
  buf.flags |= noWriteBack;
  EXPECT_EQ(BufWrite(&buf, "xyz", 3), 0);
  EXPECT_EQ(buf.length, 3);
  EXPECT_EQ(BufFree(&buf), 1);
  EXPECT_EQ(fake::FileContents("f"), "abc");
  EXPECT_EQ(fake::OpenFileCount(), 0);
}

TEST_F(BufferTest, AllocatingAgainFreesTheOldWindowAndFile) {
  fake::SetFile("f", "abcdef");
  Attach("f");
  BufSeek(&buf, 0, 2);
  ASSERT_EQ(BufWrite(&buf, "gh", 2), 2);
  // Allocating again writes back the pending "gh" and closes the file first, so one live block
  // remains: the new 100-byte window.
  EXPECT_EQ(BufAllocate(&buf, 100, 0), 1);
  EXPECT_EQ(fake::FileContents("f"), "abcdefgh");
  EXPECT_EQ(fake::OpenFileCount(), 0);
  EXPECT_EQ(buf.fileHandle, -1);
  EXPECT_EQ(buf.windowSize, 100);
  EXPECT_EQ(fake::LiveBlocks(), 1);
}

}  // namespace
