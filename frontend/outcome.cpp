// Judging how a transfer ended; see outcome.h.
#include "frontend/outcome.h"

#include <initializer_list>

#include "frontend/cli.h"

namespace vx {

namespace {

// One line of varnolix's: "varnolix: CALL [WHAT]: REASON [(ENAME)]".
struct Said {
  // call is the word before the first space of the part before the last ': ', what is the rest of
  // that part, and name is the text inside a closing ' (E...)'.
  std::string call, what, name;
};

// Example: 'varnolix: open /dev/ttyS0: Permission denied (EACCES)' gives call open, what
// /dev/ttyS0 and name EACCES. A line without the prefix, or without ': ', gives all three empty.
Said Parse(const std::string& line) {
  Said s;
  const std::string prefix = "varnolix: ";
  if (line.compare(0, prefix.size(), prefix) != 0) return s;
  std::string rest = line.substr(prefix.size());
  // The last ': ' does the splitting, so a WHAT that contains ': ' stays whole.
  size_t colon = rest.rfind(": ");
  if (colon == std::string::npos) return s;
  std::string head = rest.substr(0, colon), reason = rest.substr(colon + 2);
  size_t space = head.find(' ');
  s.call = head.substr(0, space);
  if (space != std::string::npos) s.what = head.substr(space + 1);
  size_t open = reason.rfind(" (E");
  // open + 2 skips ' (', and the length drops the closing ')'.
  if (open != std::string::npos && reason.back() == ')')
    s.name = reason.substr(open + 2, reason.size() - open - 3);
  return s;
}

bool Among(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// A ttyS name without a UART opens with EIO.
bool NoUart(const Said& s) { return s.call == "open" && s.name == "EIO"; }

// What the user can do about a line on the port; empty when vx has nothing to add.
std::string PortAdvice(const Said& s, const OutcomeContext& ctx) {
  // Only lines about the port vx uses get advice; a line about the data file, for instance, gets
  // none.
  if (s.what != ctx.portDevice) return "";
  const std::string& device = ctx.portDevice;
  const std::string& group = ctx.portGroup;
  // The checks run in order, and the ones by error name come first: an open that fails with EACCES
  // gets the access advice, never a later one chosen by its call.
  if (Among(s.name, {"EACCES", "EPERM"})) {
    if (group.empty())
      return "you need read and write access to " + device + "; ask whoever looks after this computer";
    if (ctx.portGroupJoined)
      return "you were added to the group " + group + " that may use " + device +
             ", but this login does not have it yet: log out and in again";
    return "to use " + device + " you need to be in its group " + group + ": sudo usermod -aG " + group +
           " $USER, then log out and in again";
  }
  if (Among(s.name, {"EBUSY", "EWOULDBLOCK"})) {
    if (ctx.portHolders.empty())
      return "another program holds " + device +
             " (a terminal program, or another vx): close it and run vx again";
    std::string who;
    for (const std::string& h : ctx.portHolders) who += (who.empty() ? "" : ", ") + h;
    return device + " is held by " + who + ": end it, or let its transfer finish, and run vx again";
  }
  if (NoUart(s))
    return device +
           " has no serial port behind it (a name the system keeps for one); vx ports lists "
           "the serial ports; name one with --port DEVICE";
  if (Among(s.name, {"ENOENT", "ENXIO", "ENODEV", "ENOTDIR"}))
    return "there is no such port here (is the adapter plugged in?); vx ports lists the serial ports; name "
           "one "
           "with --port DEVICE";
  if (s.name == "ENOTTY")
    return device + " is not a serial port; vx ports lists the serial ports; name one with --port DEVICE";
  if (Among(s.call, {"tcsetattr", "tcgetattr", "TCSETS2"}))
    return "the port refused these line settings: check that it can do the baud, data bits, parity and stop "
           "bits they ask for (vx settings show FILE)";
  if (Among(s.call, {"connect", "getaddrinfo", "rfc2217"}))
    return "check that the device server is on and reachable from here, and the host and port in " + device +
           " (tcp:// for a raw TCP port, rfc2217:// for one with RFC 2217)";
  // A device containing :// is a network port, so a broken read or write is put down to the
  // connection, not the cable.
  if (Among(s.call, {"read", "write"}) && device.find("://") != std::string::npos)
    return "the connection to the device server broke: check that the server is still on and reachable";
  if (Among(s.call, {"read", "write"}))
    return "the port stopped working: check the cable, and that the adapter is still plugged in";
  return "";
}

// The exit status for the cause of the first line on the port; 1 when
// it has none of its own.
int PortStatus(const std::vector<std::string>& said, const OutcomeContext& ctx) {
  // Lines not about the port, and port lines whose name maps to no status, are skipped, so the
  // first line with a known cause decides. Example: a line with EBUSY before one with ENOENT gives
  // 12.
  for (const std::string& line : said) {
    Said s = Parse(line);
    if (s.what != ctx.portDevice) continue;
    if (Among(s.name, {"ENOENT", "ENXIO", "ENODEV", "ENOTDIR"}) || NoUart(s)) return EXIT_PORT_MISSING;
    if (Among(s.name, {"EACCES", "EPERM"})) return EXIT_PORT_DENIED;
    if (Among(s.name, {"EBUSY", "EWOULDBLOCK"})) return EXIT_PORT_HELD;
    if (s.name == "ENOTTY") return EXIT_PORT_NOT_SERIAL;
  }
  return EXIT_FAILED;
}

// varnolix's lines, each with vx's advice after it, indented under the
// first line of a message.
std::string Explained(const std::vector<std::string>& said, const OutcomeContext& ctx) {
  // given holds the advice already shown, so several lines with the same cause get that advice
  // once, after the first of them.
  std::string out;
  std::vector<std::string> given;
  for (const std::string& line : said) {
    out += "\n  " + line;
    std::string advice = PortAdvice(Parse(line), ctx);
    bool again = false;
    for (const std::string& g : given) again = again || g == advice;
    if (advice.empty() || again) continue;
    out += "\n  " + advice;
    given.push_back(advice);
  }
  return out;
}

}  // namespace

Outcome JudgeOutcome(const SessionEnd& e, const OutcomeContext& ctx) {
  // Starts as status 1 with result failed; each branch below sets only what differs from that.
  Outcome o{1, "failed", "", {}};
  bool idleEnd = false;
  std::string port = ctx.portName + " (" + ctx.portDevice + ")";
  // vx's own guesses at the cause stand only where varnolix said nothing.
  const bool said = !e.said.empty();
  const std::string told = Explained(e.said, ctx);
  // Where varnolix failed before any line moved, its words are the message.
  const bool toldIn =
      said && e.linkError.empty() && (!e.hello || e.settingsFailed || !e.started || e.portFailed);
  // The branches go from the earliest stage that can fail to the latest: the link, the hello, the
  // settings file, the data file, the port, the end of the transfer, then how it ended. Only the
  // first one that holds sets the message.
  if (!e.linkError.empty()) {
    o.message = "the link to varnolix broke: " + e.linkError;
  } else if (!e.hello) {
    o.message = "varnolix ended without reaching vx (" + ctx.programExit + ")" +
                (said ? ":" + told : "; check that the varnolix found is the one built with this vx");
  } else if (e.settingsFailed) {
    o.message = said ? "varnolix could not open the settings file vx gave it:" + told + "\n  run vx again"
                     : "varnolix could not open the settings file vx gave it; the runtime folder may have "
                       "been cleaned up meanwhile; run vx again";
  } else if (!e.started) {
    std::string what = ctx.receive ? "varnolix could not create the data file " + ctx.dataName
                                   : "varnolix could not open the data file " + ctx.dataName;
    std::string check = ctx.receive ? "check that its folder exists and that you may write there"
                                    : "check that it exists and that you may read it";
    // told begins with a line break, so with varnolix's lines the message runs over several lines,
    // and the check comes last on a line of its own.
    o.message = said ? what + ":" + told + "\n  " + check : what + "; " + check;
  } else if (e.portFailed && said) {
    // Only here does the status come from the port's cause: 10 to 13, or 1 when no line names a
    // cause that has a status.
    o.status = PortStatus(e.said, ctx);
    o.message = "could not open the serial port " + port + ":" + told;
  } else if (e.portFailed) {
    o.message = "could not open the serial port " + port +
                (ctx.portProblem.empty() ? "" : ": " + ctx.portProblem) +
                ". vx ports lists the serial ports; name one with --port DEVICE; you need to be in "
                "the device's group (often dialout), and no other program may hold it";
  } else if (!e.ended) {
    o.message = "varnolix ended before the transfer did (" + ctx.programExit + ")";
  } else if (!e.lineErrors.empty()) {
    // Only the first line error goes into the message; all of them are listed again as warnings
    // below.
    o.message = "line error: " + e.lineErrors.front() +
                " The line settings do not match the machine's: check baud, parity, data and stop "
                "bits (vx settings show FILE), and the cable";
  } else if (e.sinkFailed) {
    o.message = "the received lines could not be written to standard output";
  } else if (!e.aborted) {
    // A transfer that ended without an abort is done: status 0 and no message. Any lines from
    // varnolix are added to the message below.
    o = {0, "done", "", {}};
  } else if (e.timeoutAbort) {
    // An aborted run keeps status 1; only its result word differs from a failure's.
    o.result = "aborted";
    o.message =
        "aborted: the machine held the line longer than the transmit timeout; check the "
        "cable, that the machine is ready to read, and the handshake settings";
  } else if (e.interrupted) {
    o.result = "aborted";
    o.message = "aborted: vx was told to stop";
  } else if (e.userAbort) {
    o.result = "aborted";
    o.message = "aborted by you";
  } else if (e.idleTimeout && ctx.receive) {
    // The idle timeout is how a reception without an end string ends.
    o = {0, "done", "", {}};
    // A reception that ends this way can stop inside a line; idleEnd keeps that from counting as a
    // warning.
    idleEnd = true;
  } else if (e.idleTimeout) {
    o.message = "no answer from the machine within the idle timeout";
  } else {
    o.result = "aborted";
    o.message = "the transfer was aborted";
  }
  // Where varnolix's words did not already make the message, they are added to it, or stand alone
  // when there is no message, as for a done transfer.
  if (said && !toldIn && o.message.empty())
    o.message = "varnolix reported:" + told;
  else if (said && !toldIn)
    o.message += ":" + told;
  // More after varnolix's words goes on a line of its own.
  auto add = [&o](const std::string& more) {
    // Example: 'aborted by you' gets '; ' before the addition, while a message holding varnolix's
    // indented lines gets a new indented line.
    const char* joint = o.message.empty() ? "" : o.message.find('\n') != std::string::npos ? "\n  " : "; ";
    o.message += joint + more;
  };
  // A full disk makes even a done transfer fail, with status 1.
  if (e.diskFull) {
    o.status = 1;
    o.result = "failed";
    add("the disk filled up: part of what was received is missing");
  }
  const DataPlacement& d = ctx.data;
  switch (d.place) {
    case DataPlace::Direct: break;
    case DataPlace::Replaced:
      // Only a run that did not end with status 0 says where its partial data went.
      if (o.status != 0) add("what was received up to then is in " + ctx.dataName);
      break;
    case DataPlace::NothingStored:
      add(ctx.targetExisted ? "nothing was stored, so " + ctx.dataName + " was left as it was"
                            : "nothing was stored, so no file was created");
      break;
    case DataPlace::KeptAside:
      // The data sits somewhere other than the target, so the run fails whatever came before, and
      // the message names the place and the byte count.
      o.status = 1;
      o.result = "failed";
      add("could not replace " + ctx.dataName + " (" + d.keptWhy + "); the " + BytesText(d.bytes) +
          " received are in " + d.keptAt);
      break;
  }
  // What may have changed what the machine got, or what was stored: named,
  // and a transfer that was otherwise done ends with a status of its own.
  auto times = [](uint32_t n) { return n == 1 ? std::string("once") : std::to_string(n) + " times"; };
  if (e.xoffResumes)
    o.warnings.push_back("the machine held the line and sending went on " + times(e.xoffResumes) +
                         " after the X-Off timeout without its XON: it may have missed codes "
                         "(check its buffer, the cable and xoff_timeout)");
  if (e.repeats)
    o.warnings.push_back("the machine answered NAK and blocks were sent again " + times(e.repeats) +
                         ": check the line settings and the cable");
  for (const std::string& l : e.lineErrors) o.warnings.push_back("line error: " + l);
  for (const std::string& f : e.framesLeftOut) o.warnings.push_back(f);
  if (e.unfinishedLine && !idleEnd)
    o.warnings.push_back("the reception ended inside a line: what came of it was stored as a whole line");
  if (!o.warnings.empty()) {
    // Warnings raise only status 0, to 3; a failure keeps its own status. Example: a done transfer
    // with 2 NAK repeats gives status 3 and result 'done, 1 warning'.
    if (o.status == EXIT_DONE) o.status = EXIT_WARNINGS;
    size_t n = o.warnings.size();
    o.result += ", " + std::to_string(n) + (n == 1 ? " warning" : " warnings");
  }
  return o;
}

// Groups the digits in threes from the right: 1234567 gives '1,234,567 bytes', because commas go
// in before i = 1 and i = 4, where 6 and 3 digits remain. 1 gives '1 byte'.
std::string BytesText(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + (n == 1 ? " byte" : " bytes");
}

}  // namespace vx
