// vx's side of the check before a send (check/program.h): the send rules the
// settings give, the report for a person, and the question whether to send
// anyway.
#pragma once
#include <string>
#include <vector>

#include "check/program.h"
#include "frontend/record.h"

namespace vx {

check::SendRules SendRulesFor(const RecordBytes& rec);

// A checker for the settings' send rules that has already checked the
// strings the send puts on the line with every program.
check::ProgramChecker CheckerFor(const RecordBytes& rec);

// "part.nc would not reach the machine as it stands (eia code, punch mode):"
// and a line for each kind of finding.
std::string CheckReport(const std::string& name, const RecordBytes& rec,
                        const std::vector<check::Finding>& findings);

// Asks "send anyway? y/N" on the terminal at fd (not yet in raw mode); true
// for y or yes.
bool AskSendAnyway(int fd);

}  // namespace vx
