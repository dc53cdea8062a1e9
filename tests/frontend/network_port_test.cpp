// Ports across the network against real ser2net on the loopback address: the
// simulated machine or a scripted one on a pseudo-terminal behind it, reached
// once as a raw TCP port and once with RFC 2217. Every ser2net is stopped by
// its test (its process group is killed).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "harness.h"

namespace vxtest {
namespace {

std::string Program(int lines) {
  std::string text = "%\n";
  for (int i = 1; i <= lines; ++i) text += "N" + std::to_string(i) + " G1 X" + std::to_string(i) + "\n";
  return text + "M30\n%\n";
}

class NetworkPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VarnolixPath().empty()) GTEST_SKIP() << "varnolix has not been built";
    if (!Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
    options = IsolatedOptions(dir);
    dir.Write("part.nc", Program(12));
  }
  TempDir dir;
  VxOptions options;
};

// The simulated machine reads and punches a program through each kind of
// port, in plain mode, in the handshaking mode of each direction and in
// block mode.
TEST_F(NetworkPortTest, SendAndReceiveThroughEachKindOfPort) {
  struct Case {
    bool rfc2217, receive;
    const char* mode;
  } cases[] = {
      {false, false, "plain"}, {false, false, "reader"}, {false, true, "plain"}, {false, true, "punch"},
      {true, false, "plain"},  {true, false, "reader"},  {true, true, "plain"},  {true, true, "punch"},
      {false, false, "block"}, {true, false, "block"},   {false, true, "block"}, {true, true, "block"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string what =
        std::string(c.rfc2217 ? "rfc2217 " : "raw ") + (c.receive ? "receive " : "send ") + c.mode;
    SCOPED_TRACE(what);
    std::string link = dir.File("machine" + std::to_string(++n));
    std::string modeKey = std::string(c.receive ? "receive_mode=" : "send_mode=") + c.mode;
    std::vector<std::string> simArgs = {"sim", "--profile", "haas-xon", "--set", modeKey, "--link", link};
    if (c.receive) simArgs.insert(simArgs.end(), {"--send", dir.File("part.nc")});
    Vx sim(simArgs, options);
    ASSERT_TRUE(WaitForPath(link, 20)) << sim.Err();
    Ser2net server(dir, link);
    ASSERT_TRUE(server.ready()) << server.Err();
    std::string port = c.rfc2217 ? server.rfc2217() : server.raw();
    std::string back = "back" + std::to_string(n) + ".nc";
    Result r =
        c.receive
            ? RunVx({"receive", back, "--profile", "haas-xon", "--set", modeKey, "--set", "idle_timeout=1",
                     "--port", port, "--batch"},
                    options)
            : RunVx({"send", "part.nc", "--profile", "haas-xon", "--set", modeKey, "--port", port, "--batch"},
                    options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sim.Wait(20), 0) << sim.Err();
    if (c.receive)
      EXPECT_NE(dir.Read(back).find("N12 G1 X12"), std::string::npos) << dir.Read(back);
    else
      EXPECT_NE(sim.Out().find("N12 G1 X12"), std::string::npos) << sim.Out() << sim.Err();
  }
}

// Through RFC 2217 the settings reach the line behind the server: rate and
// stop bits are read back from the pseudo-terminal (which keeps no parity or
// data bits of its own); rates past the record's through the environment and
// through --set.
TEST_F(NetworkPortTest, TheLineSettingsReachTheLineBehindAnRfc2217Server) {
  struct Case {
    std::vector<std::string> sets;
    std::string env;
    uint32_t rate;
    std::string format;
  } cases[] = {
      {{"baud=4800", "stop_bits=2"}, "", 4800, "8N2"},
      {{"baud=115200"}, "", 115200, "8N1"},
      {{"baud=9600"}, "115200", 115200, "8N1"},
  };
  dir.Write("long.nc", Program(200));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Machine machine;
    Ser2net server(dir, machine.device());
    ASSERT_TRUE(server.ready()) << server.Err();
    std::vector<std::string> args = {"send",   "long.nc",        "--profile", "haas-xon",
                                     "--port", server.rfc2217(), "--batch"};
    for (const std::string& s : c.sets) args.insert(args.end(), {"--set", s});
    VxOptions o = options;
    if (!c.env.empty()) o.env["VARNOLIX_COM1_BAUD"] = c.env;
    Vx vx(args, o);
    // Read while the line is in use: the server puts the line back as it
    // found it when the connection ends.
    ASSERT_TRUE(machine.WaitFor("N1 G1 X1", 10)) << machine.Received() << vx.Err();
    machine.Send("\x13");
    EXPECT_EQ(machine.Rate(), c.rate);
    EXPECT_EQ(machine.Format(), c.format);
    machine.Send("\x11");
    EXPECT_EQ(vx.Wait(20), 0) << vx.Out() << vx.Err();
    EXPECT_TRUE(machine.WaitFor("N200 G1 X200", 10)) << machine.Received();
  }
}

