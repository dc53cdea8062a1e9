// The program must not change without a word: the check before a send, the
// warnings in the summary of what may have changed on the way, and a
// reception that gives the same bytes on standard output as in a file. vx
// runs against varnolix, the scripted machine or the simulated one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace vxtest {
namespace {

// Two lines with characters EIA has no code for, and lower case.
const char* const kUncodable = "%\r\nO1 (cs_1)\r\nN5 X=1.\r\nM30\r\n%\r\n";
const char* const kClean = "%\r\nO1234\r\nN1 G1 X1.5\r\nM30\r\n%\r\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DataChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VarnolixPath().empty()) GTEST_SKIP() << "varnolix has not been built";
    options = IsolatedOptions(dir);
  }
  TempDir dir;
  VxOptions options;
};

TEST_F(DataChangesTest, CheckAloneNeedsNoMachineAndSaysWhatItFound) {
  dir.Write("bad.nc", kUncodable);
  dir.Write("good.nc", kClean);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string said;
  } cases[] = {
      {{"send", "good.nc", "--profile", "eia-punch", "--check"},
       "",
       0,
       "good.nc goes to the machine as it stands"},
      {{"send", "bad.nc", "--profile", "eia-punch", "--check"},
       "",
       4,
       "  no EIA code, the machine reads a wrong one: line 2 (_), line 3 (=)\n"
       "  changed by the EIA code: line 2 (lower case)\n"},
      // ISO has a code for _ and =: only the lower case is said.
      {{"send", "bad.nc", "--profile", "fanuc-iso", "--check"},
       "",
       4,
       "(iso code, reader mode):\n"
       "  changed by the ISO code: line 2 (lower case)\n"},
      {{"send", "-", "--profile", "eia-punch", "--check"}, kUncodable, 4, "line 2 (_), line 3 (=)"},
      {{"send", "-", "--profile", "haas-xon", "--check"}, kUncodable, 0, "as it stands"},
  };
  for (const Case& c : cases) {
    VxOptions o = options;
    o.cwd = dir.path();
    o.input = c.input;
    Result r = RunVx(c.args, o);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[3] << ": " << r.out << r.err;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args[1] << " " << c.args[3] << ": " << r.out;
  }
}

TEST_F(DataChangesTest, UncodableProgramIsRefusedWithoutForceAndSentWithIt) {
  Machine machine;
  dir.Write("bad.nc", kUncodable);
  options.cwd = dir.path();
  Result refused = RunVx({"send", "bad.nc", "--profile", "eia-punch", "--port", machine.device()}, options);
  EXPECT_EQ(refused.status, 4) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("no EIA code, the machine reads a wrong one: line 2 (_), line 3 (=)"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("nothing was sent; vx send --force sends it as it stands"), std::string::npos);
  EXPECT_EQ(machine.Received(), "");

  Result forced =
      RunVx({"send", "bad.nc", "--profile", "eia-punch", "--port", machine.device(), "--force"}, options);
  EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
  EXPECT_NE(forced.err.find("line 2 (_), line 3 (=)"), std::string::npos) << forced.err;
  EXPECT_NE(forced.out.find(", done"), std::string::npos) << forced.out;
  EXPECT_NE(machine.Received(), "");
}

TEST_F(DataChangesTest, OnATerminalTheCheckAsksFirst) {
  Machine machine;
  dir.Write("bad.nc", kUncodable);
  options.cwd = dir.path();
  options.terminal = true;
  for (const char* answer : {"n", "y"}) {
    Vx vx(
        {"send", "bad.nc", "--profile", "fanuc-iso", "--set", "send_mode=plain", "--port", machine.device()},
        options);
    ASSERT_TRUE(vx.WaitScreen("send anyway? y/N")) << vx.Screen();
    EXPECT_EQ(machine.Received(), "");
    vx.Type(std::string(answer) + "\r");
    int status = vx.Wait();
    if (answer[0] == 'n') {
      EXPECT_EQ(status, 4) << vx.Screen();
      EXPECT_EQ(machine.Received(), "");
    } else {
      EXPECT_EQ(status, 0) << vx.Screen();
      // ISO sends the comment in upper case: what the check said.
      EXPECT_TRUE(machine.WaitFor("O1 (CS_1)\nN5 X=1.\n", 10)) << machine.Received();
    }
  }
}

