// The page's JSON of the machines and of log rows; see view.h.
#include "web/view.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace web {

namespace {

nlohmann::json Row(const serve::LogRow& r) {
  return {{"id", r.id},       {"machine", r.machine}, {"direction", r.direction}, {"file", r.file},
          {"bytes", r.bytes}, {"lines", r.lines},     {"sha256", r.sha256},       {"started", r.started},
          {"ended", r.ended}, {"who", r.who},         {"result", r.result},       {"reason", r.reason}};
}

// Whole seconds for the page; a negative one stays -1 (unknown).
long Seconds(double s) { return s < 0 ? -1 : long(std::ceil(s)); }

}  // namespace

std::string MachinesJson(const std::vector<MachineView>& machines) {
  nlohmann::json list = nlohmann::json::array();
  for (const MachineView& m : machines) {
    nlohmann::json j = {{"name", m.name},
                        {"port", m.port},
                        {"state", m.state},
                        {"text", m.text},
                        {"lines", m.lines},
                        {"percent", m.percent},
                        {"secondsLeft", Seconds(m.secondsLeft)},
                        {"file", m.file},
                        {"delayLeft", Seconds(m.delayLeftS)},
                        {"error", m.error},
                        {"retryIn", Seconds(m.retryInS)},
                        {"queued", m.queued},
                        {"last", nullptr}};
    if (m.last) j["last"] = Row(*m.last);
    list.push_back(std::move(j));
  }
  // Text that is not UTF-8 (a port name, a reason) is replaced, not refused.
  return nlohmann::json{{"machines", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string RowJson(const serve::LogRow& row, bool stored) {
  nlohmann::json j = Row(row);
  j["stored"] = stored;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace web