// Nothing listens: the open fails at once, and the error names host and port.
TEST_F(NetworkPortTest, APortNobodyListensOnFailsPromptlyNamingHostAndPort) {
  int port = FreeLoopbackPort();
  for (const char* scheme : {"tcp://", "rfc2217://"}) {
    std::string url = scheme + std::string("127.0.0.1:") + std::to_string(port);
    auto start = std::chrono::steady_clock::now();
    Result r = RunVx({"send", "part.nc", "--profile", "haas-xon", "--port", url, "--batch"}, options);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Connection refused (host 127.0.0.1 port " + std::to_string(port) + ")"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("check that the device server is on and reachable"), std::string::npos) << r.err;
    // Well before any of the transfer's own timeouts.
    EXPECT_LT(seconds, 20) << scheme;
  }
}

// The server goes away in the middle: the transfer ends through its abort
// path at once, and a receive keeps what came before.
TEST_F(NetworkPortTest, AServerThatGoesAwayMidTransferEndsIt) {
  dir.Write("long.nc", Program(2000));
  for (bool rfc2217 : {false, true}) {
    SCOPED_TRACE(rfc2217 ? "rfc2217" : "raw");
    {
      Machine machine;
      Ser2net server(dir, machine.device());
      ASSERT_TRUE(server.ready()) << server.Err();
      Vx vx({"send", "long.nc", "--profile", "haas-xon", "--port", rfc2217 ? server.rfc2217() : server.raw(),
             "--batch"},
            options);
      ASSERT_TRUE(machine.WaitFor("N20 G1 X20", 20)) << machine.Received() << vx.Err();
      server.Stop();
      EXPECT_EQ(vx.Wait(20), 1) << vx.Err();
      EXPECT_NE(vx.Err().find("the transfer was aborted"), std::string::npos) << vx.Err();
      EXPECT_NE(vx.Err().find("the connection to the device server broke"), std::string::npos) << vx.Err();
    }
    {
      Machine machine;
      Ser2net server(dir, machine.device());
      ASSERT_TRUE(server.ready()) << server.Err();
      std::string got = rfc2217 ? "got-rfc2217.nc" : "got-raw.nc";
      Vx vx({"receive", got, "--profile", "haas-xon", "--port", rfc2217 ? server.rfc2217() : server.raw(),
             "--batch"},
            options);
      // The server opens the line once the program has connected.
      usleep(500000);
      machine.Send("%\nN1 G1 X1\nN2 G1 X2\n");
      usleep(500000);
      server.Stop();
      EXPECT_EQ(vx.Wait(20), 1) << vx.Err();
      EXPECT_NE(vx.Err().find("what was received up to then is in " + got), std::string::npos) << vx.Err();
      EXPECT_NE(dir.Read(got).find("N2 G1 X2"), std::string::npos) << dir.Read(got);
    }
  }
}

