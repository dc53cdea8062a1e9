// The control storing a program from the rows it reads, on its own: line
// ends, what is no part of a program, the punch's DC2 and DC4 and its label,
// and parity errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/reader.h"

namespace simtest {
namespace {

using namespace std::string_literals;

std::string Eia(const std::string& text) {
  std::string rows;
  for (char c : text) rows += char(sim::Encode(sim::CodeSet::Eia, uint8_t(c)));
  return rows;
}

TEST(ProgramReader, StoresLinesByTheRulesOfEachMode) {
  // A dot-punched header: text, a shorter blank run inside it, then the feed run.
  const std::string header =
      "\x12"
      "HDR"s +
      std::string(44, '\0') + "I" + std::string(45, '\0');
  struct Case {
    const char* name;
    int mode;
    sim::CodeSet code;
    std::string rows;
    std::vector<std::string> lines;
    bool completed;
    uint32_t parityErrors;
  } cases[] = {
      {"CR LF ends one line", sim::MODE_PLAIN, sim::CodeSet::None, "G1\r\nG2\r\n", {"G1", "G2"}, false, 0},
      {"a lone LF or CR ends one",
       sim::MODE_PLAIN,
       sim::CodeSet::None,
       "G1\nG2\rG3",
       {"G1", "G2", "G3"},
       false,
       0},
      {"EIA end-of-block rows in a row end one line",
       sim::MODE_PLAIN,
       sim::CodeSet::Eia,
       Eia("G1") + "\x80\x80" + Eia("N2") + "\x80",
       {"G1", "N2"},
       false,
       0},
      {"feed, rubout, control characters and DC codes are no part of it",
       sim::MODE_READER,
       sim::CodeSet::None,
       "\0G\x7f"
       "1\x05\x11\x13\r\n"s,
       {"G1"},
       false,
       0},
      {"a row with its parity wrong is an alarm, not a character",
       sim::MODE_PLAIN,
       sim::CodeSet::Iso,
       "\x47\xC1\xB1\x8D\x0A",
       {"G1"},
       false,
       1},
      {"punch: nothing before DC2, the label up to the first %",
       sim::MODE_PUNCH,
       sim::CodeSet::None,
       "XX\x12LABEL\0\0%\r\nG1\r\n\x14"s,
       {"%", "G1"},
       true,
       0},
      {"punch: without a %, the label ends with the feed run after the header",
       sim::MODE_PUNCH,
       sim::CodeSet::None,
       header + "G1\r\nG2\x14\0\0"s,
       {"G1", "G2"},
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MachineOptions o;
    o.mode = c.mode;
    o.code = c.code;
    o.log = nullptr;
    sim::MachineReport r;
    sim::Reporter tell(o, r);
    sim::ProgramReader reader(o, r, tell, nullptr);
    for (char row : c.rows) reader.OnRow(uint8_t(row));
    reader.Finish();
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.completed, c.completed);
    EXPECT_EQ(r.parityErrors, c.parityErrors);
  }
}

TEST(ProgramReader, OnlyProgramAndLabelRowsGoIntoTheBuffer) {
  sim::MachineOptions o;
  o.mode = sim::MODE_PUNCH;
  o.code = sim::CodeSet::None;
  o.log = nullptr;
  sim::MachineReport r;
  sim::Reporter tell(o, r);
  sim::ProgramReader reader(o, r, tell, nullptr);
  EXPECT_FALSE(reader.Counts('X'));   // the punch is off
  EXPECT_FALSE(reader.Counts(0x12));  // DC2
  reader.OnRow(0x12);
  EXPECT_TRUE(reader.Counts(0x14));  // in the label, DC4 is punched text
  reader.OnRow('%');
  EXPECT_TRUE(reader.Counts('G'));
  EXPECT_FALSE(reader.Counts(0x14));
}

}  // namespace
}  // namespace simtest
