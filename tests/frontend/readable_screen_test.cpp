// What a person reads during a transfer, from the built vx against varnolix
// and a scripted machine: tape rows apart from the program text, control
// codes by name, received lines once and numbered from 1, and a reception
// that the idle timeout ends without waiting for a key.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "harness.h"

namespace vxtest {
namespace {

class ReadableScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VarnolixPath().empty()) GTEST_SKIP() << "varnolix has not been built";
    ASSERT_FALSE(machine.device().empty());
    options = IsolatedOptions(dir);
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir;
  Machine machine;
  VxOptions options;
};

TEST_F(ReadableScreen, TapeRowsKeepLinesOfTheirOwn) {
  dir.Write("part.nc", "G1 X1\nM30\n");
  options.terminal = true;
  Vx vx({"send", "part.nc", "--port", machine.device(), "--set", "tape_display=true"}, options);
  EXPECT_EQ(vx.Wait(), 0) << vx.Screen();
  EXPECT_TRUE(machine.WaitFor("G1 X1\nM30\n", 10)) << machine.Received();
  int rows = 0;
  std::vector<std::string> text;
  for (const std::string& line : Lines(vx.Content())) {
    if (line.find("\u2502") != std::string::npos) {
      ++rows;
      EXPECT_EQ(line.rfind("\u2502", 0), 0u) << "a row that shares its line: " << line;
      EXPECT_EQ(line.find(": "), std::string::npos) << "a row that shares its line: " << line;
    } else if (std::regex_search(line, std::regex(R"(^ +\d+: )"))) {
      text.push_back(line);
    }
  }
  EXPECT_EQ(rows, 10) << vx.Content();  // one per code: 5 + LF, 3 + LF
  EXPECT_NE(vx.Content().find("\u2502 [LF]"), std::string::npos) << vx.Content();
  EXPECT_EQ(text, (std::vector<std::string>{"    1: G1 X1", "    2: M30"})) << vx.Content();
}

TEST_F(ReadableScreen, EscDuringABusySendAsksAboutTheSendWhileItRuns) {
  std::string program;
  for (int i = 1; i <= 400; ++i) program += "N" + std::to_string(i) + " G1 X" + std::to_string(i) + "\n";
  dir.Write("part.nc", program);
  options.terminal = true;
  Vx vx({"send", "part.nc", "--port", machine.device()}, options);
  ASSERT_TRUE(machine.WaitFor("N20 ", 20)) << vx.Screen();
  // The program's echo keeps vx busy all the time; the Esc must still be taken.
  vx.Type("\x1b");
  ASSERT_TRUE(vx.WaitScreen("Abort the send now?")) << vx.Screen();
  EXPECT_EQ(vx.Screen().find("received so far"), std::string::npos) << vx.Screen();
  vx.Type("y");
  EXPECT_EQ(vx.Wait(), 1) << vx.Screen();
  EXPECT_EQ(machine.Received().find("N400 "), std::string::npos);
}

TEST_F(ReadableScreen, WithoutATerminalEachReceivedLineShowsOnceNumberedFromOne) {
  // Reader mode drops DC2 and DC4; CR LF ends each line.
  Vx vx({"receive", "back.nc", "--profile", "haas-xon", "--set", "receive_mode=reader", "--set",
         "idle_timeout=1", "--port", machine.device()},
        options);
  ASSERT_TRUE(vx.WaitScreen("Receiving lines")) << vx.Out();
  machine.Send("\x12%\r\nO1234\r\nG1 X1\r\nM30\r\n%\r\n\x14");
  EXPECT_EQ(vx.Wait(), 0) << vx.Out();
  EXPECT_EQ(dir.Read("back.nc"), "%\r\nO1234\r\nG1 X1\r\nM30\r\n%\r\n");
  std::string out = vx.Out();
  std::vector<std::string> numbered;
  for (const std::string& line : Lines(out))
    if (std::regex_match(line, std::regex(R"( +\d+: .*)"))) numbered.push_back(line);
  EXPECT_EQ(numbered,
            (std::vector<std::string>{"    1: %", "    2: O1234", "    3: G1 X1", "    4: M30", "    5: %"}))
      << out;
  EXPECT_NE(out.find("[DC2]"), std::string::npos) << out;
  EXPECT_NE(out.find("[DC4]"), std::string::npos) << out;
  EXPECT_EQ(out.find("^R"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(receive: 5 lines, \d+ characters, \d+:\d\d, done)")))
      << out;
}

TEST_F(ReadableScreen, TheIdleTimeoutEndsAReceptionAtATerminalWithoutAKey) {
  options.terminal = true;
  Vx vx(
      {"receive", "back.nc", "--profile", "haas-xon", "--set", "idle_timeout=1", "--port", machine.device()},
      options);
  ASSERT_TRUE(vx.WaitScreen("Receiving lines")) << vx.Screen();
  machine.Send("G1 X1\r\nM30\r\n");
  // Nobody types: the reception ends by itself, and the file is whole.
  EXPECT_EQ(vx.Wait(20), 0) << vx.Screen();
  EXPECT_NE(vx.Content().find("done"), std::string::npos) << vx.Screen();
  EXPECT_EQ(vx.Content().find("Press a key"), std::string::npos) << vx.Screen();
  EXPECT_EQ(dir.Read("back.nc"), "G1 X1\r\nM30\r\n");
}

}  // namespace
}  // namespace vxtest
