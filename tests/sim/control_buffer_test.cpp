// The control's buffer on its own, on a fake clock: XOFF at the high mark and
// XON at the low one, the characters that arrive after an XOFF against the
// tolerance, late reads, and the faults that change what goes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/control_buffer.h"

namespace simtest {
namespace {

// ISO DC3 and DC1 as they go out: DC3 takes its even parity bit, DC1 has none.
constexpr uint8_t kXoff = 0x93, kXon = 0x11;

// 38400 baud 8N1 on the line; the buffer empties at 1200 baud.
sim::MachineOptions SmallBuffer() {
  sim::MachineOptions o;
  o.code = sim::CodeSet::Iso;
  o.line = {38400, 8, 'N', 1};
  o.machineBaud = 1200;
  o.bufferBytes = 16;
  o.highMark = 12;
  o.lowMark = 4;
  o.xoffTolerance = 3;
  o.log = nullptr;
  return o;
}

const int64_t kLineCharNs = SmallBuffer().line.CharNs(38400);
const int64_t kDrainCharNs = SmallBuffer().line.CharNs(1200);

struct Rig {
  explicit Rig(const sim::MachineOptions& options)
      : o(options), tell(o, r), out(o, r, tell), buffer(o, r, tell) {}

  // A batch of n characters read at tNs.
  void Read(size_t n, int64_t tNs) {
    buffer.Batch(n, tNs);
    for (size_t i = 0; i < n; ++i) buffer.In(tNs, out);
  }
  bool HasAlarm(const std::string& kind) const {
    return std::any_of(r.alarms.begin(), r.alarms.end(),
                       [&](const std::string& a) { return a.rfind(kind + ":", 0) == 0; });
  }

  sim::MachineOptions o;
  sim::MachineReport r;
  sim::Reporter tell;
  sim::LineOut out;
  sim::ControlBuffer buffer;
};

TEST(ControlBuffer, XoffAtTheHighMarkAndXonOnceDrainedToTheLowMark) {
  Rig rig(SmallBuffer());
  for (int i = 0; i < 11; ++i) rig.Read(1, i * kLineCharNs);
  EXPECT_TRUE(rig.out.Take().empty());
  EXPECT_EQ(rig.buffer.NextDeadlineNs(), -1);

  rig.Read(1, 11 * kLineCharNs);
  EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{kXoff});
  EXPECT_EQ(rig.buffer.level(), 12u);
  // Until the loop's next pass tells when the XOFF went out, it is due at once.
  EXPECT_LE(rig.buffer.NextDeadlineNs(), 11 * kLineCharNs);

  // The buffer started to empty with its first character, at 0.
  const int64_t xonAt = 8 * kDrainCharNs;
  rig.buffer.Due(12 * kLineCharNs, rig.out);
  EXPECT_EQ(rig.buffer.NextDeadlineNs(), xonAt);
  rig.buffer.Due(xonAt - 1, rig.out);
  EXPECT_TRUE(rig.out.Take().empty());
  EXPECT_TRUE(rig.buffer.xoff());

  rig.buffer.Due(xonAt, rig.out);
  EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{kXon});
  EXPECT_EQ(rig.buffer.level(), 4u);
  EXPECT_FALSE(rig.buffer.xoff());
  EXPECT_EQ(rig.buffer.NextDeadlineNs(), -1);
  EXPECT_EQ(rig.r.xoffsSent, 1u);
  EXPECT_EQ(rig.r.xonsSent, 1u);
  EXPECT_EQ(rig.r.lateReads, 0u);
}

// The XOFF is set off by a batch read at 0; the loop's next pass, heldUpNs
// later, is when it went out; then batches come one character time apart.
TEST(ControlBuffer, CharactersAfterXoffCountAgainstTheTolerance) {
  struct Case {
    const char* name;
    size_t xoffBatch;  // rows in the batch that sets off the XOFF
    int64_t heldUpNs;
    std::vector<size_t> batches;  // the batches that follow
    uint32_t mostAfterXoff;
    bool xoffAlarm, overflowAlarm;
  } cases[] = {
      // The line carried one row from the read until the XOFF was written.
      {"within the tolerance", 12, 1, {4}, 3, false, false},
      {"one past the tolerance", 12, 1, {5}, 4, true, false},
      {"counted across batches", 12, 1, {2, 3}, 4, true, false},
      {"the rest of the batch that set off the XOFF counts not", 16, 1, {4}, 3, false, false},
      {"rows carried while the machine was held up before writing its XOFF",
       12,
       5 * kLineCharNs,
       {8},
       3,
       false,
       false},
      {"a sender that goes on runs the buffer over", 12, 1, {8}, 7, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(SmallBuffer());
    rig.Read(c.xoffBatch, 0);
    ASSERT_TRUE(rig.buffer.xoff());
    rig.buffer.Due(c.heldUpNs, rig.out);
    int64_t t = c.heldUpNs;
    for (size_t n : c.batches) rig.Read(n, t += kLineCharNs);
    EXPECT_EQ(rig.r.mostAfterXoff, c.mostAfterXoff);
    EXPECT_EQ(rig.HasAlarm("xoff"), c.xoffAlarm);
    EXPECT_EQ(rig.HasAlarm("overflow"), c.overflowAlarm);
    EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{kXoff});
  }
}

TEST(ControlBuffer, ReadThatFindsMoreThanTheToleranceWaitingIsLate) {
  Rig rig(SmallBuffer());
  rig.Read(4, 0);  // the tolerance and the row that set off the XOFF
  EXPECT_EQ(rig.r.lateReads, 0u);
  rig.Read(5, kLineCharNs);
  EXPECT_EQ(rig.r.lateReads, 1u);
}

TEST(ControlBuffer, LostXonLetsTheBufferFillToTheNextXoff) {
  sim::MachineOptions o = SmallBuffer();
  o.dropXon = 1;
  Rig rig(o);
  rig.Read(12, 0);
  rig.buffer.Due(8 * kDrainCharNs, rig.out);
  EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{kXoff});  // and no XON
  EXPECT_EQ(rig.r.xonsDropped, 1u);
  EXPECT_FALSE(rig.buffer.xoff());

  rig.Read(8, 8 * kDrainCharNs);
  EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{kXoff});
  rig.buffer.Due(16 * kDrainCharNs, rig.out);
  EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{kXon});
  EXPECT_EQ(rig.r.xonsSent, 1u);
}

// The silenced control's one answer is its first XOFF: its XON and every XOFF
// after it stay off the line, and the sender runs the buffer over.
TEST(ControlBuffer, SilencedControlSendsNoMoreXoffAndRunsOver) {
  sim::MachineOptions o = SmallBuffer();
  o.stopAnsweringAfter = 1;
  Rig rig(o);
  rig.Read(12, 0);
  rig.buffer.Due(8 * kDrainCharNs, rig.out);
  EXPECT_FALSE(rig.buffer.xoff());
  rig.Read(13, 8 * kDrainCharNs);
  EXPECT_EQ(rig.out.Take(), std::vector<uint8_t>{kXoff});
  EXPECT_EQ(rig.r.xoffsSent, 1u);
  EXPECT_TRUE(rig.HasAlarm("overflow"));
}

}  // namespace
}  // namespace simtest
