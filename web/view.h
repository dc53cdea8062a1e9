// What the page shows of each machine, as the service's loop sees it, and
// the JSON of it and of a log row (the page's own words for them).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/translog.h"

namespace web {

struct MachineView {
  std::string name, port;
  std::string state;        // starting, listening, receiving, sending, waiting, error
  std::string text;         // the line vx status prints, without the last transfer
  uint64_t lines = 0;       // receiving, sending: lines so far
  int percent = 0;          // sending
  double secondsLeft = -1;  // sending; -1 unknown
  std::string file;         // sending: what; waiting: what will be sent
  double delayLeftS = 0;    // waiting: until the request's answer goes
  std::string error;        // the port's trouble
  double retryInS = 0;      // error: until the port is tried again
  size_t queued = 0;        // sends waiting their turn
  std::optional<serve::LogRow> last;
};

std::string MachinesJson(const std::vector<MachineView>& machines);
// A log row; stored: the received file can be read from the page.
std::string RowJson(const serve::LogRow& row, bool stored);

}  // namespace web
