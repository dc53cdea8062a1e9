// File slots on the file double: slot numbers, byte reads and writes, and a
// disk that fills up while received lines are written.
#include <cstdio>
#include <vector>

#include "control/entry.h"
#include "platform/fake/fake_host.h"
#include "tests/filestore/filestore_fixture.h"

namespace {

using SlotTest = FileStoreTest;

std::string Name(int n) { return "file" + std::to_string(n) + ".nc"; }

TEST_F(SlotTest, SlotsRunOutAtSixteenAndAreReusedLowestFirst) {
  for (int n = 1; n <= 16; ++n) {
    fake::SetFile(Name(n), "x");
    ASSERT_EQ(FileOpen(Name(n).c_str(), 0), n);
  }
  fake::SetFile("more.nc", "x");
  EXPECT_EQ(FileOpen("more.nc", 0), -2);
  EXPECT_EQ(FileCreate("new.nc", 0), -2);
  EXPECT_FALSE(fake::FileExists("new.nc"));
  EXPECT_EQ(fake::OpenFileCount(), 16);

  EXPECT_EQ(FileClose(2), 1);
  EXPECT_EQ(FileClose(5), 1);
  EXPECT_EQ(FileOpen("missing.nc", 0), -1);  // fails without taking a slot
  EXPECT_EQ(FileCreate("new.nc", 0), 2);
  EXPECT_EQ(FileOpen("more.nc", 2), 5);

  for (int n = 1; n <= 16; ++n) EXPECT_EQ(FileClose(int16_t(n)), 1);
  EXPECT_EQ(FileClose(1), 0);  // free now
  EXPECT_EQ(fake::OpenFileCount(), 0);
  EXPECT_EQ(fake::LiveBlocks(), 0);
}

TEST_F(SlotTest, SlotNumbersOutsideTheTableGiveMinusOne) {
  for (int16_t slot : {int16_t(0), int16_t(-1), int16_t(17), int16_t(INT16_MIN), int16_t(INT16_MAX)}) {
    SCOPED_TRACE(slot);
    char bytes[8] = "keep";
    EXPECT_EQ(FileClose(slot), -1);
    EXPECT_EQ(FileRead(slot, bytes, 4), -1);
    EXPECT_EQ(FileWrite(slot, bytes, 4), -1);
    EXPECT_EQ(FileReadLine(bytes, 6, slot), -1);
    EXPECT_STREQ(bytes, "keep");
  }
  char bytes[8] = "keep";  // a free slot in range
  EXPECT_EQ(FileRead(3, bytes, 4), 0);
  EXPECT_EQ(FileWrite(3, bytes, 4), 0);
  EXPECT_EQ(FileReadLine(bytes, 6, 3), -1);
  EXPECT_STREQ(bytes, "");
}

TEST_F(SlotTest, ReadsContinueAndStopAtTheEndOfTheData) {
  const std::string settings = Pattern(200);
  fake::SetFile("job.set", settings);
  int16_t slot = FileOpen("job.set", 0);
  ASSERT_EQ(slot, 1);
  char record[276];
  EXPECT_EQ(FileRead(slot, record, 100), 100);
  EXPECT_EQ(FileRead(slot, record + 100, 276), 100);
  EXPECT_EQ(std::string(record, 200), settings);
  EXPECT_EQ(FileRead(slot, record, 276), 0);
  EXPECT_EQ(FileClose(slot), 1);
}

TEST_F(SlotTest, ReadOnlySlotRefusesWritesAndLeavesTheFile) {
  fake::SetFile("a.nc", "original");
  // Read access with sharing bits on top is read-only as well.
  for (uint16_t mode : {uint16_t(0), uint16_t(0x20)}) {
    SCOPED_TRACE(mode);
    int16_t slot = FileOpen("a.nc", mode);
    ASSERT_EQ(slot, 1);
    EXPECT_EQ(FileWrite(slot, "XX", 2), 0);
    EXPECT_EQ(FileClose(slot), 1);
    EXPECT_EQ(fake::FileContents("a.nc"), "original");
    EXPECT_TRUE(fake::host.boxes.empty());
  }
}

TEST_F(SlotTest, CloseSetsTheFileToItsLogicalLength) {
  fake::SetFile("long.nc", Pattern(1000));
  int16_t slot = FileOpen("long.nc", 2);
  EXPECT_EQ(FileWrite(slot, "0123456789", 10), 10);
  EXPECT_EQ(FileClose(slot), 1);
  EXPECT_EQ(fake::FileContents("long.nc"), "0123456789" + Pattern(1000).substr(10));

  fake::SetFile("old.nc", Pattern(5000));
  slot = FileCreate("old.nc", 0);
  EXPECT_EQ(fake::FileContents("old.nc"), "");  // emptied at once
  EXPECT_EQ(FileWrite(slot, "0123456789", 10), 10);
  EXPECT_EQ(FileClose(slot), 1);
  EXPECT_EQ(fake::FileContents("old.nc"), "0123456789");
}

TEST_F(SlotTest, NamesUpTo255CharactersAreTakenLongerOnesRefused) {
  std::string name255(255, 'n');
  std::string name256(256, 'n');
  EXPECT_EQ(FileCreate(name256.c_str(), 0), -1);
  EXPECT_EQ(FileOpen(name256.c_str(), 0), -1);
  EXPECT_FALSE(fake::FileExists(name256));
  EXPECT_FALSE(fake::FileExists(name255));  // not cut to the shorter name either
  EXPECT_EQ(FileCreate(name255.c_str(), 0), 1);
  EXPECT_TRUE(fake::FileExists(name255));
  EXPECT_EQ(FileOpen(nullptr, 0), -1);
  EXPECT_EQ(FileClose(1), 1);
}

TEST_F(SlotTest, NoMemoryForTheWindowClosesTheFileAgain) {
  fake::SetFile("a.nc", "data");
  fake::FailAllocationsAfter(0);
  EXPECT_EQ(FileOpen("a.nc", 0), -1);
  EXPECT_EQ(FileCreate("b.nc", 0), -1);
  EXPECT_EQ(fake::OpenFileCount(), 0);
  fake::FailAllocationsAfter(-1);
  EXPECT_EQ(FileOpen("a.nc", 0), 1);
  EXPECT_EQ(FileClose(1), 1);
}

// Received lines of 256 characters and CR LF, onto a disk with room for
// 40,000 bytes. The first write-back (32,766 bytes) fits; the second comes
// out short while line 223 is written.
TEST_F(SlotTest, DiskFullWarnsOnceRefusesLaterWritesAndEndsTheFileWhereTheDiskDid) {
  int16_t slot = FileCreate("rx.nc", 0);
  ASSERT_EQ(slot, 1);
  fake::SetDiskSpace(40000);
  std::string written;
  std::vector<int32_t> results;
  for (int n = 0; n < 300; ++n) {
    char line[259];
    std::snprintf(line, sizeof line, "N%05d%250d\r\n", n, n);
    results.push_back(FileWrite(slot, line, 258));
    written.append(line, 258);
  }
  for (int n = 0; n < 300; ++n) {
    ASSERT_EQ(results[n], n < 222 ? 258 : 0) << "line " << n;
  }
  ASSERT_EQ(fake::host.boxes.size(), 1u);
  const fake::Box& box = fake::host.boxes[0];
  EXPECT_EQ(box.owner, hiddenWnd);
  EXPECT_EQ(box.text, "## DISK FULL!");
  EXPECT_EQ(box.caption, "DISK I/O Error!");
  EXPECT_EQ(box.style, MB_OK);

  // A refused write far beyond the end still moves the window, whose
  // write-back is short again: no second box.
  BufSeek(&fileSlots[0], 200000, 0);
  EXPECT_EQ(FileWrite(slot, "x", 1), 0);
  EXPECT_EQ(fake::host.boxes.size(), 1u);

  EXPECT_EQ(FileClose(slot), 1);
  EXPECT_EQ(fake::host.boxes.size(), 1u);
  // The file holds exactly what reached the disk: no zero bytes stand in for
  // the lines that did not fit, nor for the gap before the refused write.
  EXPECT_EQ(fake::FileContents("rx.nc"), written.substr(0, 40000));
  // The driver asks after closing whether anything was lost.
  EXPECT_TRUE(fileSlots[0].flags & writeError);

  fake::SetDiskSpace(-1);
  ASSERT_EQ(FileCreate("next.nc", 0), 1);
  EXPECT_FALSE(fileSlots[0].flags & writeError);
  EXPECT_EQ(FileWrite(1, "ok", 2), 2);
  EXPECT_EQ(FileClose(1), 1);
  EXPECT_EQ(fake::FileContents("next.nc"), "ok");
}

// A receiver puts each line into the file as soon as it is stored: the file
// holds every line so far at any moment, also across window moves, and a
// full disk is told once, at the line that no longer fits.
TEST_F(SlotTest, LinesWrittenNowAreInTheFileBeforeTheWindowMoves) {
  int16_t slot = FileCreate("rx.nc", 0);
  ASSERT_EQ(slot, 1);
  fake::SetDiskSpace(50000);
  std::string written;
  int firstRefused = -1;
  for (int n = 0; n < 300; ++n) {
    char line[259];
    std::snprintf(line, sizeof line, "N%05d%250d\r\n", n, n);
    if (FileWrite(slot, line, 258) != 258) {
      if (firstRefused < 0) firstRefused = n;
      continue;
    }
    written.append(line, 258);
    const int16_t now = FileWriteNow(slot, 258);
    const std::string inFile = fake::FileContents("rx.nc");
    if (written.size() <= 50000) {
      ASSERT_EQ(now, 1) << "line " << n;
      ASSERT_EQ(inFile, written) << "line " << n;
    } else {
      ASSERT_EQ(inFile, written.substr(0, 50000)) << "line " << n;
    }
  }
  EXPECT_EQ(firstRefused, 50000 / 258 + 1);  // the line after the one that came out short
  EXPECT_EQ(fake::host.boxes.size(), 1u);
  EXPECT_EQ(FileClose(slot), 1);
  EXPECT_EQ(fake::host.boxes.size(), 1u);
  EXPECT_EQ(fake::FileContents("rx.nc"), written.substr(0, 50000));
}

TEST_F(SlotTest, DiskFullOnlyAtCloseStillWarns) {
  int16_t slot = FileCreate("rx.nc", 0);
  fake::SetDiskSpace(5);
  EXPECT_EQ(FileWrite(slot, "0123456789", 10), 10);  // still in the window
  EXPECT_TRUE(fake::host.boxes.empty());
  EXPECT_EQ(FileClose(slot), 1);
  ASSERT_EQ(fake::host.boxes.size(), 1u);
  EXPECT_EQ(fake::FileContents("rx.nc"), "01234");
  EXPECT_TRUE(fileSlots[0].flags & writeError);
}

}  // namespace
