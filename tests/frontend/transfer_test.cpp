// vx against varnolix and a scripted machine on a pseudo-terminal pair, as a
// person at a terminal (keys typed, screen read) and as a script without one.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "harness.h"

namespace vxtest {
namespace {

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VarnolixPath().empty()) GTEST_SKIP() << "varnolix has not been built";
    ASSERT_FALSE(machine.device().empty());
    options = IsolatedOptions(dir);
  }
  std::string Program(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += "N" + std::to_string(i) + " G1 X" + std::to_string(i) + "\n";
    return text;
  }

  TempDir dir;
  Machine machine;
  VxOptions options;
};

TEST_F(TransferTest, SendInATerminalShowsProgressAndEndsDone) {
  dir.Write("part.nc", Program(200));
  options.terminal = true;
  // Reader mode: the send waits for the machine's XON.
  Vx vx({"send", "part.nc", "--port", machine.device(), "--set", "send_mode=reader"}, options);
  ASSERT_TRUE(vx.WaitScreen("Waiting for XON")) << vx.Screen();
  ASSERT_TRUE(vx.WaitScreen("waiting for the machine")) << vx.Screen();
  machine.Send("\x11");
  // Hold the line part way through and read the progress meanwhile.
  ASSERT_TRUE(machine.WaitFor("N20 G1 X20\n", 20));
  machine.Send("\x13");
  // The status line, redrawn while the line is held, tells where the send is.
  std::regex status(R"(line (\d+) of 200  (\d+)%  \d+ chars/s  \d+:\d\d left)");
  int line = 0, percent = 0;
  for (int tries = 0; tries < 100 && line < 20; ++tries) {
    vx.WaitScreen("\x01", 0.1);
    std::string screen = vx.Screen();
    for (std::sregex_iterator it(screen.begin(), screen.end(), status), end; it != end; ++it)
      line = std::stoi((*it)[1]), percent = std::stoi((*it)[2]);
  }
  EXPECT_GE(line, 20) << vx.Screen();
  EXPECT_LT(line, 200);
  EXPECT_GT(percent, 0);
  EXPECT_LT(percent, 100);
  machine.Send("\x11");
  EXPECT_EQ(vx.Wait(), 0) << vx.Screen();
  // The line may still hold the last codes when the program has ended.
  EXPECT_TRUE(machine.WaitFor(Program(200), 10)) << machine.Received();
  EXPECT_TRUE(std::regex_search(vx.Screen(), std::regex(R"(send: 200 lines, \d+ codes, \d+:\d\d, done)")))
      << vx.Screen();
  EXPECT_NE(vx.Content().find("  200: N200 G1 X200"), std::string::npos) << vx.Content();
}

TEST_F(TransferTest, EscThenOkAbortsTheSend) {
  dir.Write("part.nc", Program(3));
  options.terminal = true;
  Vx vx({"send", "part.nc", "--port", machine.device(), "--set", "send_mode=reader"}, options);
  ASSERT_TRUE(vx.WaitScreen("Waiting for XON")) << vx.Screen();
  vx.Type("\x1b");
  ASSERT_TRUE(vx.WaitScreen("Abort the send now?")) << vx.Screen();
  ASSERT_TRUE(vx.WaitScreen("OK (Enter or y) or Cancel (Esc or n)?"));
  vx.Type("y");
  EXPECT_EQ(vx.Wait(), 1) << vx.Screen();
  EXPECT_NE(vx.Content().find("aborted by you"), std::string::npos) << vx.Screen();
  EXPECT_EQ(machine.Received().find("N1"), std::string::npos);
}

TEST_F(TransferTest, PauseHoldsTheSendUntilEnter) {
  dir.Write("part.nc", Program(3));
  options.terminal = true;
  Vx vx({"send", "part.nc", "--port", machine.device(), "--set", "send_mode=reader"}, options);
  ASSERT_TRUE(vx.WaitScreen("Waiting for XON")) << vx.Screen();
  vx.Type(" ");
  ASSERT_TRUE(vx.WaitScreen("Paused. Enter: go on")) << vx.Screen();
  machine.Send("\x11");
  // The program waits for the answer: nothing goes on the line meanwhile.
  EXPECT_FALSE(machine.WaitFor("N1", 0.5));
  vx.Type("\r");
  ASSERT_TRUE(vx.WaitScreen("Enter: going on")) << vx.Screen();
  EXPECT_EQ(vx.Wait(), 0) << vx.Screen();
  // The line may still hold the last codes when the program has ended.
  EXPECT_TRUE(machine.WaitFor(Program(3), 10)) << machine.Received();
}

