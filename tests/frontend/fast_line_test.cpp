// Line rates past the settings record's 16 bits (115200 baud and up): kept
// beside the record in the TOML form, given on the command line, and passed
// to varnolix and the simulated machine, which both run the line at them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace vxtest {
namespace {

TEST(FastLine, TheTomlFormKeepsARateTheRecordCannotHold) {
  TempDir dir;
  VxOptions o = IsolatedOptions(dir);
  dir.Write("haas.toml", "baud = 115200\ndata_bits = 8\nparity = \"none\"\n");
  Result shown = RunVx({"settings", "show", "haas.toml"}, o);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("baud = 115200 "), std::string::npos) << shown.out;
  EXPECT_EQ(RunVx({"settings", "set", "haas.toml", "baud=230400"}, o).status, 0);
  EXPECT_NE(dir.Read("haas.toml").find("baud = 230400\n"), std::string::npos) << dir.Read("haas.toml");
  EXPECT_EQ(RunVx({"settings", "convert", "haas.toml", "copy.toml"}, o).status, 0);
  EXPECT_NE(dir.Read("copy.toml").find("baud = 230400 "), std::string::npos) << dir.Read("copy.toml");
  // The binary record cannot: converting says so, setting refuses.
  Result converted = RunVx({"settings", "convert", "haas.toml", "haas.set"}, o);
  EXPECT_EQ(converted.status, 0);
  EXPECT_NE(converted.err.find("cannot hold 230400 baud"), std::string::npos) << converted.err;
  Result refused = RunVx({"settings", "set", "haas.set", "baud=115200"}, o);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("only the TOML form"), std::string::npos) << refused.err;
  // A rate that is neither in the record's table nor a fast line is refused.
  Result odd = RunVx({"settings", "set", "haas.toml", "baud=100000"}, o);
  EXPECT_EQ(odd.status, 2);
}

// vx sends at 115200 baud to a scripted machine (the line's rate is read back
// from the pseudo-terminal) and to the simulated machine running at that rate.
TEST(FastLine, SendAndReceiveAt115200Baud) {
  if (VarnolixPath().empty()) GTEST_SKIP() << "varnolix has not been built";
  TempDir dir;
  VxOptions o = IsolatedOptions(dir);
  dir.Write("part.nc", "%\nO1\nN1 G1 X1\nM30\n%\n");
  {
    Machine machine;
    Result r = RunVx({"send", "part.nc", "--profile", "haas-xon", "--set", "baud=115200", "--port",
                      machine.device(), "--batch"},
                     o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("115200 8N1"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(machine.WaitFor("N1 G1 X1", 10)) << machine.Received();
    EXPECT_EQ(machine.Rate(), 115200u);
  }
  std::string link = dir.File("machine");
  Vx sim(
      {"sim", "--profile", "haas-xon", "--set", "baud=115200", "--link", link, "--send", dir.File("part.nc")},
      o);
  ASSERT_TRUE(WaitForPath(link, 20)) << sim.Err();
  Result r = RunVx({"receive", "back.nc", "--profile", "haas-xon", "--set", "baud=115200", "--set",
                    "idle_timeout=1", "--port", link, "--batch"},
                   o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(dir.Read("back.nc").find("N1 G1 X1"), std::string::npos);
  EXPECT_NE(sim.Wait(20), -1);
  EXPECT_NE(sim.Err().find("115200 baud"), std::string::npos) << sim.Err();
}

}  // namespace
}  // namespace vxtest
