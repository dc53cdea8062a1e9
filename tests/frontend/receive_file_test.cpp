// A receive into a file, however it ends, never destroys the file it was
// asked to write and never loses what it stored: vx against varnolix and a
// scripted machine, with the port failing, the run stopped, and either
// process killed part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "harness.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;

class ReceiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VarnolixPath().empty()) GTEST_SKIP() << "varnolix has not been built";
    ASSERT_FALSE(machine.device().empty());
    options = IsolatedOptions(dir);
  }
  // What the runs left in a folder, without the test's own runtime folders.
  static std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      std::string name = e.path().filename();
      if (name != "run" && name != "config") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string ReadPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A receive that keeps going until the test ends it.
  std::vector<std::string> Receive(const std::string& file) {
    return {"receive",         file,     "--force",       "--profile", "haas-xon", "--set",
            "idle_timeout=60", "--port", machine.device()};
  }
  // Sends three whole lines and the start of a fourth; once the fourth shows
  // on the screen the three are stored.
  void SendLinesAndWait(Vx& vx) {
    ASSERT_TRUE(vx.WaitScreen("Receiving lines")) << vx.Screen();
    machine.Send("O0001\r\nG1 X1\r\nG1 X2\r\nM3");
    ASSERT_TRUE(vx.WaitScreen("M3")) << vx.Screen();
  }
  // The varnolix that vx started.
  static pid_t ProgramOf(pid_t vx) {
    std::string task = "/proc/" + std::to_string(vx) + "/task/" + std::to_string(vx) + "/children";
    pid_t child = 0;
    std::ifstream(task) >> child;
    return child;
  }
  static bool WaitUntil(const std::function<bool()>& done, double seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  static constexpr const char* kOld = "O0099\r\nG0 X0\r\n";
  static constexpr const char* kStored = "O0001\r\nG1 X1\r\nG1 X2\r\n";
  TempDir dir;
  Machine machine;
  VxOptions options;
};

TEST_F(ReceiveFileTest, NothingStoredLeavesTheFileAsItWasAndNothingBehind) {
  struct Case {
    const char* name;
    bool portFails;  // else stopped before any data came
    bool existed;
    const char* says;
  } cases[] = {
      {"port, file there", true, true, "nothing was stored, so keep.nc was left as it was"},
      {"port, no file", true, false, "nothing was stored, so no file was created"},
      {"stopped, file there", false, true, "nothing was stored, so keep.nc was left as it was"},
      {"stopped, no file", false, false, "nothing was stored, so no file was created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxOptions o = options;
    o.cwd = dir.File(c.name);
    fs::create_directory(o.cwd);
    if (c.existed) WriteFile(o.cwd + "/keep.nc", kOld);
    std::string err;
    if (c.portFails) {
      Result r = RunVx({"receive", "keep.nc", "--force", "--port", "/dev/null"}, o);
      EXPECT_EQ(r.status, 13) << r.out << r.err;  // not a serial device
      EXPECT_NE(r.err.find("could not open the serial port"), std::string::npos) << r.err;
      err = r.err;
    } else {
      Vx vx(Receive("keep.nc"), o);
      ASSERT_TRUE(vx.WaitScreen("Receiving lines")) << vx.Screen();
      kill(vx.pid(), SIGTERM);
      EXPECT_EQ(vx.Wait(), 1) << vx.Screen();
      err = vx.Err();
    }
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    if (c.existed) {
      EXPECT_EQ(Entries(o.cwd), std::vector<std::string>{"keep.nc"});
      EXPECT_EQ(ReadPath(o.cwd + "/keep.nc"), kOld);
    } else {
      EXPECT_TRUE(Entries(o.cwd).empty());
    }
  }
}

TEST_F(ReceiveFileTest, AnAbortedReceiveReplacesTheFileOnlyAtItsEnd) {
  dir.Write("keep.nc", kOld);
  Vx vx(Receive("keep.nc"), options);
  SendLinesAndWait(vx);
  // Lines are stored, but until the run ends the file is the old one.
  EXPECT_EQ(dir.Read("keep.nc"), kOld);
  kill(vx.pid(), SIGTERM);
  EXPECT_EQ(vx.Wait(), 1) << vx.Screen();
  EXPECT_NE(vx.Err().find("aborted: vx was told to stop"), std::string::npos) << vx.Err();
  EXPECT_NE(vx.Err().find("what was received up to then is in keep.nc"), std::string::npos) << vx.Err();
  // Stopped, the program stores the line it was in too.
  EXPECT_EQ(dir.Read("keep.nc"), std::string(kStored) + "M3\r\n");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"keep.nc"});
}

