// The simulated machine against the real varnolix: every line mode both ways,
// the block mode's repetition after NAK, the XOFF count of the control's
// buffer, and parity errors; plus the control's own code check, and its XON
// after the block mode's opening frame against a scripted other side.
#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/codes.h"
#include "tests/sim/sim_fixture.h"

namespace simtest {
namespace {

// Settings per line mode, each on its own line format and code set. The
// punched header X1 holds the bytes of DC4 and DC1 among its dot columns.
struct ModeCase {
  const char* name;
  const char* toml;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

const ModeCase kModes[] = {
    {"plain", R"(baud = 38400
data_bits = 8
parity = "none"
stop_bits = 1
code = "none"
send_mode = "plain"
receive_mode = "plain"
eol_string = "^M^J"
idle_timeout = 1
)"},
    {"reader", R"(baud = 38400
data_bits = 7
parity = "even"
stop_bits = 2
code = "iso"
send_mode = "reader"
receive_mode = "reader"
xon_xoff_send = true
xon_xoff_receive = true
idle_timeout = 1
)"},
    {"punch", R"(baud = 38400
data_bits = 8
parity = "none"
stop_bits = 2
code = "eia"
send_mode = "punch"
receive_mode = "punch"
feed_count = 10
header_text = "X1"
idle_timeout = 1
)"},
    {"block", R"(baud = 38400
data_bits = 7
parity = "even"
stop_bits = 2
code = "none"
send_mode = "block"
receive_mode = "block"
eol_string = "^M^J"
idle_timeout = 2
)"},
};

class ModeTest : public SimTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, MachineReadsWhatVarnolixSends) {
  Outcome out = Run({GetParam().toml, false, kProgram, {}});
  EXPECT_TRUE(out.varnolixEnded);
  EXPECT_TRUE(out.machine.completed);
  EXPECT_TRUE(out.machine.alarms.empty()) << out.machine.alarms.front();
  EXPECT_EQ(out.machine.lines, kProgram);
}

TEST_P(ModeTest, VarnolixReceivesWhatMachinePunches) {
  Outcome out = Run({GetParam().toml, true, kProgram, {}});
  EXPECT_TRUE(out.varnolixEnded);
  EXPECT_TRUE(out.machine.completed);
  EXPECT_TRUE(out.machine.alarms.empty()) << out.machine.alarms.front();
  EXPECT_EQ(out.received, kProgram) << out.printed;
}

INSTANTIATE_TEST_SUITE_P(LineModes, ModeTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(SimTest, BlockModeRepeatsRefusedFramesUntilTheyAreTaken) {
  Outcome out = Run({kModes[3].toml, false, kProgram, [](sim::MachineOptions& o) { o.nakEvery = 2; }});
  EXPECT_TRUE(out.machine.completed);
  EXPECT_EQ(out.machine.lines, kProgram);  // every line once, though some came twice
  // Frames 2, 4, 6 ... are refused: lines 2 to 5 come twice, line 1 once.
  EXPECT_EQ(out.machine.naksSent, kProgram.size() - 1);
  EXPECT_EQ(out.machine.framesReceived, 2 * kProgram.size() - 1);
}

// A long program through a small buffer that drains far slower than the line.
std::vector<std::string> LongProgram() {
  std::vector<std::string> lines = {"%"};
  for (int i = 1; i <= 40; ++i)
    lines.push_back("N" + std::to_string(i * 10) + " G01 X" + std::to_string(i) + ".5 Y-1.25");
  lines.push_back("%");
  return lines;
}

std::string PlainWithFlow(bool flow) {
  return std::string(kModes[0].toml) + "xon_xoff_send = " + (flow ? "true" : "false") +
         "\nxoff_timeout = 1\n";
}

void SmallBuffer(sim::MachineOptions& o) {
  o.bufferBytes = 64;
  o.machineBaud = 4800;
}

TEST_F(SimTest, XoffHoldsVarnolixWithinTheTolerance) {
  Outcome out = RunUntil({PlainWithFlow(true), false, LongProgram(), SmallBuffer},
                         [](const Outcome& o) { return o.machine.xoffsSent > 2; });
  EXPECT_GT(out.machine.xoffsSent, 2u);
  EXPECT_LE(out.machine.mostAfterXoff, 10u);
  EXPECT_TRUE(out.machine.alarms.empty()) << out.machine.alarms.front();
  EXPECT_EQ(out.machine.lines, LongProgram());
}

TEST_F(SimTest, XoffIgnoredRaisesTheAlarm) {
  Outcome out = RunUntil({PlainWithFlow(false), false, LongProgram(), SmallBuffer},
                         [](const Outcome& o) { return o.machine.mostAfterXoff > 10; });
  EXPECT_GT(out.machine.mostAfterXoff, 10u);
  EXPECT_TRUE(std::any_of(out.machine.alarms.begin(), out.machine.alarms.end(),
                          [](const std::string& a) { return a.rfind("xoff:", 0) == 0; }));
}

TEST_F(SimTest, LostXonEndsInVarnolixAutoResume) {
  auto dropFirstXon = [](sim::MachineOptions& o) {
    SmallBuffer(o);
    o.dropXon = 1;
  };
  Outcome out = RunUntil({PlainWithFlow(true), false, LongProgram(), dropFirstXon},
                         [](const Outcome& o) { return o.machine.xonsDropped == 1; });
  EXPECT_EQ(out.machine.xonsDropped, 1u);
  EXPECT_NE(out.printed.find("X-Off Timeout! Auto-Resume..."), std::string::npos);
  EXPECT_EQ(out.machine.lines, LongProgram());
}

TEST_F(SimTest, CharacterWithoutEiaCodeIsAParityError) {
  // '_' has no EIA code: varnolix sends its own byte 0x5F, whose parity is even.
  std::vector<std::string> program = {"%", "N10 G01 X1_5", "%"};
  Outcome out = Run({kModes[2].toml, false, program, {}});
  EXPECT_EQ(out.machine.parityErrors, 1u);
  ASSERT_FALSE(out.machine.alarms.empty());
  EXPECT_NE(out.machine.alarms.front().find("0x5F"), std::string::npos) << out.machine.alarms.front();
  EXPECT_EQ(out.machine.lines, (std::vector<std::string>{"%", "N10 G01 X15", "%"}));
}

// Reads n rows from fd, or what came before a deadline that only stops a hang.
std::string ReadRows(int fd, size_t n) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) == 1) got += c;
  }
  return got;
}

