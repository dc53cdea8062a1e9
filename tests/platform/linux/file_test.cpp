// The Linux file layer on a real temporary directory: the DOS-style results
// the file store relies on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "filestore/slots.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh mkdtemp directory that TearDown removes with all its contents. Write and
// Read move raw bytes through standard streams, so the checks never go through the layer under
// test.
class LinuxFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/varnolix-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const char* name) { return (dir / name).string(); }
  void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir;
};

// HFILE_ERROR is the single failure value for each of these: a missing file, a directory, a parent
// that does not exist, and an unknown access mode.
TEST_F(LinuxFileTest, OpenFailsWithMinusOneForMissingFilesAndDirectories) {
  EXPECT_EQ(_lopen(Path("missing").c_str(), OF_READ), HFILE_ERROR);
  EXPECT_EQ(_lopen(dir.c_str(), OF_READ), HFILE_ERROR);
  EXPECT_EQ(_lcreat(Path("no/such/dir").c_str(), 0), HFILE_ERROR);
  Write(Path("a"), "x");
  EXPECT_EQ(_lopen(Path("a").c_str(), 3), HFILE_ERROR);  // no such access mode
}

TEST_F(LinuxFileTest, CreateEmptiesAndHonoursTheUmask) {
  Write(Path("a"), "old contents");
  // With umask 022 the new file must come out as 0644, so the process mask is honoured. The mask
  // is restored before any assertion can end the test early.
  mode_t saved = umask(022);
  HFILE file = _lcreat(Path("a").c_str(), 0);
  HFILE fresh = _lcreat(Path("b").c_str(), 0);
  umask(saved);
  ASSERT_GE(file, 0);
  ASSERT_GE(fresh, 0);
  EXPECT_EQ(fs::file_size(Path("a")), 0u);
  EXPECT_EQ(fs::status(Path("b")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Not inherited by the programs we might start.
  EXPECT_TRUE(fcntl(file, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(_hwrite(file, "new", 3), 3);
  EXPECT_EQ(_lclose(file), 0);
  EXPECT_EQ(_lclose(fresh), 0);
  EXPECT_EQ(Read(Path("a")), "new");
  EXPECT_EQ(_lclose(file), HFILE_ERROR);  // closed already
}

// Origin 0 counts from the start. A zero-byte write sets the length to the position: at 4 it drops
// bytes 4 to 9, and at 6 it extends the file with two NULs.
TEST_F(LinuxFileTest, ZeroByteWriteCutsOrExtendsAtThePosition) {
  Write(Path("a"), "0123456789");
  HFILE file = _lopen(Path("a").c_str(), OF_READWRITE);
  ASSERT_GE(file, 0);
  EXPECT_EQ(_llseek(file, 4, 0), 4);
  EXPECT_EQ(_lwrite(file, "", 0), 0);
  EXPECT_EQ(Read(Path("a")), "0123");
  EXPECT_EQ(_llseek(file, 6, 0), 6);
  EXPECT_EQ(_lwrite(file, "", 0), 0);
  EXPECT_EQ(Read(Path("a")), std::string("0123\0\0", 6));
  EXPECT_EQ(_lclose(file), 0);

  // Read-only handles cannot cut, nor write.
  HFILE readOnly = _lopen(Path("a").c_str(), OF_READ);
  // On a read-only handle the zero-byte form fails with 0xFFFF and the length stays 6.
  EXPECT_EQ(_lwrite(readOnly, "", 0), 0xFFFF);
  EXPECT_EQ(_hwrite(readOnly, "x", 1), HFILE_ERROR);
  EXPECT_EQ(_lclose(readOnly), 0);
  EXPECT_EQ(fs::file_size(Path("a")), 6u);
}

TEST_F(LinuxFileTest, ReadsComeShortAtTheEndAndSeeksReportThePosition) {
  Write(Path("a"), "0123456789");
  HFILE file = _lopen(Path("a").c_str(), OF_READ);
  ASSERT_GE(file, 0);
  // Origins 2 and 1 count from the end and from the current position. The 10-byte file ends at 10,
  // and 4 back from that is 6, so a 16-byte read yields 4 and the next read yields 0.
  EXPECT_EQ(_llseek(file, 0, 2), 10);
  EXPECT_EQ(_llseek(file, -4, 1), 6);
  char bytes[16];
  EXPECT_EQ(_hread(file, bytes, 16), 4);
  EXPECT_EQ(std::string(bytes, 4), "6789");
  EXPECT_EQ(_hread(file, bytes, 16), 0);
  EXPECT_EQ(_llseek(file, -1, 0), HFILE_ERROR);
  EXPECT_EQ(_llseek(file, 0, 1), 10);  // a failed seek stays put
  EXPECT_EQ(_lclose(file), 0);
}

TEST_F(LinuxFileTest, PositionsBeyond32BitsAreRefused) {
  // A sparse file: takes no disk space.
  Write(Path("big"), "");
  // 0x90000000 lies beyond 0x7FFFFFFF, so the end cannot be reported as a signed 32-bit position.
  // That seek is refused and the position stays at 100.
  fs::resize_file(Path("big"), 0x90000000ull);
  HFILE file = _lopen(Path("big").c_str(), OF_READ);
  ASSERT_GE(file, 0);
  EXPECT_EQ(_llseek(file, 100, 0), 100);
  EXPECT_EQ(_llseek(file, 0, 2), HFILE_ERROR);
  EXPECT_EQ(_llseek(file, 0, 1), 100);
  EXPECT_EQ(_lclose(file), 0);

  // The file store cannot say such a file's length: the open fails and the
  // descriptor is given back.
  int probe = open("/dev/null", O_RDONLY);
  close(probe);
  EXPECT_EQ(FileOpen(Path("big").c_str(), 0), -1);
  EXPECT_EQ(fileSlots[0].memHandle, 0);
  // open hands out the lowest free descriptor. Getting probe's number back shows that FileOpen
  // closed whatever descriptor it had opened.
  int again = open("/dev/null", O_RDONLY);
  EXPECT_EQ(again, probe);
  close(again);
}

}  // namespace