TEST_F(ReceiveFileTest, ThroughALinkTheFileItNamesIsReplacedAndTheLinkStays) {
  fs::create_directory(dir.File("store"));
  dir.Write("store/keep.nc", kOld);
  fs::create_symlink("store/keep.nc", dir.File("keep.nc"));
  Vx vx(Receive("keep.nc"), options);
  SendLinesAndWait(vx);
  kill(vx.pid(), SIGTERM);
  EXPECT_EQ(vx.Wait(), 1) << vx.Screen();
  EXPECT_TRUE(fs::is_symlink(dir.File("keep.nc")));
  EXPECT_EQ(dir.Read("store/keep.nc"), std::string(kStored) + "M3\r\n");
  EXPECT_EQ(Entries(dir.File("store")), std::vector<std::string>{"keep.nc"});
}

TEST_F(ReceiveFileTest, WhenTheFileCannotBeReplacedTheDataStaysBesideItAndVxSaysWhere) {
  dir.Write("keep.nc", kOld);
  Vx vx(Receive("keep.nc"), options);
  SendLinesAndWait(vx);
  // A folder in the file's place cannot be replaced by a file.
  fs::remove(dir.File("keep.nc"));
  fs::create_directories(dir.File("keep.nc/inside"));
  kill(vx.pid(), SIGTERM);
  EXPECT_EQ(vx.Wait(), 1) << vx.Screen();
  std::string part = dir.File(".keep.nc.vx-" + std::to_string(vx.pid()) + ".part");
  EXPECT_EQ(ReadPath(part), std::string(kStored) + "M3\r\n");
  EXPECT_NE(vx.Err().find("could not replace keep.nc (Is a directory); the 25 bytes received are in " + part),
            std::string::npos)
      << vx.Err();
  EXPECT_NE(vx.Out().find(", failed"), std::string::npos) << vx.Out();
}

TEST_F(ReceiveFileTest, AKilledVxLeavesItsLinesBesideTheFileAndTheNextReceiveNamesThem) {
  Vx vx(Receive("keep.nc"), options);
  SendLinesAndWait(vx);
  std::string part = dir.File(".keep.nc.vx-" + std::to_string(vx.pid()) + ".part");
  // A receive going on is no leftover.
  Result meanwhile = RunVx({"receive", "other.nc", "--port", "/dev/null"}, options);
  EXPECT_EQ(meanwhile.out.find("earlier receive"), std::string::npos) << meanwhile.out;
  kill(vx.pid(), SIGKILL);
  vx.Wait();
  // varnolix goes when its host does, and stores the line it was in.
  std::string expected = std::string(kStored) + "M3\r\n";
  EXPECT_TRUE(WaitUntil([&] { return ReadPath(part) == expected; })) << ReadPath(part);
  // Any later receive into that folder names it, and leaves it alone.
  Result next = RunVx({"receive", "other.nc", "--port", "/dev/null"}, options);
  EXPECT_NE(next.out.find("vx: an earlier receive that did not finish left 25 bytes in " + part + "\n"),
            std::string::npos)
      << next.out;
  EXPECT_EQ(ReadPath(part), expected);
  EXPECT_FALSE(fs::exists(dir.File("keep.nc")));
  EXPECT_FALSE(fs::exists(dir.File("other.nc")));
}

TEST_F(ReceiveFileTest, AKilledProgramStillGetsItsStoredLinesIntoTheFile) {
  dir.Write("keep.nc", kOld);
  Vx vx(Receive("keep.nc"), options);
  SendLinesAndWait(vx);
  pid_t program = ProgramOf(vx.pid());
  ASSERT_GT(program, 0);
  kill(program, SIGKILL);
  EXPECT_EQ(vx.Wait(), 1) << vx.Screen();
  EXPECT_NE(vx.Err().find("varnolix ended before the transfer did (killed by signal 9)"), std::string::npos)
      << vx.Err();
  EXPECT_EQ(dir.Read("keep.nc"), kStored);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"keep.nc"});
}

TEST_F(ReceiveFileTest, TheTemporaryNameFitsTheProgramsNameBuffer) {
  // Deeper than the program's 127 characters: it runs in the folder with the
  // temporary file's name alone, which adds up to 17 characters to the file's.
  std::string deep = dir.path() + "/" + std::string(70, 'd') + "/" + std::string(70, 'e');
  fs::create_directories(deep);
  VxOptions o = options;
  o.cwd = deep;
  // Taken: the program gets as far as the port.
  Result fits =
      RunVx({"receive", std::string(50, 'f') + " " + std::string(57, 'f'), "--port", "/dev/null"}, o);
  EXPECT_EQ(fits.status, 13) << fits.err;  // /dev/null is not a serial device
  EXPECT_NE(fits.err.find("could not open the serial port"), std::string::npos) << fits.err;
  Result longer = RunVx({"receive", std::string(109, 'f'), "--port", "/dev/null"}, o);
  EXPECT_EQ(longer.status, 2) << longer.err;
  EXPECT_NE(longer.err.find("is longer than 108 characters; rename it"), std::string::npos) << longer.err;
  EXPECT_TRUE(Entries(deep).empty());
}

}  // namespace
}  // namespace vxtest
