// The machine's paced output on its own, on a fake clock: the pacing and the
// hold, what a send punches in each mode, the faults, and a block-mode send
// answered row by row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/block.h"
#include "sim/punch.h"

namespace simtest {
namespace {

using namespace std::string_literals;

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, DC1 = 0x11, DC3 = 0x13, NAK = 0x15;

// A machine that punches plain bytes at 9600 baud 8N1.
sim::MachineOptions Sending(int mode) {
  sim::MachineOptions o;
  o.code = sim::CodeSet::None;
  o.line = {9600, 8, 'N', 1};
  o.mode = mode;
  o.send = true;
  o.log = nullptr;
  return o;
}

const int64_t kRowNs = Sending(sim::MODE_PLAIN).line.CharNs(9600);

struct Rig {
  Rig(const sim::MachineOptions& options, std::vector<std::string> program)
      : o(options), tell(o, r), out(o, r, tell), punch(o, r, tell, std::move(program)) {}
  // Releases at tNs; the rows that went out.
  std::vector<uint8_t> At(int64_t tNs) {
    punch.Release(tNs, out);
    return out.Take();
  }
  // Everything, each row at its deadline.
  std::vector<uint8_t> Drain() {
    std::vector<uint8_t> all;
    for (int64_t t = punch.NextDeadlineNs(); t >= 0; t = punch.NextDeadlineNs()) {
      std::vector<uint8_t> rows = At(t);
      all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
  }

  sim::MachineOptions o;
  sim::MachineReport r;
  sim::Reporter tell;
  sim::LineOut out;
  sim::Punch punch;
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One row per character time on an absolute schedule: a release a little
// late keeps the schedule, one later than a whole row starts it again from
// then, so rows never go out in a burst.
TEST(Punch, RowsGoOutOneCharacterTimeApart) {
  Rig rig(Sending(sim::MODE_PLAIN), {"G1 X2 Y3"});
  rig.punch.Start(0);
  struct Step {
    int64_t tNs;
    size_t rows;
    int64_t nextNs;
  } steps[] = {
      {0, 1, kRowNs},
      {kRowNs - 1, 0, kRowNs},
      {kRowNs + kRowNs / 2, 1, 2 * kRowNs},  // late by half a row: on schedule
      {5 * kRowNs, 1, 6 * kRowNs},           // late by three rows: one row, then from now
      {6 * kRowNs, 1, 7 * kRowNs},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tNs);
    EXPECT_EQ(rig.At(s.tNs).size(), s.rows);
    EXPECT_EQ(rig.punch.NextDeadlineNs(), s.nextNs);
  }
}

TEST(Punch, XoffHoldsAndXonGoesOnWithoutABurst) {
  Rig rig(Sending(sim::MODE_PLAIN), {"G1 X2 Y3"});
  rig.punch.Start(0);
  EXPECT_EQ(rig.At(0), Bytes("G"));
  rig.punch.OnRow(DC3);
  EXPECT_TRUE(rig.At(10 * kRowNs).empty());
  EXPECT_EQ(rig.punch.NextDeadlineNs(), -1);
  rig.punch.OnRow(DC1);
  EXPECT_EQ(rig.At(20 * kRowNs), Bytes("1"));
  EXPECT_EQ(rig.punch.NextDeadlineNs(), 21 * kRowNs);
}

TEST(Punch, WhatASendPunchesInEachMode) {
  struct Case {
    const char* name;
    int mode;
    int feed;
    std::vector<std::string> program;
    std::string rows;
  } cases[] = {
      {"plain: a % line is added", sim::MODE_PLAIN, 0, {"G1"}, "G1\r\n%\r\n"},
      {"plain: the program's own % is kept",
       sim::MODE_PLAIN,
       0,
       {"%", "G1", "%", ""},
       "%\r\nG1\r\n%\r\n\r\n"},
      {"plain: leader and trailer", sim::MODE_PLAIN, 1, {"%"}, "\0%\r\n\0"s},
      {"reader: DC2, leader, program, trailer, DC4",
       sim::MODE_READER,
       2,
       {"G1"},
       "\x12\0\0G1\r\n%\r\n\0\0\x14"s},
      {"punch: the same", sim::MODE_PUNCH, 2, {"G1"}, "\x12\0\0G1\r\n%\r\n\0\0\x14"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MachineOptions o = Sending(c.mode);
    o.feedCount = c.feed;
    Rig rig(o, c.program);
    rig.punch.Start(0);
    EXPECT_EQ(rig.Drain(), std::vector<uint8_t>(c.rows.begin(), c.rows.end()));
    EXPECT_TRUE(rig.r.completed);
    EXPECT_EQ(rig.r.linesSent, rig.punch.programLines());
  }
}

TEST(Punch, FaultsFlipTheNthCodesParityOrStopAfterNLines) {
  sim::MachineOptions o = Sending(sim::MODE_PLAIN);
  o.code = sim::CodeSet::Iso;
  o.corruptParity = 2;
  Rig flipped(o, {"GA"});
  flipped.punch.Start(0);
  std::vector<uint8_t> rows = flipped.Drain();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], 0x47);         // G with its even parity
  EXPECT_EQ(rows[1], 0x41 ^ 0x80);  // A with channel 8 wrong

  o = Sending(sim::MODE_PLAIN);
  o.stopAnsweringAfter = 1;
  Rig stopped(o, {"G1", "G2"});
  stopped.punch.Start(0);
  EXPECT_EQ(stopped.Drain(), Bytes("G1\r\n"));
  EXPECT_EQ(stopped.r.linesSent, 1u);
  EXPECT_FALSE(stopped.r.completed);
}

// A block-mode send: the opening frame, then one frame per line, each sent
// again after NAK; an answer before the frame's check has gone out is no
// answer to it. EOT after the last.
TEST(Punch, BlockSendRepeatsRefusedFramesAndEndsWithEot) {
  Rig rig(Sending(sim::MODE_BLOCK), {"G1", "G2"});
  auto frame = [](uint8_t start, const std::string& body) {
    return sim::FrameRows(sim::CodeSet::None, start, std::vector<uint8_t>(body.begin(), body.end()));
  };
  rig.punch.Start(0);
  EXPECT_EQ(rig.Drain(), frame(SOH, "READY"));
  rig.punch.OnRow(NAK);
  EXPECT_EQ(rig.Drain(), frame(SOH, "READY"));
  rig.punch.OnRow(ACK);
  rig.punch.OnRow(ACK);  // before the first frame has gone: passed over
  EXPECT_EQ(rig.Drain(), frame(STX, "G1\r\n"));
  rig.punch.OnRow(NAK);
  EXPECT_EQ(rig.Drain(), frame(STX, "G1\r\n"));
  rig.punch.OnRow(ACK);
  EXPECT_EQ(rig.Drain(), frame(STX, "G2\r\n"));
  EXPECT_FALSE(rig.r.completed);
  rig.punch.OnRow(ACK);
  EXPECT_EQ(rig.Drain(), std::vector<uint8_t>{EOT});
  EXPECT_TRUE(rig.r.completed);
  EXPECT_EQ(rig.r.linesSent, 2u);
  EXPECT_EQ(rig.r.naksReceived, 1u);
}

TEST(ProgramLines, LineEndsAndCtrlZ) {
  EXPECT_EQ(sim::ProgramLines("A\r\nB\nC\rD"), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(sim::ProgramLines("A\r\n\r\nB\x1A"
                              "C\r\n"),
            (std::vector<std::string>{"A", "", "B"}));
}

}  // namespace
}  // namespace simtest
