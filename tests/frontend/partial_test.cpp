// The temporary file of a receive: it takes the place of the file it
// replaces with that file's permissions, and a later receive finds only
// those of runs that died, never another file or a run going on.
#include "frontend/partial.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>

#include "harness.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using vxtest::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PartialFile, TakesThePlaceOfTheFileWithItsPermissions) {
  TempDir dir;
  mode_t mask = umask(022);
  struct Case {
    const char* name;
    int targetMode;  // -1: no file there
    mode_t after;
  } cases[] = {
      {"group may write", 0664, 0664},  // wider than the umask lets a new file be
      {"read-only", 0444, 0444},        // written all the same, and read-only again at the end
      {"new", -1, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = dir.File(c.name);
    if (c.targetMode >= 0) {
      dir.Write(c.name, "old\r\n");
      chmod(target.c_str(), mode_t(c.targetMode));
    }
    std::string path = PartialPath(target, 42);
    PartialFile partial;
    partial.Create(path, target, c.targetMode);
    EXPECT_EQ(ModeOf(path) & 0600, 0600u);
    vxtest::WriteFile(path, "G1 X1\r\n");
    DataPlacement d = partial.Finish();
    EXPECT_EQ(d.place, DataPlace::Replaced);
    EXPECT_EQ(d.bytes, 7u);
    EXPECT_EQ(dir.Read(c.name), "G1 X1\r\n");
    EXPECT_EQ(ModeOf(target), c.after);
    EXPECT_FALSE(fs::exists(path));
  }
  umask(mask);
}

TEST(PartialFile, AnotherFileOfThatNameIsNeverTakenOver) {
  TempDir dir;
  dir.Write(".keep.nc.vx-42.part", "kept\r\n");
  PartialFile partial;
  EXPECT_THROW(partial.Create(dir.File(".keep.nc.vx-42.part"), dir.File("keep.nc"), -1), std::system_error);
  EXPECT_EQ(partial.Finish().place, DataPlace::Direct);
  EXPECT_EQ(dir.Read(".keep.nc.vx-42.part"), "kept\r\n");
}

TEST(Leftovers, OnlyTemporaryFilesOfVxRunsThatEndedAreNamed) {
  TempDir dir;
  // One that has ended, and one still running (a process of this program,
  // as a vx's is of vx).
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t running = fork();
  if (running == 0) {
    char c;
    close(hold[1]);
    (void)!read(hold[0], &c, 1);
    _exit(0);
  }
  close(hold[0]);
  auto name = [](const std::string& file, pid_t pid) {
    return "." + file + ".vx-" + std::to_string(pid) + ".part";
  };
  dir.Write(name("ended.nc", ended), std::string(4512, 'x'));
  dir.Write(name("me.nc", getpid()), "x");  // this run has made none yet
  dir.Write(name("init.nc", 1), "");        // an id used again by another program
  dir.Write(name("running.nc", running), "x");
  for (const char* other : {"keep.nc.vx-7.part", ".vx-7.part", ".keep.nc.vx-.part", ".keep.nc.vx-7a.part",
                            ".keep.nc.vx-12345678.part", ".keep.nc.vx-7.part~", "keep.nc"})
    dir.Write(other, "x");
  fs::create_directory(dir.File(name("folder", ended)));
  fs::create_symlink(dir.File(name("ended.nc", ended)), dir.File(name("link.nc", ended)));

  std::vector<Leftover> found = FindLeftovers(dir.path());
  close(hold[1]);
  waitpid(running, nullptr, 0);
  std::vector<std::string> notices;
  for (const Leftover& l : found) notices.push_back(LeftoverNotice(l));
  std::string in = "an earlier receive that did not finish left ";
  EXPECT_EQ(notices, (std::vector<std::string>{
                         in + "4,512 bytes in " + dir.File(name("ended.nc", ended)),
                         in + "0 bytes in " + dir.File(name("init.nc", 1)),
                         in + "1 byte in " + dir.File(name("me.nc", getpid())),
                     }));
}

}  // namespace
}  // namespace vx
