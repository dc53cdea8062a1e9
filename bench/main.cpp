// varnolix-bench: the five benchmarks of the transfer programs, each printing
// its figures as a Markdown table. A benchmark measures; it never judges: the
// goals are printed beside the figures, and the exit status says only whether
// the benchmark could run.
//
//   varnolix-bench --bin BUILD_DIR BENCHMARK [--seconds S] [--warmup S] [--full]
//                  [--load] [--xoff-tolerance N] ...   (see Usage)
//
// BENCHMARK is line-efficiency, stop-on-xoff, wait-cost, send-cost, memory or all.
// Every figure comes from the kernel (CPU time, peak resident size) or from
// the paced machine on the far side of the pseudo-terminal (characters per
// second, characters after XOFF), with the pacing floor, our programs and
// their peers measured one after another in the same run. The machine's own
// lateness is left out where it would be charged to the sender (machine.h),
// and with --load every row is measured again while a load keeps every
// processor busy (load.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/load.h"
#include "bench/procs.h"
#include "bench/rig.h"
#include "bench/stall_probe.h"

#ifndef BENCH_SOURCE_DIR
// Without a definition from the build, the sample program is looked for under the working
// directory.
#define BENCH_SOURCE_DIR "."
#endif

namespace bench {

namespace {

// 1,048,576 bytes.
constexpr size_t kOneMB = 1 << 20;
// How long StartSending waits for the first character, and WaitCost for each hold. It also counts
// once per program in RowBoundS.
constexpr double kStartTimeoutS = 20;
// The bound, 1200 s, for a memory receive and for a --full send.
constexpr double kReceiveBoundS = 1200;
// A memory receive whose sent count stays unchanged this long, with its data not all sent, is
// ended as stalled.
constexpr int64_t kStallNs = 15 * kNsPerS;
// A gap the stall probe counts, and a lateness of the machine for which a
// span of the line's time is left out of line efficiency.
constexpr int64_t kProbeStallNs = 500000;  // 0.5 ms
// The machine's pace when it sends a program for the memory benchmark: a line
// of 115200 baud, 8N1, as serial adapters run; twice the highest rate the
// settings can name, so that 10 MB take a quarter of an hour, not half an hour.
constexpr int64_t kReceiveCharsPerSecond = 11520;

// The command line's settings. Every benchmark receives the same Options.
struct Options {
  double seconds = -1;  // measuring window; -1: the benchmark's own default
  double warmup = 2;
  bool full = false;                   // memory: send the whole files
  std::string line;                    // only the lines whose name starts with this
  std::string program;                 // only this program (the other cells stay empty)
  bool realTime = false;               // run the measured programs under real-time scheduling (a diagnosis)
  int64_t receiveRate = 0;             // memory: the machine's characters/s when it sends; 0: the default
  std::vector<int> sizesMB = {1, 10};  // memory: the program sizes
  double probeSeconds = 2;             // the stall probe before the figures; 0: none
  bool load = false;                   // loaded rows beside the quiet ones
  int xoffTolerance = 0;               // told to varnolix and vx; 0: their default
};

// rfind at position 0 is a prefix test. The default empty o.line matches every line.
bool Chosen(const Options& o, const LineSetup& line) { return line.Name().rfind(o.line, 0) == 0; }
bool Chosen(const Options& o, Program p) { return o.program.empty() || o.program == ProgramName(p); }

// A --seconds of 0 or less falls back to the benchmark's own window.
double Window(const Options& o, double fallback) { return o.seconds > 0 ? o.seconds : fallback; }

// Takes the first three fields of /proc/loadavg. If the file cannot be read, the fields stay
// empty.
std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Polls every 20 ms. done is checked before the deadline, so a condition that becomes true by the
// last poll still returns true. A timeout of 1 s means about 50 polls.
bool WaitFor(const std::function<bool()>& done, double timeoutS) {
  const int64_t until = MonotonicNowNs() + int64_t(timeoutS * 1e9);
  while (!done()) {
    if (MonotonicNowNs() > until) return false;
    SleepMs(20);
  }
  return true;
}

// Sleeps until an absolute moment, so a wake-up by a signal does not lengthen the sleep.
void SleepSeconds(double s) { SleepUntilNs(MonotonicNowNs() + int64_t(s * 1e9)); }

// The NC program of the benchmarks: the sample mill program repeated, cut
// after the last whole line within size bytes.
bool MakeProgram(const std::string& path, size_t size) {
  // The sample is read whole in binary mode. A missing file leaves text empty, which is reported
  // below.
  std::ifstream in(std::string(BENCH_SOURCE_DIR) + "/tests/data/mill-adaptive-05555.nc", std::ios::binary);
  std::stringstream sample;
  sample << in.rdbuf();
  const std::string text = sample.str();
  if (text.empty()) {
    std::fprintf(stderr, "bench: cannot read the sample program under %s/tests/data\n", BENCH_SOURCE_DIR);
    return false;
  }
  std::string program;
  while (program.size() < size) program += text;
  // Cut after the last line that ends within size bytes.
  const size_t end = program.rfind('\n', size - 1);
  // Example: a 300-byte sample and a size of 1000 give four copies, 1200 bytes. rfind searches
  // back from index 999, and a newline at 899 leaves 900 bytes. With no newline in range, the
  // program is cut at exactly size bytes.
  program.resize(end == std::string::npos ? size : end + 1);
  std::ofstream out(path, std::ios::binary);
  out << program;
  // The stream state after the write is the result, so a failed open or write returns false.
  return bool(out);
}

// An unreadable path gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One moment of a rig: the monotonic time, the machine's received count, CPU ns and sleep counts
// of the main process and of the inner one.
struct Snapshot {
  int64_t at = 0;
  uint64_t received = 0;
  int64_t mainCpu = 0;
  int64_t innerCpu = 0;
  long long mainSleeps = 0;
  long long innerSleeps = 0;
};

// The inner figures stay 0 when the rig has no inner process, that is when Inner() is not above 0.
Snapshot Take(Rig& rig) {
  Snapshot s;
  s.at = MonotonicNowNs();
  s.received = rig.Machine().received.load();
  s.mainCpu = CpuNs(rig.Main());
  s.innerCpu = rig.Inner() > 0 ? CpuNs(rig.Inner()) : 0;
  s.mainSleeps = Sleeps(rig.Main());
  s.innerSleeps = rig.Inner() > 0 ? Sleeps(rig.Inner()) : 0;
  return s;
}

double Seconds(const Snapshot& a, const Snapshot& b) { return double(b.at - a.at) / 1e9; }
// CPU ns over the window, as a share of one core. For example, 5e7 ns over 10 s gives 0.005, 0.5%.
// A negative CPU reading on either side gives -1.
double Share(int64_t cpuA, int64_t cpuB, double seconds) {
  return cpuA < 0 || cpuB < 0 ? -1 : double(cpuB - cpuA) / 1e9 / seconds;
}

// -1 prints as n/a. 0.005 with one decimal prints as "0.5%".
std::string Percent(double share, int decimals = 1) {
  if (share < 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f%%", decimals, share * 100);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Set once by main from the options, then read by SendSetup, so every rig of every benchmark gets
// them.
bool realTimePrograms = false;
int xoffTolerance = 0;  // told to varnolix and vx when > 0

// For a send, data is the path of the program file. The machine's settings keep MachineConfig's
// defaults unless the caller changes them.
RigSetup SendSetup(Program program, const LineSetup& line, const std::string& data) {
  RigSetup setup;
  setup.realTime = realTimePrograms;
  setup.program = program;
  setup.line = line;
  setup.data = data;
  setup.xoffTolerance = xoffTolerance;
  return setup;
}

// Starts the rig and waits for the first character on the line; false (with
// the reason printed) when it never comes.
bool StartSending(Rig& rig, const Paths& paths, const RigSetup& setup, int index) {
  // The wait ends on the first character or on the main program's exit. The second check of
  // received separates a program that exited before sending from one that sent.
  if (!rig.Start(paths, setup, index)) return false;
  if (WaitFor([&] { return rig.Machine().received.load() > 0 || rig.MainExited(); }, kStartTimeoutS) &&
      rig.Machine().received.load() > 0) {
    return true;
  }
  std::fprintf(stderr, "bench: %s on %s sent nothing; see %s/programs.log\n", ProgramName(setup.program),
               setup.line.Name().c_str(), paths.workDir.c_str());
  return false;
}

// Flushed so that each heading and row appears as soon as it is printed, through long runs.
void PrintHeading(const char* title, const std::string& how) {
  std::printf("\n### %s\n\n%s\n\n", title, how.c_str());
  std::fflush(stdout);
}

// Cells become one Markdown row: {"a", "b"} prints "| a | b |".
void PrintRow(const std::vector<std::string>& cells) {
  std::string row = "|";
  for (const std::string& c : cells) row += " " + c + " |";
  std::printf("%s\n", row.c_str());
  std::fflush(stdout);
}

// The "---" row under the header makes the first row a Markdown table header.
void PrintHeader(const std::vector<std::string>& cells) {
  PrintRow(cells);
  std::vector<std::string> rule(cells.size(), "---");
  PrintRow(rule);
}

// How well the machine kept the line's time in the runs of one table.
struct MachineNote {
  // Stays true only while every rig's machine got SCHED_FIFO.
  bool allRealTime = true;
  uint64_t lateSlots = 0;
  uint64_t characters = 0;
} machineNote;

// Adds one rig's figures to the table's note. The note is read only after the rig's run.
void NoteMachine(const Rig& rig) {
  machineNote.allRealTime = machineNote.allRealTime && rig.Machine().realTime.load() != 0;
  machineNote.lateSlots += rig.Machine().lateSlots.load();
  machineNote.characters += rig.Machine().received.load();
}

void PrintMachineNote() {
  std::printf(
      "\nThe machine ran %s real-time scheduling and took %llu character slots late (in %llu characters).\n",
      machineNote.allRealTime ? "under" : "WITHOUT", (unsigned long long)machineNote.lateSlots,
      (unsigned long long)machineNote.characters);
  // Reset, so the next table's note counts its own runs only.
  machineNote = MachineNote{};
  std::fflush(stdout);
}

// The quiet rows, then with --load the loaded ones beside them.
std::vector<bool> Loads(const Options& o) {
  if (o.load) return {false, true};
  return {false};
}

const char* LoadName(bool loaded) { return loaded ? "loaded" : "quiet"; }

// What the tables say about the load and the XOFF tolerance of their run.
std::string RunNote(const Options& o) {
  // Each part begins with a space because the note is appended to a heading sentence.
  std::string note;
  if (o.load) note += " Loaded rows: " + Load::Describe() + ", started before the row and ended after it.";
  if (o.xoffTolerance > 0) {
    note += " XOFF tolerance " + std::to_string(o.xoffTolerance) +
            " told to varnolix (VARNOLIX_COM1_XOFF_TOLERANCE) and vx (--set xoff_tolerance=" +
            std::to_string(o.xoffTolerance) + ").";
  }
  return note;
}

// Keeps the processors busy for one row when loaded is set.
class RowLoad {
 public:
  // The load's messages go to programs.log, opened for append. The driver's own fd is closed once
  // Start has returned, and -1 is passed on when the open fails. The destructor of load_ stops the
  // load when the RowLoad goes out of scope.
  RowLoad(bool loaded, double boundS, const Paths& paths) {
    if (!loaded) return;
    const int log =
        open((paths.workDir + "/programs.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    load_.Start(boundS, log);
    if (log >= 0) close(log);
  }

 private:
  Load load_;
};

// The bound of one row's load: every program's start, warm-up and window, and some.
double RowBoundS(const Options& o, double window, int programs) {
  // Example: 5 programs with a warm-up of 2 s and a window of 10 s give 5 × (20 + 2 + 10) + 60 =
  // 220 s. This becomes stress-ng's own timeout.
  return double(programs) * (kStartTimeoutS + o.warmup + window) + 60;
}

// The lines of each table. A rate above 65535 baud (what the settings
// record's field holds) goes to varnolix as VARNOLIX_COM1_BAUD as well.
struct LineRow {
  uint32_t baud;
  bool sevenE2;
  bool echo;
  bool tapeRows;
};
// Seven lines. The last repeats 38400 8N1 with tapeRows set.
constexpr LineRow kEfficiencyLines[] = {
    {9600, false, true, false}, {9600, true, true, false},   {38400, false, true, false},
    {38400, true, true, false}, {57600, false, true, false}, {57600, true, true, false},
    {38400, false, true, true},
};
constexpr LineRow kXoffLines[] = {
    {9600, false, true, false}, {38400, false, true, false}, {57600, false, true, false}};
constexpr LineRow kSendCostLines[] = {
    {9600, false, true, false},   {9600, false, false, false}, {57600, false, true, false},
    {57600, false, false, false}, {38400, false, true, true},
};

// Copies the row into a LineSetup. Its other fields keep their defaults.
LineSetup Line(const LineRow& row) {
  LineSetup l;
  l.baud = row.baud;
  l.sevenE2 = row.sevenE2;
  l.echo = row.echo;
  l.tapeRows = row.tapeRows;
  return l;
}

// kSenders and kSenderColumns run in the same order. Column k holds sender k, five of each.
const std::vector<Program> kSenders = {Program::Floor, Program::Varnolix, Program::Vx, Program::AsciiXfr,
                                       Program::Cat};
const std::vector<std::string> kSenderColumns = {"pacing floor", "varnolix", "vx (varnolix under vx)",
                                                 "ascii-xfr -s", "cat, kernel XON/XOFF"};

// Characters per slot over the machine's spans within [fromNs, toNs): over
// all of them, and over those in which the machine never took a slot more
// than lateNs late.
struct SpanFigure {
  // -1 means no slot was counted: all over every span, kept over the spans that were not late.
  double all = -1;
  double kept = -1;
  int spans = 0;
  int leftOut = 0;
};

// Only whole spans inside the window count. first rounds up and last rounds down, as an exclusive
// end. Example: origin 0, from 2.05 s, to 12.05 s give first = 21 and last = 120, so spans
// 21..119, 99 spans. The 1 s wait does not fail the figure: if it times out, the spans are summed
// as they are.
SpanFigure LineShare(const MachineStats& m, int64_t fromNs, int64_t toNs, int64_t lateNs) {
  // A late wake-up fills its missed slots afterwards: wait until the machine has taken the last one.
  WaitFor([&] { return m.doneNs.load() >= toNs; }, 1);
  const int64_t origin = m.originNs.load();
  int64_t first = (fromNs - origin + kSpanNs - 1) / kSpanNs;
  int64_t last = (toNs - origin) / kSpanNs;  // exclusive
  // A window that starts before the origin or reaches past the kept spans is clamped to the spans
  // that exist.
  if (first < 0) first = 0;
  if (last > kSpanCount) last = kSpanCount;
  uint64_t slots[2] = {0, 0}, chars[2] = {0, 0};  // all, kept
  SpanFigure f;
  for (int64_t i = first; i < last; ++i) {
    const Span& span = m.spans[i];
    const bool late = span.worstLateNs.load() > lateNs;
    ++f.spans;
    f.leftOut += late ? 1 : 0;
    // A late span adds to the all sums only (k = 0). A span on time adds to both.
    for (int k = 0; k < (late ? 1 : 2); ++k) {
      slots[k] += span.slots.load();
      chars[k] += span.characters.load();
    }
  }
  if (slots[0] > 0) f.all = double(chars[0]) / double(slots[0]);
  if (slots[1] > 0) f.kept = double(chars[1]) / double(slots[1]);
  return f;
}

// Example: "0.998 (0.999; 3/99 left out)". kept prints "-" when every span was left out.
std::string ShareCell(const SpanFigure& f) {
  if (f.all < 0) return "n/a";
  return Fixed(f.all, 3) + " (" + (f.kept < 0 ? std::string("-") : Fixed(f.kept, 3)) + "; " +
         std::to_string(f.leftOut) + "/" + std::to_string(f.spans) + " left out)";
}

// One program's send on one line: the snapshots that open and close the
// window after the warm-up, and the share of the line between them.
struct SendRun {
  bool ran = false;
  Snapshot a, b;
  SpanFigure share;
};

// The window opens after the warm-up. Spans with a slot more than kProbeStallNs late are left out
// of kept. If the start fails, ran stays false and the caller shows n/a.
SendRun MeasureSend(Rig& rig, const Paths& paths, const RigSetup& setup, int index, const Options& o,
                    double window) {
  SendRun r;
  if (!StartSending(rig, paths, setup, index)) return r;
  SleepSeconds(o.warmup);
  r.a = Take(rig);
  SleepSeconds(window);
  r.b = Take(rig);
  r.share = LineShare(rig.Machine(), r.a.at, r.b.at, kProbeStallNs);
  NoteMachine(rig);
  r.ran = true;
  return r;
}

// ---- 1. line efficiency ----

int LineEfficiency(const Paths& paths, const Options& o) {
  const double window = Window(o, 10);
  const std::string program = paths.workDir + "/program-1MB.nc";
  if (!MakeProgram(program, kOneMB)) return 1;
  PrintHeading("Line efficiency",
               "Characters that reach the machine per character time of the line (1 MB program, echo on; " +
                   Fixed(window, 0) + " s measured after the first " + Fixed(o.warmup, 0) +
                   " s), by the machine's slots. In brackets, the same over the 100 ms spans in which the "
                   "machine did not stall (take a slot more than 0.5 ms late), and how many spans were left "
                   "out: a stall moves characters into the slots after it and loses none, so the first "
                   "figure is the one to quote. Goal for varnolix and vx: at least the pacing floor's; with "
                   "an XOFF tolerance of 10, at least 0.98 quiet and 0.95 loaded." +
                   RunNote(o));
  std::vector<std::string> header = {"line", "load"};
  header.insert(header.end(), kSenderColumns.begin(), kSenderColumns.end());
  PrintHeader(header);
  // index grows by one for each rig started. Each benchmark starts from its own base (0, 100, 200,
  // 300, 400), so an all run never gives two rigs the same index.
  int index = 0;
  for (const LineRow& lineRow : kEfficiencyLines) {
    const LineSetup line = Line(lineRow);
    if (!Chosen(o, line)) continue;
    for (bool loaded : Loads(o)) {
      // Lives for the row's body: the load starts before the row's first program and ends after
      // its last.
      const RowLoad load(loaded, RowBoundS(o, window, int(kSenders.size())), paths);
      std::vector<std::string> row = {line.Name(), LoadName(loaded)};
      for (Program p : kSenders) {
        if (!Chosen(o, p)) {
          // An empty cell keeps the columns lined up when a program is not chosen.
          row.emplace_back();
          continue;
        }
        // A fresh rig per program, destroyed at the end of each iteration.
        Rig rig;
        const SendRun r = MeasureSend(rig, paths, SendSetup(p, line, program), index++, o, window);
        std::string cell = r.ran ? ShareCell(r.share) : "n/a";
        // Characters that found the machine's buffer full are shown as lost.
        if (r.ran && rig.Machine().overflows.load() > 0)
          cell += " (" + std::to_string(rig.Machine().overflows.load()) + " lost)";
        row.push_back(cell);
      }
      PrintRow(row);
    }
  }
  PrintMachineNote();
  return 0;
}

// ---- 2. stop on XOFF ----

int StopOnXoff(const Paths& paths, const Options& o) {
  const double window = Window(o, 10);
  const std::string program = paths.workDir + "/program-1MB.nc";
  if (!MakeProgram(program, kOneMB)) return 1;
  const std::string tolerance = std::to_string(o.xoffTolerance);
  PrintHeading(
      "Stop on XOFF",
      "The machine works its 256-character buffer off at two thirds of the line's rate and sends XOFF "
      "at 192 characters, XON at 64. Figures over " +
          Fixed(window + o.warmup, 0) +
          " s of a 1 MB send, echo on: the most characters that arrived after one XOFF, counted from the "
          "machine's decision (the XOFF itself takes one character time on the wire), over the XOFFs "
          "the machine decided and sent on time (never more than half a character time late); in "
          "brackets their mean and number, then how many the machine was late with, left out, and the "
          "most after one of those, then the most characters already waiting in the pseudo-terminal "
          "when the machine decided one of the counted XOFFs (codes a sender keeps ahead of the line, "
          "or characters the kernel's pty buffer work delivered late). Goal for varnolix and vx: " +
          (o.xoffTolerance > 0 ? "never more than " + tolerance + " once the XOFF reaches the sender, " +
                                     std::to_string(o.xoffTolerance + 1) + " by this count"
                               : std::string("at most 2 once the XOFF reaches the sender, which is 3 by this "
                                             "count quiet and 4 loaded")) +
          "." + RunNote(o));
  std::vector<std::string> header = {"line", "load"};
  header.insert(header.end(), kSenderColumns.begin(), kSenderColumns.end());
  PrintHeader(header);
  // Continues the numbering from base 100.
  int index = 100;
  for (const LineRow& lineRow : kXoffLines) {
    const LineSetup line = Line(lineRow);
    if (!Chosen(o, line)) continue;
    for (bool loaded : Loads(o)) {
      const RowLoad load(loaded, RowBoundS(o, window, int(kSenders.size())), paths);
      std::vector<std::string> row = {line.Name(), LoadName(loaded)};
      for (Program p : kSenders) {
        if (!Chosen(o, p)) {
          row.emplace_back();
          continue;
        }
        Rig rig;
        RigSetup setup = SendSetup(p, line, program);
        // At full line rate the buffer gains a third of a character per character time. Climbing
        // from the low mark of 64 to the high mark of 192 (128 characters) therefore takes about
        // 384 character times. With nothing coming, draining back to 64 takes 128 / (2/3) = 192
        // character times.
        setup.machine.drainPerSecond = line.CharsPerSecond() * 2 / 3;
        if (!StartSending(rig, paths, setup, index++)) {
          row.emplace_back("n/a");
          continue;
        }
        // The counters run from the start, so the figures cover the warm-up and the window
        // together, with no snapshots.
        SleepSeconds(o.warmup + window);
        const MachineStats& m = rig.Machine();
        NoteMachine(rig);
        // The XOFFs with their XON, and the one that still waits for it (a peer's may last the whole run).
        uint64_t counted = m.xoffsCounted.load(), most = m.afterXoffMax.load(), sum = m.afterXoffSum.load();
        uint64_t leftOut = m.xoffsLeftOut.load(), leftOutMost = m.leftOutMax.load();
        uint64_t waiting = m.waitingMax.load();
        // openAfter of -1 means no XOFF is open. An open one is folded in by its lateness.
        // Example: open 5 on time adds 1 to counted and 5 to sum, and raises most to at least 5.
        const int64_t open = m.openAfter.load();
        if (open >= 0 && m.openLate.load() != 0) {
          ++leftOut;
          leftOutMost = std::max(leftOutMost, uint64_t(open));
        } else if (open >= 0) {
          ++counted;
          most = std::max(most, uint64_t(open));
          sum += uint64_t(open);
          waiting = std::max(waiting, m.openWaiting.load());
        }
        // With nothing counted, the mean shows 0.0 and the most shows "-".
        const double mean = counted > 0 ? double(sum) / double(counted) : 0;
        std::string cell = counted > 0 ? std::to_string(most) : "-";
        // Example cell: "3 (2.1, 40; 1 left out, at most 7; 2 waiting)".
        cell += " (" + Fixed(mean, 1) + ", " + std::to_string(counted) + "; " + std::to_string(leftOut) +
                " left out";
        if (leftOut > 0) cell += ", at most " + std::to_string(leftOutMost);
        row.push_back(cell + "; " + std::to_string(waiting) + " waiting)");
      }
      PrintRow(row);
    }
  }
  PrintMachineNote();
  return 0;
}

// ---- 3. cost of waiting ----

int WaitCost(const Paths& paths, const Options& o) {
  const double window = Window(o, 30);
  const std::string program = paths.workDir + "/program-1MB.nc";
  if (!MakeProgram(program, kOneMB)) return 1;
  PrintHeading(
      "Cost of waiting",
      "CPU time over " + Fixed(window, 0) +
          " s of waiting, from the kernel's run-time accounting, "
          "measured from " +
          Fixed(o.warmup, 0) +
          " s after the wait began; all rigs wait at the same "
          "time, 9600 8N1. Receive: nothing comes. Send: the machine sends XOFF after 100 characters and "
          "never XON. Goal for varnolix, and for vx with its varnolix together: at most 1 wake-up a second "
          "and 0.02% of a core.");
  struct Case {
    const char* name;
    Program program;
    bool receive;
  };
  const Case cases[] = {
      {"varnolix, receive waiting for a first character", Program::Varnolix, true},
      {"varnolix, send held by XOFF", Program::Varnolix, false},
      {"vx, receive waiting for a first character", Program::Vx, true},
      {"vx, send held by XOFF", Program::Vx, false},
      {"cat, blocked read", Program::Cat, true},
      {"cat, blocked by kernel XOFF", Program::Cat, false},
  };
  // All six rigs wait at once. Each Rig lives on the heap, so the vector's growth never moves a
  // rig that is running.
  std::vector<std::unique_ptr<Rig>> rigs;
  int index = 200;
  for (const Case& c : cases) {
    RigSetup setup;
    setup.program = c.program;
    setup.receive = c.receive;
    if (c.receive) {
      // Each receive writes to a file of its own, named by its index.
      setup.data = paths.workDir + "/waited-" + std::to_string(index) + ".nc";
      // A source with dataSize 0 puts nothing on the line; the machine's sender only discards what
      // comes back.
      setup.machine.source = true;  // with nothing to send
    } else {
      setup.data = program;
      // After 100 characters the machine sends XOFF and never XON, so the program stays held.
      setup.machine.holdAfterChars = 100;
    }
    rigs.push_back(std::make_unique<Rig>());
    // On failure, the rigs already started are destroyed with the vector.
    if (!rigs.back()->Start(paths, setup, index++)) return 1;
  }
  // Ready: every send is held, every receive has had time to settle in its wait.
  for (size_t i = 0; i < rigs.size(); ++i) {
    // Only sends have a hold to wait for. Receives settle during the warm-up below.
    if (!cases[i].receive &&
        !WaitFor([&] { return rigs[i]->Machine().holding.load() != 0; }, kStartTimeoutS)) {
      std::fprintf(stderr, "bench: %s never got to the hold; see %s/programs.log\n", cases[i].name,
                   paths.workDir.c_str());
      return 1;
    }
  }
  SleepSeconds(o.warmup);
  std::vector<Snapshot> before;
  // All before-snapshots are taken together, then one window for all rigs.
  for (auto& r : rigs) before.push_back(Take(*r));
  SleepSeconds(window);
  PrintHeader({"case", "CPU s (program)", "share of a core", "wake-ups/s", "varnolix under vx: CPU s",
               "share of a core", "wake-ups/s"});
  for (size_t i = 0; i < rigs.size(); ++i) {
    const Snapshot after = Take(*rigs[i]);
    // Each rig's seconds come from its own pair of snapshots, because the after-snapshots are
    // taken one by one while printing.
    const double s = Seconds(before[i], after);
    const bool exited = rigs[i]->MainExited();
    std::vector<std::string> row = {cases[i].name};
    // A program that exited, or a CPU reading below 0, gives "ended early" and blank cells, not a
    // figure.
    if (exited || after.mainCpu < 0) {
      row.insert(row.end(), {"ended early", "", "", "", "", ""});
    } else {
      row.push_back(Fixed(double(after.mainCpu - before[i].mainCpu) / 1e9, 4));
      row.push_back(Percent(Share(before[i].mainCpu, after.mainCpu, s), 3));
      // Sleeps per second stand for wake-ups per second.
      row.push_back(Fixed(double(after.mainSleeps - before[i].mainSleeps) / s, 1));
      // Only vx has an inner program, and its columns are filled for vx alone.
      if (cases[i].program == Program::Vx) {
        row.push_back(Fixed(double(after.innerCpu - before[i].innerCpu) / 1e9, 4));
        row.push_back(Percent(Share(before[i].innerCpu, after.innerCpu, s), 3));
        row.push_back(Fixed(double(after.innerSleeps - before[i].innerSleeps) / s, 1));
      } else {
        row.insert(row.end(), {"", "", ""});
      }
    }
    PrintRow(row);
  }
  return 0;
}

// ---- 4. cost of sending ----

int SendCost(const Paths& paths, const Options& o) {
  const double window = Window(o, 10);
  const std::string program = paths.workDir + "/program-1MB.nc";
  if (!MakeProgram(program, kOneMB)) return 1;
  PrintHeading(
      "Cost of sending",
      "Share of a core over " + Fixed(window, 0) + " s of a 1 MB send (after the first " +
          Fixed(o.warmup, 0) +
          " s), from the kernel's run-time accounting, beside the pacing floor sending the same "
          "file to the same machine (the mean of a run before and one after), then the CPU time per "
          "code that reached the machine; in brackets, each as a multiple of the floor's. A sender "
          "that falls behind the line sends fewer codes, so its share understates its cost: the time "
          "per code does not. Goal: varnolix at most 1.2 x floor, vx at most 0.3 x floor." +
          RunNote(o));
  PrintHeader({"line", "load", "pacing floor", "varnolix", "vx", "varnolix under vx",
               "line efficiency: floor / varnolix / vx"});
  int index = 300;
  for (const LineRow& lineRow : kSendCostLines) {
    const LineSetup line = Line(lineRow);
    if (!Chosen(o, line)) continue;
    for (bool loaded : Loads(o)) {
      const RowLoad load(loaded, RowBoundS(o, window, 4), paths);
      // The floor before and after the programs, then varnolix and vx.
      const Program order[4] = {Program::Floor, Program::Varnolix, Program::Vx, Program::Floor};
      SendRun runs[4];
      // -1 marks a run that did not happen or gave no figure.
      double shares[4] = {-1, -1, -1, -1}, inner = -1;
      double perCode[4] = {-1, -1, -1, -1}, innerPerCode = -1;  // CPU us per code that reached the machine
      for (int k = 0; k < 4; ++k) {
        Rig rig;
        runs[k] = MeasureSend(rig, paths, SendSetup(order[k], line, program), index++, o, window);
        const SendRun& r = runs[k];
        if (!r.ran) continue;
        const double seconds = Seconds(r.a, r.b);
        // The codes that reached the machine inside the window.
        const double codes = double(r.b.received - r.a.received);
        shares[k] = Share(r.a.mainCpu, r.b.mainCpu, seconds);
        // ns / 1e3 gives microseconds per code. Example: 20,000,000 ns over 9,600 codes is about
        // 2.08 us. With no codes the figure is -1.
        perCode[k] = codes > 0 ? double(r.b.mainCpu - r.a.mainCpu) / 1e3 / codes : -1;
        if (order[k] == Program::Vx) {
          inner = Share(r.a.innerCpu, r.b.innerCpu, seconds);
          innerPerCode = codes > 0 ? double(r.b.innerCpu - r.a.innerCpu) / 1e3 / codes : -1;
        }
      }
      // Both floor runs must give positive figures. A zero share counts as not run, which keeps
      // the ratios below free of a division by zero.
      const bool floorRan = shares[0] > 0 && shares[3] > 0 && perCode[0] > 0 && perCode[3] > 0;
      const double floor = floorRan ? (shares[0] + shares[3]) / 2 : -1;
      const double floorPerCode = floorRan ? (perCode[0] + perCode[3]) / 2 : -1;
      // Example: a share of 1.2% with a floor of 1.0% and 2.5 us per code against 2.0 us gives
      // "1.2% (1.20 x); 2.5 us (1.25 x)".
      auto cell = [&](double share, double us) {
        if (share < 0 || !floorRan) return Percent(share);
        return Percent(share) + " (" + Fixed(share / floor, 2) + " x); " + Fixed(us, 1) + " us (" +
               Fixed(us / floorPerCode, 2) + " x)";
      };
      // Shows the first span figure, all, which the line efficiency heading names as the one to
      // quote.
      auto efficiency = [&](int k) { return runs[k].ran ? Fixed(runs[k].share.all, 3) : std::string("n/a"); };
      PrintRow({line.Name(), LoadName(loaded),
                floorRan ? Percent(floor) + " (" + Percent(shares[0]) + ", " + Percent(shares[3]) + "); " +
                               Fixed(floorPerCode, 1) + " us"
                         : "n/a",
                cell(shares[1], perCode[1]), cell(shares[2], perCode[2]), cell(inner, innerPerCode),
                efficiency(0) + " / " + efficiency(1) + " / " + efficiency(2)});
    }
  }
  PrintMachineNote();
  return 0;
}

// ---- 5. memory ----

struct Peaks {
  long main = -1;
  long inner = -1;
};

// Keeps the highest sample. The -1 start is replaced by the first reading that is 0 or more.
void SamplePeaks(Rig& rig, Peaks* peaks) {
  const long m = PeakRssKb(rig.Main());
  if (m > peaks->main) peaks->main = m;
  if (rig.Inner() > 0) {
    const long i = PeakRssKb(rig.Inner());
    if (i > peaks->inner) peaks->inner = i;
  }
}

std::string Kb(long kb) { return kb < 0 ? "n/a" : std::to_string(kb) + " kB"; }

int Memory(const Paths& paths, const Options& o) {
  const double window = Window(o, 20);
  struct Size {
    std::string name;
    size_t bytes;
    std::string path;
  };
  std::vector<Size> sizes;
  // The sizes from --sizes, by default 1 and 10 MB, each with its own file.
  for (int mb : o.sizesMB) {
    sizes.push_back({std::to_string(mb) + " MB", size_t(mb) * kOneMB,
                     paths.workDir + "/program-" + std::to_string(mb) + "MB.nc"});
  }
  for (const Size& s : sizes) {
    if (!MakeProgram(s.path, s.bytes)) return 1;
  }
  // 57600, with the other fields at LineSetup's defaults.
  LineSetup line;
  line.baud = 57600;
  // With the default 11520 characters/s, charNs below is 1e9 / 11520 = 86805 ns after integer
  // division.
  const int64_t receiveRate = o.receiveRate > 0 ? o.receiveRate : kReceiveCharsPerSecond;
  PrintHeading("Memory",
               std::string("Peak resident size (VmHWM, sampled every 0.1 s) of varnolix and vx, each on its "
                           "own line at the same time, 57600 8N1, echo on. ") +
                   (o.full ? "A send takes the whole file. "
                           : "A send runs for " + Fixed(window + o.warmup, 0) +
                                 " s (the whole 10 MB takes half an hour at 57600; --full sends it all). ") +
                   "A receive takes the whole file, which the machine sends at " +
                   std::to_string(receiveRate) +
                   " characters/s, and ends by the 3 s idle timeout. Goal: the same for both sizes.");
  PrintHeader({"transfer", "varnolix", "vx", "varnolix under vx", "characters on the line: varnolix / vx",
               "seconds"});
  int index = 400;
  // All sends first, then all receives, each over every size.
  for (bool receive : {false, true}) {
    for (const Size& size : sizes) {
      std::vector<std::string> row = {(receive ? "receive " : "send ") + size.name};
      // varnolix and vx side by side, each on its own line.
      const Program programs[2] = {Program::Varnolix, Program::Vx};
      Peaks peaks[2];
      Rig rigs[2];
      bool running[2] = {false, false};
      int64_t ended[2] = {0, 0};
      // The receive's data is held in memory, and the machine's data pointer points into this
      // string.
      const std::string data = receive ? ReadFile(size.path) : std::string();
      const int64_t start = MonotonicNowNs();
      for (int k = 0; k < 2; ++k) {
        if (!Chosen(o, programs[k])) continue;
        RigSetup setup = SendSetup(programs[k], line, size.path);
        setup.receive = receive;
        if (receive) {
          setup.data = paths.workDir + "/received-" + std::to_string(index) + ".nc";
          setup.machine.source = true;
          setup.machine.charNs = kNsPerS / receiveRate;
          setup.machine.data = reinterpret_cast<const uint8_t*>(data.data());
          setup.machine.dataSize = data.size();
        }
        if (!rigs[k].Start(paths, setup, index++)) return 1;
        running[k] = true;
      }
      // A send without --full runs only its warm-up and window. A receive and a --full send run up
      // to kReceiveBoundS.
      const double bound = receive || o.full ? kReceiveBoundS : window + o.warmup;
      const int64_t until = start + int64_t(bound * 1e9);
      uint64_t lastSent[2] = {0, 0};
      int64_t movedAt[2] = {start, start};
      // Samples every 100 ms until both rigs have ended or the bound has passed.
      while ((running[0] || running[1]) && MonotonicNowNs() < until) {
        for (int k = 0; k < 2; ++k) {
          if (!running[k]) continue;
          SamplePeaks(rigs[k], &peaks[k]);
          // A receive that takes nothing more for a long while has stalled.
          const uint64_t sent = rigs[k].Machine().sent.load();
          // Only a receive can stall. Once sourceDone is set, every character has been sent, and a
          // quiet line is expected.
          const bool stalled = receive && sent == lastSent[k] && rigs[k].Machine().sourceDone.load() == 0 &&
                               MonotonicNowNs() - movedAt[k] > kStallNs;
          if (sent != lastSent[k]) {
            lastSent[k] = sent;
            movedAt[k] = MonotonicNowNs();
          }
          if (rigs[k].MainExited() || stalled) {
            running[k] = false;
            ended[k] = MonotonicNowNs();
          }
        }
        SleepMs(100);
      }
      std::string chars, seconds;
      for (int k = 0; k < 2; ++k) {
        if (!Chosen(o, programs[k])) continue;
        const MachineStats& m = rigs[k].Machine();
        // For a receive the count is what the machine sent; for a send, what it received.
        const uint64_t onLine = receive ? m.sent.load() : m.received.load();
        // A receive that ended before the machine sent all its data gets its counts and the host's
        // last text on standard error.
        if (receive && m.sourceDone.load() == 0) {
          std::fprintf(stderr, "bench: %s took %llu of %zu characters (held %llu times) before it ended\n",
                       ProgramName(programs[k]), (unsigned long long)onLine, data.size(),
                       (unsigned long long)m.heldByReceiver.load());
          if (rigs[k].Host() != nullptr) {
            std::fprintf(stderr, "bench: the host was shown: ...%s\n", rigs[k].Host()->Tail().c_str());
          }
        }
        chars += (chars.empty() ? "" : " / ") + std::to_string(onLine);
        seconds += (seconds.empty() ? "" : " / ") +
                   Fixed(double((ended[k] ? ended[k] : MonotonicNowNs()) - start) / 1e9, 0);
        rigs[k].Stop();
      }
      row.push_back(Kb(peaks[0].main));
      row.push_back(Kb(peaks[1].main));
      row.push_back(Kb(peaks[1].inner));
      row.push_back(chars);
      row.push_back(seconds);
      PrintRow(row);
    }
  }
  return 0;
}

// Exit status 2 sets a usage error apart from a failed benchmark, which exits 1.
int Usage() {
  std::fprintf(stderr,
               "usage: varnolix-bench --bin BUILD_DIR BENCHMARK [--seconds S] [--warmup S] [--full]\n"
               "                      [--line NAME] [--program NAME] [--real-time] [--load]\n"
               "                      [--xoff-tolerance N]\n"
               "                      [--receive-rate CPS] [--sizes MB,MB,...] [--probe-seconds S]\n"
               "BENCHMARK: line-efficiency, stop-on-xoff, wait-cost, send-cost, memory, all\n");
  return 2;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  Options o;
  Paths paths;
  std::string which;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but comes last fails this test. It then falls through to Usage,
    // because it starts with '-'.
    const bool hasValue = i + 1 < argc;
    if (a == "--bin" && hasValue)
      paths.binDir = argv[++i];
    else if (a == "--seconds" && hasValue)
      o.seconds = std::atof(argv[++i]);
    else if (a == "--warmup" && hasValue)
      o.warmup = std::atof(argv[++i]);
    else if (a == "--full")
      o.full = true;
    else if (a == "--real-time")
      o.realTime = true;
    else if (a == "--load")
      o.load = true;
    else if (a == "--xoff-tolerance" && hasValue) {
      o.xoffTolerance = std::atoi(argv[++i]);
      // A tolerance below 1 is rejected, since 0 means the programs' default.
      if (o.xoffTolerance < 1) return Usage();
    } else if (a == "--probe-seconds" && hasValue)
      o.probeSeconds = std::atof(argv[++i]);
    else if (a == "--receive-rate" && hasValue)
      o.receiveRate = std::atoll(argv[++i]);
    else if (a == "--sizes" && hasValue) {
      o.sizesMB.clear();
      // "1,10" gives 1 and 10. In "1x", strtol stops at x, and the next pass finds no digits and
      // calls Usage.
      for (const char* p = argv[++i]; *p != '\0';) {
        char* end = nullptr;
        const long mb = std::strtol(p, &end, 10);
        if (end == p || mb <= 0) return Usage();
        o.sizesMB.push_back(int(mb));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (a == "--line" && hasValue)
      o.line = argv[++i];
    else if (a == "--program" && hasValue)
      o.program = argv[++i];
    else if (which.empty() && a[0] != '-')
      which = a;
    else
      return Usage();
  }
  // --bin and a benchmark name are both required.
  if (paths.binDir.empty() || which.empty()) return Usage();
  realTimePrograms = o.realTime;
  xoffTolerance = o.xoffTolerance;
  // A write to a peer that has gone then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  // mkdtemp replaces the X's in place, so work is a writable array.
  char work[] = "/tmp/vxbench-XXXXXX";
  if (mkdtemp(work) == nullptr) {
    std::perror("bench: mkdtemp");
    return 1;
  }
  paths.workDir = work;
  utsname u{};
  uname(&u);
  std::printf("Machine: %ld processors, Linux %s; load average at the start: %s\n",
              sysconf(_SC_NPROCESSORS_ONLN), u.release, LoadAverage().c_str());
  // Runs before any benchmark, so that the machine's own stalls are measured with nothing of ours
  // running.
  if (o.probeSeconds > 0) {
    // The machine's own stalls, so the figures below show which part is ours.
    const StallReport stalls = ProbeStalls(o.probeSeconds, kProbeStallNs);
    std::printf(
        "Stalls of this machine (a probe spinning on the clock for %.1f s): %.1f per second over 0.5 ms, "
        "the longest %.1f ms\n",
        stalls.seconds, stalls.PerSecond(), double(stalls.longestNs) / 1e6);
  }
  if (o.realTime)
    std::printf("The measured programs run under real-time scheduling (a diagnosis, not a figure).\n");
  std::fflush(stdout);

  struct Bench {
    const char* name;
    int (*run)(const Paths&, const Options&);
  };
  const Bench all[] = {{"line-efficiency", LineEfficiency},
                       {"stop-on-xoff", StopOnXoff},
                       {"wait-cost", WaitCost},
                       {"send-cost", SendCost},
                       {"memory", Memory}};
  int status = 0;
  bool known = false;
  // "all" runs the five in table order. Any other name runs the one that matches.
  for (const Bench& b : all) {
    if (which != "all" && which != b.name) continue;
    known = true;
    // A failed benchmark sets the status but does not stop the ones after it.
    if (b.run(paths, o) != 0) status = 1;
  }
  std::printf("\nLoad average at the end: %s\n", LoadAverage().c_str());
  // The work directory is removed only when every benchmark succeeded. Otherwise programs.log is
  // kept for reading.
  if (status == 0) {
    const std::string command = std::string("rm -rf '") + work + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench: cannot remove %s\n", work);
  } else {
    std::fprintf(stderr, "bench: the programs' output is kept in %s/programs.log\n", work);
  }
  // An unknown name ends with Usage, after the header lines have been printed.
  return known ? status : Usage();
}