TEST_F(TransferTest, ReceiveToStandardOutputWithoutATerminal) {
  Vx vx({"receive", "-", "--profile", "haas-xon", "--set", "idle_timeout=1", "--port", machine.device()},
        options);
  ASSERT_TRUE(vx.WaitScreen("Receiving lines")) << vx.Err();
  machine.Send("%\r\n\r\nO1234\r\nG1 X1\tY2\r\nM30\r\n%\r\n");
  // The idle timeout ends the reception, and no key is waited for.
  EXPECT_EQ(vx.Wait(), 0) << vx.Err();
  EXPECT_EQ(vx.Out(), "%\nO1234\nG1 X1^IY2\nM30\n%\n");
  EXPECT_TRUE(std::regex_search(vx.Err(), std::regex(R"(receive: 5 lines, \d+ characters, \d+:\d\d, done)")))
      << vx.Err();
}

TEST_F(TransferTest, SendFromStandardInputWithoutATerminal) {
  options.input = "G1 X1\r\nG2 Y2\nM30";
  Result r = RunVx({"send", "-", "--port", machine.device()}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(machine.WaitFor("G1 X1\nG2 Y2\nM30\n", 5)) << machine.Received();
  EXPECT_NE(r.out.find("send: 3 lines, 16 codes"), std::string::npos) << r.out;
}

TEST_F(TransferTest, AFileDeeperThanTheProgramsNameBufferIsStillSent) {
  // The program's command line holds names of at most 127 characters.
  std::string deep = dir.path() + "/" + std::string(70, 'd') + "/" + std::string(70, 'e');
  std::filesystem::create_directories(deep);
  std::string file = deep + "/ part 7.nc";  // blanks at the start and inside
  WriteFile(file, "G1 X1\nM30\n");
  Result r = RunVx({"send", file, "--port", machine.device()}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(machine.WaitFor("G1 X1\nM30\n", 5)) << machine.Received();
}

TEST_F(TransferTest, FailuresEndWithStatusOneAndNameWhatFailed) {
  dir.Write("part.nc", Program(3));
  // Not a serial port: the program cannot open it, and without a terminal
  // the key its report waits for is given at once.
  Result port = RunVx({"send", "part.nc", "--port", "/dev/null"}, options);
  EXPECT_EQ(port.status, 13) << port.out << port.err;
  EXPECT_NE(port.err.find("could not open the serial port COM1 (/dev/null)"), std::string::npos) << port.err;
  EXPECT_NE(port.out.find("send: 0 lines"), std::string::npos) << port.out;
  // Stopped by a signal while the machine holds the line.
  Vx held({"send", "part.nc", "--port", machine.device(), "--set", "send_mode=reader"}, options);
  ASSERT_TRUE(held.WaitScreen("Waiting for XON")) << held.Screen();
  kill(held.pid(), SIGTERM);
  EXPECT_EQ(held.Wait(), 1) << held.Screen();
  EXPECT_NE(held.Err().find("aborted: vx was told to stop"), std::string::npos) << held.Err();
}

// True when line is in text exactly once.
bool Once(const std::string& text, const std::string& line) {
  size_t at = text.find(line);
  return at != std::string::npos && text.find(line, at + 1) == std::string::npos;
}

// A port varnolix cannot open: vx shows varnolix's own line as it comes and
// again in its verdict, with advice for that cause beside it.
TEST_F(TransferTest, PortThatCannotBeOpenedShowsVarnolixsLineAndAdvice) {
  dir.Write("part.nc", Program(3));
  const std::string gone = dir.File("ttyGONE");
  Result missing = RunVx({"send", "part.nc", "--port", gone, "--wait", "0"}, options);
  EXPECT_EQ(missing.status, 10) << missing.out << missing.err;
  const std::string missingLine = "varnolix: open " + gone + ": No such file or directory (ENOENT)";
  EXPECT_TRUE(Once(missing.out, missingLine + "\n")) << missing.out;
  EXPECT_TRUE(Once(missing.err, "\n  " + missingLine + "\n  there is no such port here")) << missing.err;
  EXPECT_NE(missing.err.find("vx ports lists the serial ports"), std::string::npos) << missing.err;

  // Held by another transfer: root passes its TIOCEXCL and meets its lock.
  Vx first({"receive", "-", "--port", machine.device(), "--set", "idle_timeout=60"}, options);
  ASSERT_TRUE(first.WaitScreen("Receiving lines")) << first.Err();
  Result held = RunVx({"send", "part.nc", "--port", machine.device()}, options);
  EXPECT_EQ(held.status, 12) << held.out << held.err;
  const std::string heldLine = "varnolix: " + std::string(geteuid() == 0 ? "flock " : "open ") +
                               machine.device() + ": held by another program (" +
                               (geteuid() == 0 ? "EWOULDBLOCK)" : "EBUSY)");
  EXPECT_TRUE(Once(held.err, "\n  " + heldLine + "\n")) << held.err;
  // Which transfer it is, so the user knows what to end.
  EXPECT_NE(held.err.find("varnolix (process "), std::string::npos) << held.err;
  EXPECT_NE(held.err.find(", run by vx process " + std::to_string(first.pid()) + ")"), std::string::npos)
      << held.err;
  kill(first.pid(), SIGTERM);
  EXPECT_NE(first.Wait(), -1);
}

// A serial device the user may not open, as for someone not yet in its
// group: vx names the group and the command that joins it.
TEST_F(TransferTest, PortTheUserMayNotOpenShowsHowToJoinItsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run vx as another user";
  const int other = 65534;
  dir.Write("part.nc", Program(3));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    ASSERT_EQ(chown(entry.path().c_str(), other, other), 0);
  ASSERT_EQ(chown(dir.path().c_str(), other, other), 0);
  // The device as a serial port is set up: root's, for the dialout group.
  const group* dialout = getgrnam("dialout");
  if (dialout) {
    ASSERT_EQ(chown(machine.device().c_str(), 0, dialout->gr_gid), 0);
  }
  ASSERT_EQ(chmod(machine.device().c_str(), 0660), 0);
  options.uid = other;
  Result r = RunVx({"send", "part.nc", "--port", machine.device()}, options);
  EXPECT_EQ(r.status, 11) << r.out << r.err;
  EXPECT_TRUE(Once(r.err, "\n  varnolix: open " + machine.device() + ": Permission denied (EACCES)\n"))
      << r.err;
  const std::string advice =
      dialout ? "you need to be in its group dialout: sudo usermod -aG dialout $USER, then "
                "log out and in again"
              : "you need read and write access to " + machine.device();
  EXPECT_NE(r.err.find(advice), std::string::npos) << r.err;
}

// Which device, and why: --port, else the settings' device, else
// VARNOLIX_COMn, else the system's; and what to start at the control.
TEST_F(TransferTest, TheHeaderSaysWhichDeviceIsUsedAndWhy) {
  dir.Write("part.nc", Program(1));
  std::filesystem::create_directories(dir.File("config/varnolix"));
  dir.Write("config/varnolix/default.toml", "port = \"" + machine.device() + "\"\n");
  dir.Write("mill.toml", "port = \"" + machine.device() + "\"\n");
  const std::string missing = dir.File("ttyNONE");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string device, why;
  } cases[] = {
      {{"--port", missing, "--wait", "0"}, {}, missing, "from --port"},
      {{}, {}, machine.device(), "from " + dir.File("config/varnolix/default.toml")},
      {{"--settings", "mill.toml"}, {}, machine.device(), "from mill.toml"},
      {{"--profile", "mill.toml", "--set", "port=COM2"},
       {{"VARNOLIX_COM2", missing}},
       missing,
       "from VARNOLIX_COM2"},
      {{"--set", "port=COM9"}, {}, "/dev/ttyS8", "no port named, so the system's COM9"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"send", "part.nc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    VxOptions o = options;
    for (auto& [k, v] : c.env) o.env[k] = v;
    Result r = RunVx(args, o);
    EXPECT_NE(r.out.find("send part.nc (1 lines) to " + c.device + ", "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vx: port " + c.device + " (COM"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("at the control, start READ"), std::string::npos) << r.out;
  }
}

// A port that appears while vx waits (a simulator starting, an adapter
// plugged in) is used; one that never comes is named as missing.
TEST_F(TransferTest, APortThatAppearsLateIsWaitedFor) {
  dir.Write("part.nc", Program(2));
  const std::string late = dir.File("machine");
  std::thread plugIn([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::filesystem::create_symlink(machine.device(), late);
  });
  Result r = RunVx({"send", "part.nc", "--port", late, "--wait", "20"}, options);
  plugIn.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("waiting up to 20 s for " + late), std::string::npos) << r.err;
  EXPECT_TRUE(machine.WaitFor("N2 G1 X2\n", 5)) << machine.Received();
  // Without --wait a named port gets a short wait of its own.
  Result never = RunVx({"send", "part.nc", "--port", dir.File("never")}, options);
  EXPECT_EQ(never.status, 10) << never.err;
  EXPECT_NE(never.err.find("waiting up to 3 s"), std::string::npos) << never.err;
}

TEST_F(TransferTest, TheTerminalComesBackWhenASignalEndsTheTransfer) {
  dir.Write("part.nc", Program(3));
  options.terminal = true;
  options.program = "/bin/sh";
  // stty reports the modes vx leaves the terminal in.
  Vx shell({"-c", VxPath() + " send part.nc --port " + machine.device() +
                      " --set send_mode=reader; echo status=$?; stty -a"},
           options);
  ASSERT_TRUE(shell.WaitScreen("Waiting for XON")) << shell.Screen();
  std::ifstream children("/proc/" + std::to_string(shell.pid()) + "/task/" + std::to_string(shell.pid()) +
                         "/children");
  pid_t vxPid = 0;
  children >> vxPid;
  ASSERT_GT(vxPid, 0);
  kill(vxPid, SIGTERM);
  ASSERT_TRUE(shell.WaitScreen("status=1")) << shell.Screen();
  ASSERT_TRUE(shell.WaitScreen("icanon")) << shell.Screen();
  EXPECT_EQ(shell.Wait(), 0);
  std::string modes = shell.Screen().substr(shell.Screen().find("status=1"));
  for (const char* mode : {"icanon", "echo", "isig", "ixon", "icrnl"})
    EXPECT_TRUE(std::regex_search(modes, std::regex(std::string("(^|\\s)") + mode + "(\\s|$)")))
        << mode << "\n"
        << modes;
}

TEST(SettingsFiles, RoundTripAndRefusalFromTheCommandLine) {
  TempDir dir;
  VxOptions o = IsolatedOptions(dir);
  EXPECT_EQ(RunVx({"settings", "new", "mill.set", "--profile", "fanuc-iso", "--set", "header_text=PART 7"}, o)
                .status,
            0);
  EXPECT_EQ(RunVx({"settings", "convert", "mill.set", "mill.toml"}, o).status, 0);
  EXPECT_EQ(RunVx({"settings", "convert", "mill.toml", "again.set"}, o).status, 0);
  EXPECT_EQ(dir.Read("mill.set").size(), 276u);
  EXPECT_EQ(dir.Read("again.set"), dir.Read("mill.set"));
  Result shown = RunVx({"settings", "show", "again.set"}, o);
  EXPECT_NE(shown.out.find("send_mode = \"reader\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("header_text = \"PART 7\""), std::string::npos);
  // A refused value names the key and changes nothing.
  std::string before = dir.Read("mill.toml");
  Result refused = RunVx({"settings", "set", "mill.toml", "baud=9600", "stop_bits=3"}, o);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("key 'stop_bits': '3' is not allowed; allowed: one of 1, 2"), std::string::npos)
      << refused.err;
  EXPECT_EQ(dir.Read("mill.toml"), before);
  // Set changes the TOML file in place and keeps its comments.
  EXPECT_EQ(RunVx({"settings", "set", "mill.toml", "baud=4800"}, o).status, 0);
  EXPECT_NE(dir.Read("mill.toml").find("baud = 4800\n"), std::string::npos);
  EXPECT_NE(dir.Read("mill.toml").find("# Transfer settings"), std::string::npos);
  // A first default.toml of one's own makes its folder.
  EXPECT_EQ(
      RunVx({"settings", "new", dir.File("config/varnolix/default.toml"), "--set", "port=/dev/ttyUSB4"}, o)
          .status,
      0);
  EXPECT_NE(dir.Read("config/varnolix/default.toml").find("port = \"/dev/ttyUSB4\""), std::string::npos);
  // The description and a port device only the TOML form keeps.
  EXPECT_EQ(RunVx({"settings", "set", "mill.toml", "description=Mill 7", "port=/dev/ttyUSB4"}, o).status, 0);
  EXPECT_NE(dir.Read("mill.toml").find("description = \"Mill 7\"\n"), std::string::npos);
  EXPECT_NE(dir.Read("mill.toml").find("port = \"/dev/ttyUSB4\"\n"), std::string::npos);
  for (const char* kv : {"description=Mill 7", "port=/dev/ttyUSB4"}) {
    Result binary = RunVx({"settings", "set", "mill.set", kv}, o);
    EXPECT_EQ(binary.status, 2) << kv;
    EXPECT_NE(binary.err.find("TOML"), std::string::npos) << binary.err;
  }
}

}  // namespace
}  // namespace vxtest