// The program may take the XON that answers its ACK of the opening frame while
// it still looks at the line after the ACK, and then wait for an XON. The
// control says XON again until a frame comes, and takes the frame as usual.
TEST(SimBlockMode, XonAfterTheOpeningFrameIsRepeatedUntilAFrameComes) {
  sim::MachineOptions o;
  sim::ApplyRecord(vx::ParseSettingsToml(kModes[3].toml, "test settings").record, false, &o);
  o.startDelayMs = 0;
  o.log = nullptr;
  std::promise<std::string> ready;
  bool told = false;
  o.onReady = [&](const std::string& name) {
    told = true;
    ready.set_value(name);
  };
  int stop = eventfd(0, EFD_CLOEXEC);
  o.stopFd = stop;
  sim::MachineReport report;
  std::thread machine([&] {
    report = sim::RunMachine(o);
    if (!told) ready.set_value("");
  });
  std::string port = ready.get_future().get();
  int fd = port.empty() ? -1 : open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    uint64_t one = 1;
    EXPECT_EQ(write(stop, &one, sizeof one), ssize_t(sizeof one));
    machine.join();
    close(stop);
    FAIL() << "no line: " << report.setupError;
  }

  std::string opening = ReadRows(fd, 8);  // SOH READY ETB check
  EXPECT_EQ(opening.substr(0, 6), "\x01READY");
  EXPECT_EQ(write(fd, "\x06", 1), 1);
  EXPECT_EQ(ReadRows(fd, 1), "\x11");
  EXPECT_EQ(ReadRows(fd, 1), "\x11");  // the first was taken and no frame came: again

  std::string frame = "\x02%\r\n\x17";
  char check = 0;
  for (char c : frame) check = char(check ^ c);
  frame += check;
  EXPECT_EQ(write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
  EXPECT_EQ(ReadRows(fd, 1), "\x06");
  EXPECT_EQ(write(fd, "\x04", 1), 1);  // EOT
  close(fd);
  machine.join();
  close(stop);
  EXPECT_EQ(report.lines, std::vector<std::string>{"%"});
  EXPECT_TRUE(report.completed);
  EXPECT_EQ(report.naksSent, 0u);
}

TEST(SimCodes, ParityAndDecoding) {
  using sim::CodeSet;
  struct Case {
    CodeSet set;
    uint8_t row;
    bool eightBits;
    int ch;
    bool parityOk;
  } cases[] = {
      {CodeSet::Iso, 0x41, true, 'A', true},
      {CodeSet::Iso, 0xC1, true, -1, false},  // A with its parity bit wrong
      {CodeSet::Iso, 0x8D, true, '\r', true},
      {CodeSet::Iso, 0x0D, false, '\r', true},  // 7 data bits: the UART had the parity
      {CodeSet::Eia, 0x75, true, 'E', true},
      {CodeSet::Eia, 0x80, true, '\n', true},  // end of block
      {CodeSet::Eia, 0x24, true, -1, false},   // '$' sent as its own byte
      {CodeSet::Eia, 0x00, true, 0, true},     // blank tape
      {CodeSet::None, 0xC1, true, 'A', true},
  };
  for (const Case& c : cases) {
    sim::Decoded d = sim::Decode(c.set, c.row, c.eightBits);
    EXPECT_EQ(d.ch, c.ch) << std::hex << int(c.row);
    EXPECT_EQ(d.parityOk, c.parityOk) << std::hex << int(c.row);
  }
  EXPECT_EQ(sim::Encode(CodeSet::Iso, 'a'), 0x41);
  EXPECT_EQ(sim::Encode(CodeSet::Eia, '_'), -1);
}

}  // namespace
}  // namespace simtest
