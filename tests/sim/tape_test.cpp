// vx tape end to end: a real send through vx and varnolix into the capture
// port, drawn as SVG, and the picture read back hole by hole.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <map>
#include <regex>

#include "sim/tape.h"
#include "tests/sim/sim_fixture.h"

namespace simtest {
namespace {

constexpr int kOneStrip = 1000;

// Exit status of a command run to its end, output discarded.
int RunCommand(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The rows of a one-strip picture, from its hole and sprocket circles.
std::vector<uint8_t> ReadRows(const std::string& svg, size_t* sprockets) {
  std::map<int, uint8_t> byX;
  std::map<int, int> channelOfY;
  for (int ch = 1; ch <= 8; ++ch) channelOfY[sim::TapeHoleY(0, ch, kOneStrip)] = ch;
  std::regex circle("<circle class=\"(hole|sprocket)\" cx=\"(\\d+)\" cy=\"(\\d+)\"");
  *sprockets = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle); it != std::sregex_iterator(); ++it) {
    int x = std::stoi((*it)[2]), y = std::stoi((*it)[3]);
    if ((*it)[1] == "sprocket") {
      ++*sprockets;
      EXPECT_EQ(y, sim::TapeHoleY(0, 0, kOneStrip));
      byX.emplace(x, 0);
      continue;
    }
    EXPECT_TRUE(channelOfY.count(y)) << y;
    byX[x] |= uint8_t(1u << (channelOfY[y] - 1));
  }
  std::vector<uint8_t> rows;
  for (auto& [x, row] : byX) {
    EXPECT_EQ(x, sim::TapeHoleX(rows.size(), kOneStrip));
    rows.push_back(row);
  }
  return rows;
}

TEST_F(SimTest, TapePictureShowsLeaderHeaderGlyphsAndParityChannel) {
  std::string profile = dir_ + "/punch.toml";
  std::ofstream(profile) << R"(code = "eia"
data_bits = 8
parity = "none"
stop_bits = 2
send_mode = "punch"
feed_count = 10
header_text = "AB"
)";
  std::string program = dir_ + "/p.nc";
  std::ofstream(program) << "%\nG1X5\n%\n";
  std::string svgPath = dir_ + "/p.svg";
  ASSERT_EQ(RunCommand({std::string(VARNOLIX_BIN_DIR) + "/vx", "tape", program, "--profile", profile, "-o",
                        svgPath, "--rows-per-strip", std::to_string(kOneStrip)}),
            0);
  std::string svg = ReadFile(svgPath);
  size_t sprockets = 0;
  std::vector<uint8_t> rows = ReadRows(svg, &sprockets);
  EXPECT_EQ(sprockets, rows.size());  // one sprocket hole on every row

  // DC2, 10 rows of leader, A and B in dots, 45 rows of feed, the program.
  std::vector<uint8_t> expected = {0x12};
  expected.insert(expected.end(), 10, 0);
  expected.insert(expected.end(), {0x1F, 0x24, 0x44, 0x24, 0x1F, 0x00, 0x7F, 0x49, 0x49, 0x49, 0x36, 0x00});
  expected.insert(expected.end(), 45, 0);
  expected.insert(expected.end(), {0x0B, 0x80, 0x67, 0x01, 0x37, 0x15, 0x80, 0x0B, 0x80});
  expected.insert(expected.end(), 10, 0);
  expected.push_back(0x14);
  EXPECT_EQ(rows, expected);

  // The parity channel of EIA, channel 5, is shaded across the tape.
  int y5 = sim::TapeHoleY(0, 5, kOneStrip) - sim::kTapeTrackPitch / 2;
  EXPECT_NE(svg.find("y=\"" + std::to_string(y5) + "\" width="), std::string::npos);
  EXPECT_NE(svg.find("punched text ("), std::string::npos);
  EXPECT_NE(svg.find("leader (10)"), std::string::npos);
  EXPECT_NE(svg.find("trailer (10)"), std::string::npos);

  // A long tape is cut to its first rows; the picture there is replaced
  // only when asked.
  std::vector<std::string> again = {std::string(VARNOLIX_BIN_DIR) + "/vx",
                                    "tape",
                                    program,
                                    "--profile",
                                    profile,
                                    "-o",
                                    svgPath,
                                    "--rows-per-strip",
                                    std::to_string(kOneStrip),
                                    "--max-rows",
                                    "12"};
  EXPECT_EQ(RunCommand(again), 2);
  again.push_back("--force");
  ASSERT_EQ(RunCommand(again), 0);
  std::vector<uint8_t> first(expected.begin(), expected.begin() + 12);
  EXPECT_EQ(ReadRows(ReadFile(svgPath), &sprockets), first);
}

}  // namespace
}  // namespace simtest
