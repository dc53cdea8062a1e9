// The whole control without a line, driven as the loop drives it: passes at
// fake times, rows in, rows out, and the deadlines it names. The start after
// the other side opens the line, DC1 again when nothing comes, a punch-mode
// send that waits for DC1, a block-mode reading against a scripted other
// side, and the pass that must follow an XOFF at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/block.h"
#include "sim/control.h"

namespace simtest {
namespace {

constexpr int64_t kMs = 1000000;
constexpr uint8_t STX = 0x02, EOT = 0x04, ACK = 0x06, DC1 = 0x11, DC2 = 0x12;

sim::MachineOptions Plain(int mode, bool send) {
  sim::MachineOptions o;
  o.code = sim::CodeSet::None;
  o.line = {38400, 8, 'N', 1};
  o.mode = mode;
  o.send = send;
  o.startDelayMs = 100;
  o.log = nullptr;
  return o;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Rig {
  Rig(const sim::MachineOptions& options, std::vector<std::string> program = {})
      : o(options), control(o, r, std::move(program), nullptr) {}
  // One pass of the loop at tNs; the rows it gives back.
  std::vector<uint8_t> Pass(int64_t tNs, const std::vector<uint8_t>& rows = {}) {
    control.Rows(rows, tNs);
    control.Due(tNs);
    return control.TakeOut();
  }
  // Passes at each deadline until n rows have come out or none is named.
  std::vector<uint8_t> RunFor(size_t n, int64_t* tNs) {
    std::vector<uint8_t> all;
    while (all.size() < n) {
      int64_t next = control.NextDeadlineNs(*tNs);
      if (next < 0) break;
      *tNs = next;
      std::vector<uint8_t> rows = Pass(next);
      all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
  }

  sim::MachineOptions o;
  sim::MachineReport r;
  sim::Control control;
};

TEST(Control, ReaderAsksWithDc1AndAgainUntilDataComes) {
  Rig rig(Plain(sim::MODE_READER, false));
  EXPECT_EQ(rig.control.NextDeadlineNs(0), -1);  // the line is not open yet
  rig.control.PeerOpened(0);
  EXPECT_EQ(rig.control.NextDeadlineNs(0), 100 * kMs);
  EXPECT_TRUE(rig.Pass(99 * kMs).empty());
  EXPECT_EQ(rig.Pass(100 * kMs), std::vector<uint8_t>{DC1});
  EXPECT_EQ(rig.control.NextDeadlineNs(100 * kMs), 2100 * kMs);
  EXPECT_EQ(rig.Pass(2100 * kMs), std::vector<uint8_t>{DC1});

  EXPECT_TRUE(rig.Pass(2500 * kMs, Bytes("G1\r\n")).empty());
  EXPECT_TRUE(rig.Pass(4100 * kMs).empty());
  EXPECT_EQ(rig.control.NextDeadlineNs(4100 * kMs), -1);
  rig.control.Finish();
  EXPECT_EQ(rig.r.lines, std::vector<std::string>{"G1"});
  EXPECT_TRUE(rig.r.completed);
}

// A service's listening receive opens the line and closes it again before its
// send: a reader that stays waits for the next open, asks again with DC1 and
// reads the program; once a program came, a close ends the run.
TEST(Control, ReaderThatStaysWaitsForTheNextOpenUntilAProgramCame) {
  sim::MachineOptions o = Plain(sim::MODE_READER, false);
  o.stay = true;
  Rig rig(o);
  rig.control.PeerOpened(0);
  EXPECT_EQ(rig.Pass(100 * kMs), std::vector<uint8_t>{DC1});
  EXPECT_TRUE(rig.control.PeerClosed());
  EXPECT_FALSE(rig.r.peerOpened);
  EXPECT_EQ(rig.control.NextDeadlineNs(200 * kMs), -1);  // no DC1 to a closed line
  rig.control.PeerOpened(5000 * kMs);
  EXPECT_EQ(rig.Pass(5100 * kMs), std::vector<uint8_t>{DC1});
  EXPECT_TRUE(rig.Pass(5200 * kMs, Bytes("G1\r\n")).empty());
  EXPECT_FALSE(rig.control.PeerClosed());
  rig.control.Finish();
  EXPECT_EQ(rig.r.lines, std::vector<std::string>{"G1"});

  Rig once(Plain(sim::MODE_READER, false));  // without stay, the first close ends it
  once.control.PeerOpened(0);
  EXPECT_FALSE(once.control.PeerClosed());
}

TEST(Control, PunchModeSendStartsOnTheOtherSidesDc1) {
  sim::MachineOptions o = Plain(sim::MODE_PUNCH, true);
  o.startDelayMs = 0;
  Rig rig(o, {"G1"});
  rig.control.PeerOpened(0);
  EXPECT_TRUE(rig.Pass(0).empty());
  EXPECT_EQ(rig.control.NextDeadlineNs(0), -1);  // no timer: only DC1 starts it
  EXPECT_TRUE(rig.Pass(5000 * kMs).empty());
  EXPECT_EQ(rig.Pass(5001 * kMs, {DC1}), std::vector<uint8_t>{DC2});
  int64_t t = 5001 * kMs;
  EXPECT_EQ(rig.RunFor(100, &t), Bytes("G1\r\n%\r\n\x14"));
  EXPECT_TRUE(rig.r.completed);
}

// The program may take the XON after its ACK of the opening frame while it
// still looks at the line, and then wait: the control says XON again until a
// frame comes.
TEST(Control, BlockModeReadingAgainstAScriptedOtherSide) {
  sim::MachineOptions o = Plain(sim::MODE_BLOCK, false);
  o.startDelayMs = 0;
  Rig rig(o);
  rig.control.PeerOpened(0);
  int64_t t = 0;
  std::vector<uint8_t> opening = sim::FrameRows(o.code, 0x01, sim::OpeningBody(o.code));
  EXPECT_EQ(rig.RunFor(opening.size(), &t), opening);

  EXPECT_EQ(rig.Pass(t += kMs, {ACK}), std::vector<uint8_t>{DC1});
  EXPECT_EQ(rig.control.NextDeadlineNs(t), t + 2000 * kMs);
  EXPECT_EQ(rig.Pass(t += 2000 * kMs), std::vector<uint8_t>{DC1});

  EXPECT_EQ(rig.Pass(t += kMs, sim::FrameRows(o.code, STX, Bytes("%\r\n"))), std::vector<uint8_t>{ACK});
  EXPECT_TRUE(rig.Pass(t += 2000 * kMs).empty());  // a frame came: no more XON
  EXPECT_TRUE(rig.Pass(t += kMs, {EOT}).empty());
  rig.control.Finish();
  EXPECT_EQ(rig.r.lines, std::vector<std::string>{"%"});
  EXPECT_TRUE(rig.r.completed);
  EXPECT_EQ(rig.r.naksSent, 0u);
}

// The buffer learns when its XOFF went out from the next pass, so the pass
// that wrote it names its next deadline at once.
TEST(Control, PassAfterAnXoffComesAtOnce) {
  sim::MachineOptions o = Plain(sim::MODE_PLAIN, false);
  o.startDelayMs = 0;
  o.bufferBytes = 16;
  o.machineBaud = 1200;
  Rig rig(o);
  rig.control.PeerOpened(0);
  rig.Pass(0);
  EXPECT_EQ(rig.Pass(kMs, Bytes("N10 G01 X1.5\r\n")), std::vector<uint8_t>{0x13});
  EXPECT_EQ(rig.control.NextDeadlineNs(kMs), kMs);
  rig.Pass(kMs + 1);
  EXPECT_GT(rig.control.NextDeadlineNs(kMs + 1), 50 * kMs);  // the XON, once drained
}

}  // namespace
}  // namespace simtest