// The machine's XOFF holds the send through the server: after a few codes in
// flight nothing more arrives until its XON, and then the rest does.
TEST_F(NetworkPortTest, XoffFromTheMachineStopsTheSendThroughTheServer) {
  dir.Write("long.nc", Program(150));
  for (bool rfc2217 : {false, true}) {
    SCOPED_TRACE(rfc2217 ? "rfc2217" : "raw");
    Machine machine;
    Ser2net server(dir, machine.device());
    ASSERT_TRUE(server.ready()) << server.Err();
    Vx vx({"send", "long.nc", "--profile", "haas-xon", "--port", rfc2217 ? server.rfc2217() : server.raw(),
           "--batch"},
          options);
    ASSERT_TRUE(machine.WaitFor("N10 G1 X10", 20)) << machine.Received() << vx.Err();
    machine.Send("\x13");
    size_t atXoff = machine.Received().size();
    usleep(300000);
    size_t held = machine.Received().size();
    usleep(700000);
    EXPECT_EQ(machine.Received().size(), held) << "the send went on after XOFF";
    // What was on its way while the XOFF crossed the server and the program
    // woke: a few codes at 9600 baud, with room for a slow, loaded machine.
    EXPECT_LE(held - atXoff, 40u) << "codes after XOFF";
    machine.Send("\x11");
    EXPECT_EQ(vx.Wait(30), 0) << vx.Err();
    EXPECT_TRUE(machine.WaitFor("N150 G1 X150", 10)) << machine.Received();
  }
}

// A second transfer to a port in use fails as for a held device, before it
// connects (which could throw the first one off), also when another user runs
// it (as root: that user is nobody).
TEST_F(NetworkPortTest, TwoTransfersNeverShareANetworkPort) {
  dir.Write("long.nc", Program(400));
  Machine machine;
  Ser2net server(dir, machine.device());
  ASSERT_TRUE(server.ready()) << server.Err();
  Vx first({"send", "long.nc", "--profile", "haas-xon", "--port", server.raw(), "--batch"}, options);
  ASSERT_TRUE(machine.WaitFor("N10 G1 X10", 20)) << machine.Received() << first.Err();
  TempDir other;
  VxOptions o = IsolatedOptions(other);
  other.Write("part.nc", Program(3));
  if (geteuid() == 0) {
    const int nobody = 65534;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(other.path()))
      ASSERT_EQ(chown(entry.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(other.path().c_str(), nobody, nobody), 0);
    o.uid = nobody;
  }
  Result second = RunVx({"send", "part.nc", "--profile", "haas-xon", "--port", server.raw(), "--batch"}, o);
  EXPECT_EQ(second.status, 12) << second.err;
  EXPECT_NE(second.err.find("held by another program"), std::string::npos) << second.err;
  server.Stop();
  EXPECT_EQ(first.Wait(20), 1);
}

// vx ports lists the network ports the user's profiles and environment name,
// each once, with where it is named; a profile that does not read is passed over.
TEST(NetworkPorts, VxPortsListsThoseTheUserNames) {
  TempDir dir;
  VxOptions o = IsolatedOptions(dir);
  mkdir(dir.File("config/varnolix").c_str(), 0700);
  dir.Write("config/varnolix/mill.toml", "port = \"rfc2217://localhost:4001\"\n");
  dir.Write("config/varnolix/lathe.toml", "port = \"tcp://127.0.0.1:4002\"\n");
  dir.Write("config/varnolix/broken.toml", "port = \"tcp://[::1]:1\n");
  dir.Write("config/varnolix/local.toml", "port = \"/dev/ttyUSB0\"\n");
  o.env["VARNOLIX_COM2"] = "tcp://127.0.0.1:4002";
  Result r = RunVx({"ports"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rfc2217://localhost:4001  RFC 2217 device server  (profile mill)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tcp://127.0.0.1:4002  raw TCP device server  (profile lathe, VARNOLIX_COM2)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("[::1]"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vxtest
