// The block protocol on its own: the frames the control builds, and the
// control reading frames, answering each at once with ACK or NAK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/block.h"

namespace simtest {
namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, DC1 = 0x11, NAK = 0x15,
                  ETB = 0x17;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A plain-code frame with its check computed here, then changed by checkFlip.
std::vector<uint8_t> PlainFrame(const std::string& body, uint8_t checkFlip = 0) {
  std::vector<uint8_t> rows = {STX};
  uint8_t check = STX;
  for (char c : body) {
    rows.push_back(uint8_t(c));
    check ^= uint8_t(c);
  }
  rows.push_back(ETB);
  check ^= ETB;
  rows.push_back(uint8_t(check ^ checkFlip));
  return rows;
}

struct Rig {
  explicit Rig(const sim::MachineOptions& options)
      : o(options), tell(o, r), out(o, r, tell), reader(o, r, tell) {}
  // Feeds rows; the steps that were not None, in order.
  std::vector<sim::BlockReader::Step> Feed(const std::vector<uint8_t>& rows, bool opening = false) {
    std::vector<sim::BlockReader::Step> steps;
    for (uint8_t row : rows) {
      sim::BlockReader::Step s = reader.Row(row, opening, out);
      if (s != sim::BlockReader::Step::None) steps.push_back(s);
    }
    return steps;
  }

  sim::MachineOptions o;
  sim::MachineReport r;
  sim::Reporter tell;
  sim::LineOut out;
  sim::BlockReader reader;
};

sim::MachineOptions Plain() {
  sim::MachineOptions o;
  o.code = sim::CodeSet::None;
  o.log = nullptr;
  return o;
}

using Step = sim::BlockReader::Step;

TEST(BlockReader, GoodCheckIsAnsweredAckAndBadCheckNak) {
  struct Case {
    const char* name;
    std::vector<uint8_t> rows;
    uint8_t answer;
    std::string body;  // of the frame taken
  } cases[] = {
      {"good frame", PlainFrame("N10 G01\r\n"), ACK, "N10 G01\r\n"},
      {"check with one bit wrong", PlainFrame("N10 G01\r\n", 0x01), NAK, ""},
      {"check wrong only in its 8th bit", PlainFrame("N10 G01\r\n", 0x80), ACK, "N10 G01\r\n"},
      {"a body row changed on the way",
       [] {
         std::vector<uint8_t> f = PlainFrame("N10 G01\r\n");
         f[3] ^= 0x04;
         return f;
       }(),
       NAK, ""},
      {"feed and stray rows before the frame",
       [] {
         std::vector<uint8_t> f = {0, 0, 'X'};
         std::vector<uint8_t> frame = PlainFrame("%\r\n");
         f.insert(f.end(), frame.begin(), frame.end());
         return f;
       }(),
       ACK, "%\r\n"},
      {"a second STX starts the frame again",
       [] {
         std::vector<uint8_t> f = {STX, 'N', '1'};
         std::vector<uint8_t> frame = PlainFrame("N20\r\n");
         f.insert(f.end(), frame.begin(), frame.end());
         return f;
       }(),
       ACK, "N20\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Plain());
    std::vector<Step> steps = rig.Feed(c.rows);
    EXPECT_EQ(steps, std::vector<Step>{c.answer == ACK ? Step::Frame : Step::Refused});
    EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{c.answer});
    EXPECT_EQ(rig.r.framesReceived, 1u);
    EXPECT_EQ(rig.r.naksSent, c.answer == NAK ? 1u : 0u);
    if (c.answer == ACK) {
      EXPECT_EQ(rig.reader.frame(), Bytes(c.body));
    }
  }
}

// A frame the control builds is one it takes. (In EIA the digit 2 has the
// byte of STX, which starts a frame again, so EIA is left out.)
TEST(BlockReader, TakesTheFramesTheControlBuilds) {
  for (sim::CodeSet code : {sim::CodeSet::Iso, sim::CodeSet::None}) {
    SCOPED_TRACE(sim::CodeName(code));
    sim::MachineOptions o = Plain();
    o.code = code;
    Rig rig(o);
    std::vector<uint8_t> body;
    for (char c : std::string("N10 G01 X-2.5")) body.push_back(uint8_t(sim::Encode(code, uint8_t(c))));
    body.push_back(sim::EndOfBlockRow(code));
    EXPECT_EQ(rig.Feed(sim::FrameRows(code, STX, body)), std::vector<Step>{Step::Frame});
    EXPECT_EQ(rig.reader.frame(), body);
    EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{sim::ControlRow(code, ACK)});
  }
}

TEST(BlockReader, RefusalFaultNaksEveryNthGoodFrame) {
  sim::MachineOptions o = Plain();
  o.nakEvery = 2;
  Rig rig(o);
  for (int i = 0; i < 4; ++i) rig.Feed(PlainFrame("N10\r\n"));
  EXPECT_EQ(rig.out.Take(), (std::vector<uint8_t>{ACK, NAK, ACK, NAK}));
  EXPECT_EQ(rig.r.naksSent, 2u);
}

TEST(BlockReader, EtxOrEotEndsTheProgram) {
  for (uint8_t end : {ETX, EOT}) {
    Rig rig(Plain());
    EXPECT_EQ(rig.Feed({end}), std::vector<Step>{Step::End});
    EXPECT_TRUE(rig.r.completed);
    EXPECT_TRUE(rig.out.Take().empty());
  }
}

// While the control's opening frame waits, only ACK and NAK count; its XON
// follows the ACK at once.
TEST(BlockReader, OpeningFrameWaitsForItsAnswer) {
  Rig rig(Plain());
  std::vector<uint8_t> frame = PlainFrame("%\r\n");
  EXPECT_TRUE(rig.Feed(frame, true).empty());
  EXPECT_EQ(rig.Feed({NAK}, true), std::vector<Step>{Step::OpeningRefused});
  EXPECT_EQ(rig.Feed({ACK}, true), std::vector<Step>{Step::OpeningTaken});
  EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{DC1});
  EXPECT_EQ(rig.r.framesReceived, 0u);
}

TEST(BlockFrames, OpeningFrameIsSohReadyEtbAndItsCheck) {
  std::vector<uint8_t> rows = sim::FrameRows(sim::CodeSet::None, SOH, sim::OpeningBody(sim::CodeSet::None));
  uint8_t check = SOH ^ 'R' ^ 'E' ^ 'A' ^ 'D' ^ 'Y' ^ ETB;
  EXPECT_EQ(rows, (std::vector<uint8_t>{SOH, 'R', 'E', 'A', 'D', 'Y', ETB, check}));
}

}  // namespace
}  // namespace simtest