// The simulated machine loses its first XON, or refuses a block with NAK:
// the send goes on, and ends with the warning and a status of its own.
TEST_F(DataChangesTest, SendThatMayHaveLostCodesEndsWithAWarning) {
  std::string program;
  for (int i = 1; i <= 30; ++i) program += "N" + std::to_string(i) + " G1 X" + std::to_string(i) + "\r\n";
  dir.Write("part.nc", program);
  struct Case {
    const char* profile;
    std::vector<std::string> fault;
    std::string warning;
  } cases[] = {
      {"haas-xon",
       {"--buffer", "64", "--baud", "2400", "--drop-xon", "1"},
       "  warning: the machine held the line and sending went on once after the X-Off timeout without its "
       "XON"},
      {"heidenhain-block",
       {"--nak-every", "10"},
       "  warning: the machine answered NAK and blocks were sent again"},
  };
  for (const Case& c : cases) {
    const std::string link = dir.File(std::string("machine-") + c.profile);
    std::vector<std::string> simArgs = {"sim", "--profile", c.profile,         "--link",
                                        link,  "-o",        dir.File("got.nc")};
    simArgs.insert(simArgs.end(), c.fault.begin(), c.fault.end());
    Vx sim(simArgs, options);
    ASSERT_TRUE(WaitForPath(link, 20)) << sim.Err();
    Result r = RunVx(
        {"send", dir.File("part.nc"), "--profile", c.profile, "--set", "xoff_timeout=1", "--port", link},
        options);
    EXPECT_EQ(r.status, 3) << c.profile << ": " << r.out << r.err;
    EXPECT_NE(r.out.find(", done, 1 warning\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    EXPECT_NE(sim.Wait(20), -1);
  }
}

// A reception stopped inside a line keeps that line, and says so.
TEST_F(DataChangesTest, ReceptionStoppedInsideALineWarnsOfIt) {
  Machine machine;
  Vx vx({"receive", dir.File("back.nc"), "--profile", "haas-xon", "--port", machine.device()}, options);
  ASSERT_TRUE(vx.WaitScreen("Receiving lines")) << vx.Err();
  machine.Send("N1 G1\r\nN2 X");
  ASSERT_TRUE(vx.WaitScreen("N2 X")) << vx.Out();
  kill(vx.pid(), SIGTERM);
  EXPECT_EQ(vx.Wait(), 1) << vx.Out() << vx.Err();
  EXPECT_NE(vx.Out().find(", aborted, 1 warning\n  warning: the reception ended inside a line"),
            std::string::npos)
      << vx.Out();
  EXPECT_EQ(ReadAll(dir.File("back.nc")), "N1 G1\r\nN2 X\r\n");
}

// For every shipped profile: the machine punches the same program twice,
// once into a file and once onto standard output.
TEST_F(DataChangesTest, ReceiveToStandardOutputGivesTheBytesOfAFile) {
  dir.Write("part.nc", kClean);
  for (const char* profile : {"demo-punch", "eia-punch", "fanuc-iso", "haas-xon", "heidenhain-block"}) {
    std::string got[2];
    for (int toStdout = 0; toStdout < 2; ++toStdout) {
      const std::string link = dir.File(std::string("machine-") + profile + std::to_string(toStdout));
      Vx sim({"sim", "--profile", profile, "--link", link, "--send", dir.File("part.nc")}, options);
      ASSERT_TRUE(WaitForPath(link, 20)) << profile << sim.Err();
      const std::string file = dir.File(std::string("back-") + profile + std::to_string(toStdout) + ".nc");
      std::vector<std::string> args = {"receive", toStdout ? "-" : file, "--profile", profile,
                                       "--set",   "idle_timeout=1",      "--port",    link,
                                       "--batch"};
      // Standard output as it is, not as the harness cleans it for reading.
      VxOptions o = options;
      if (toStdout) {
        o.program = "/bin/sh";
        args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" > " + file, VxPath()});
      }
      Result r = RunVx(args, o);
      EXPECT_EQ(r.status, 0) << profile << ": " << r.out << r.err;
      got[toStdout] = ReadAll(file);
      EXPECT_NE(sim.Wait(20), -1) << profile;
    }
    EXPECT_EQ(got[0], got[1]) << profile;
    EXPECT_NE(got[0].find("N1 G1 X1.5\r\n"), std::string::npos) << profile << ": " << got[0];
  }
}

}  // namespace
}  // namespace vxtest
