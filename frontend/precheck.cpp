// The check before a send, as vx runs it; see precheck.h.
#include "frontend/precheck.h"

#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "frontend/settings_form.h"

namespace vx {

// Reads the code and send_mode settings as text: any code other than "eia" or "iso" gives
// CodeSet::None, and only "block" turns block mode on. Each feedMark element is cut to its low
// byte.
check::SendRules SendRulesFor(const RecordBytes& rec) {
  check::SendRules r;
  std::string code = SettingValueText(rec, "code");
  r.set = code == "eia" ? check::CodeSet::Eia : code == "iso" ? check::CodeSet::Iso : check::CodeSet::None;
  r.block = SettingValueText(rec, "send_mode") == "block";
  r.feedMark[0] = uint8_t(GetField(rec, "feedMark", 0));
  r.feedMark[1] = uint8_t(GetField(rec, "feedMark", 1));
  return r;
}

// The strings are checked under their setting names, so a finding can name the setting; the
// program's own lines go to the returned checker afterwards.
check::ProgramChecker CheckerFor(const RecordBytes& rec) {
  check::SendRules rules = SendRulesFor(rec);
  check::ProgramChecker checker(rules);
  // The send takes 15 characters of a string field.
  auto text = [&rec](const char* field) { return GetText(rec, field).substr(0, 15); };
  // Block mode sends no start or end string and no pad.
  if (!rules.block) checker.CheckSetting("tx_start_string", text("txStartString"));
  std::string eol = text("eolString");
  // An empty eolString is checked as "^J" in its place, never as an empty string.
  checker.CheckSetting("eol_string", eol.empty() ? "^J" : eol);
  if (!rules.block) {
    checker.CheckSetting("tx_end_string", text("txEndString"));
    uint8_t pad = uint8_t(GetField(rec, "padChar"));
    // A pad of 0 or '^' is not checked; any other byte goes to the checker as a one-character
    // string.
    if (pad != 0 && pad != '^') checker.CheckSetting("pad_char", std::string(1, char(pad)));
  }
  return checker;
}

std::string CheckReport(const std::string& name, const RecordBytes& rec,
                        const std::vector<check::Finding>& findings) {
  // The rules are worked out again only for the code set that DescribeFindings needs to word the
  // findings.
  check::SendRules rules = SendRulesFor(rec);
  return name + " would not reach the machine as it stands (" + SettingValueText(rec, "code") + " code, " +
         SettingValueText(rec, "send_mode") + " mode):\n" + check::DescribeFindings(findings, rules.set);
}

// Reads one byte at a time until a newline, a CR, end of input or a read error; an interrupted
// read is retried. Each byte is lowered, so "Y" and "YES" count too, while an empty answer or
// anything else means no.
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
