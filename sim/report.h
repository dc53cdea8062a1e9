// What the simulated control tells: events (only when verbose), alarms (kept in
// the report, told in full the first few times of each kind, then counted) and
// the one-line summary at the end. Everything goes to one log stream, or
// nowhere when there is none.
#pragma once
#include <cstdio>
#include <map>
#include <string>

#include "sim/machine.h"

namespace sim {

class Reporter {
 public:
  Reporter(const MachineOptions& options, MachineReport& report) : o_(options), r_(report) {}

  void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Event(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // kind is a short word ("xoff", "parity" ...); the report keeps "kind: text".
  void Alarm(const std::string& kind, const std::string& text);

  // The summary line: what went through, the XOFF and frame counts that
  // matter for the mode, whether it completed, and the alarms by kind.
  // programLines: the lines the machine had to punch (sending only).
  std::string Summary(size_t programLines) const;

 private:
  const MachineOptions& o_;
  MachineReport& r_;
  std::map<std::string, int> alarmCounts_;
};

const char* CodeName(CodeSet set);

}  // namespace sim
