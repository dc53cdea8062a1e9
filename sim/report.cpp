// Telling and the summary; see report.h.
#include "sim/report.h"

#include <cstdarg>
#include <sstream>

namespace sim {

namespace {

// Alarms of one kind told in full; the rest are counted in the summary.
constexpr int ALARMS_TOLD = 5;
// The report keeps the text of at most this many alarms across all kinds; alarms past it are still
// counted by kind and appear in the summary.
constexpr size_t ALARMS_KEPT = 200;

// Each message becomes one line prefixed "sim: ", flushed at once so the log is current while the
// run goes on.
void Tell(FILE* log, const char* fmt, va_list ap) {
  fputs("sim: ", log);
  vfprintf(log, fmt, ap);
  fputc('\n', log);
  fflush(log);
}

}  // namespace

const char* CodeName(CodeSet set) {
  return set == CodeSet::Eia ? "EIA" : set == CodeSet::Iso ? "ISO" : "plain";
}

void Reporter::Log(const char* fmt, ...) {
  if (o_.log == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  Tell(o_.log, fmt, ap);
  va_end(ap);
}

void Reporter::Event(const char* fmt, ...) {
  if (o_.log == nullptr || !o_.verbose) return;
  va_list ap;
  va_start(ap, fmt);
  Tell(o_.log, fmt, ap);
  va_end(ap);
}

// The count goes up before the checks, so with ALARMS_TOLD at 5 the fifth "parity" alarm is still
// logged, the sixth logs only the "more follow" note, and later ones are silent, yet every one is
// counted.
void Reporter::Alarm(const std::string& kind, const std::string& text) {
  int n = ++alarmCounts_[kind];
  if (r_.alarms.size() < ALARMS_KEPT) r_.alarms.push_back(kind + ": " + text);
  if (n <= ALARMS_TOLD) Log("ALARM %s: %s", kind.c_str(), text.c_str());
  if (n == ALARMS_TOLD + 1) Log("ALARM %s: more of these follow; counted in the summary", kind.c_str());
}

std::string Reporter::Summary(size_t programLines) const {
  std::ostringstream s;
  if (o_.send) {
    s << "sent " << r_.linesSent << " of " << programLines << " lines (" << r_.rowsOut << " rows)";
    if (o_.mode == MODE_BLOCK) s << ", " << r_.naksReceived << " frames refused by the other side";
  } else {
    s << "stored " << r_.lines.size() << " lines (" << r_.rowsIn << " rows received)";
    // XOFF and XON counts appear only when the control has a buffer and the mode is not block
    // mode.
    if (o_.bufferBytes > 0 && o_.mode != MODE_BLOCK)
      s << ", " << r_.xoffsSent << " XOFF, " << r_.xonsSent << " XON, at most " << r_.mostAfterXoff
        << " characters after an XOFF";
    if (r_.lateReads > 0) s << ", " << r_.lateReads << " reads late (the machine fell behind the line)";
    if (o_.mode == MODE_BLOCK) s << ", " << r_.framesReceived << " frames, " << r_.naksSent << " refused";
  }
  s << (r_.completed ? ", complete" : ", NOT complete");
  if (r_.alarms.empty()) {
    s << ", no alarms";
  } else {
    s << "; alarms:";
    // alarmCounts_ is a std::map, so the kinds come out in alphabetical order, and their counts
    // include alarms whose text was not kept.
    for (auto& [kind, n] : alarmCounts_) s << " " << n << " " << kind;
  }
  return s.str();
}

}  // namespace sim
