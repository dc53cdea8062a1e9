// The check before a send, as vx runs it; see precheck.h.
#include "frontend/precheck.h"

#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "frontend/settings_form.h"

namespace vx {

check::SendRules SendRulesFor(const RecordBytes& rec) {
  check::SendRules r;
  std::string code = SettingValueText(rec, "code");
  r.set = code == "eia" ? check::CodeSet::Eia : code == "iso" ? check::CodeSet::Iso : check::CodeSet::None;
  r.block = SettingValueText(rec, "send_mode") == "block";
  r.feedMark[0] = uint8_t(GetField(rec, "feedMark", 0));
  r.feedMark[1] = uint8_t(GetField(rec, "feedMark", 1));
  return r;
}

std::string CheckReport(const std::string& name, const RecordBytes& rec,
                        const std::vector<check::Finding>& findings) {
  check::SendRules rules = SendRulesFor(rec);
  return name + " would not reach the machine as it stands (" + SettingValueText(rec, "code") + " code, " +
         SettingValueText(rec, "send_mode") + " mode):\n" + check::DescribeFindings(findings, rules.set);
}

bool AskSendAnyway(int fd) {
  fputs("vx: send anyway? y/N ", stderr);
  fflush(stderr);
  std::string answer;
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n' || c == '\r') break;
    answer += char(tolower(uint8_t(c)));
  }
  return answer == "y" || answer == "yes";
}

}  // namespace vx
