// How a run ends, in exit status and words: every failure names what failed
// and what to do; a reception ended by its idle timeout is a normal end.
#include "frontend/outcome.h"

#include <gtest/gtest.h>

#include <map>

namespace vx {
namespace {

// Each case starts from a normal run, changes only the flags it is about, and must then match
// status and result exactly and carry the expected words in its message.
TEST(Outcome, EachEndingGetsItsStatusAndAMessageThatNamesTheCause) {
  // The baseline is a run that said hello, started and ended, with no flag of failure: status 0,
  // result "done", no message.
  SessionEnd ran;
  ran.hello = ran.started = ran.ended = true;
  // with copies ran, lets the case's lambda change the copy and returns it, so ran stays the same
  // for every later case; the parameter is auto because each case passes a lambda of its own type.
  auto with = [&](auto change) {
    SessionEnd e = ran;
    change(e);
    return e;
  };
  struct Case {
    const char* name;
    SessionEnd end;
    bool receive;
    int status;
    const char* result;
    const char* says;
    // Direct, the receive writing straight into its file, is the default; the last five cases name
    // Replaced, NothingStored or KeptAside to check what the message says about a temporary file.
    DataPlace place = DataPlace::Direct;  // of a receive into a file
    // Only "nothing stored, file there" sets this: with a target already there the message says it
    // "was left as it was" instead of "no file was created".
    bool existed = false;
  } cases[] = {
      {"normal", ran, false, 0, "done", ""},
      {"idle timeout ends a receive", with([](SessionEnd& e) { e.aborted = e.idleTimeout = true; }), true, 0,
       "done", ""},
      {"idle timeout in a send", with([](SessionEnd& e) { e.aborted = e.idleTimeout = true; }), false, 1,
       "failed", "no answer"},
      {"user", with([](SessionEnd& e) { e.aborted = e.userAbort = e.idleTimeout = true; }), true, 1,
       "aborted", "by you"},
      {"timeout box", with([](SessionEnd& e) { e.aborted = e.timeoutAbort = true; }), false, 1, "aborted",
       "transmit timeout"},
      {"line error", with([](SessionEnd& e) {
         // One entry in lineErrors becomes one warning, so the result reads "failed, 1 warning"
         // and the message quotes the error text.
         e.aborted = true;
         e.lineErrors = {"Parity error."};
       }),
       true, 1, "failed, 1 warning", "Parity error. The line settings"},
      {"port", with([](SessionEnd& e) { e.aborted = e.portFailed = true; }), false, 1, "failed",
       "serial port COM2 (/dev/ttyUSB7): No such file"},
      {"data file to send", with([](SessionEnd& e) { e.started = e.ended = false; }), false, 1, "failed",
       "could not open the data file part.nc"},
      {"data file to receive", with([](SessionEnd& e) { e.started = e.ended = false; }), true, 1, "failed",
       "could not create the data file part.nc"},
      {"no program", SessionEnd{}, false, 1, "failed", "without reaching vx (exit status 127)"},
      {"program died", with([](SessionEnd& e) { e.ended = false; }), false, 1, "failed",
       "ended before the transfer did"},
      {"disk full", with([](SessionEnd& e) { e.diskFull = true; }), true, 1, "failed", "disk filled up"},
      {"replaced", ran, true, 0, "done", "", DataPlace::Replaced},
      {"replaced after a failure", with([](SessionEnd& e) { e.ended = false; }), true, 1, "failed",
       "ended before the transfer did (exit status 127); what was received up to then is in part.nc",
       DataPlace::Replaced},
      {"nothing stored, file there", with([](SessionEnd& e) { e.aborted = e.portFailed = true; }), true, 1,
       "failed", "no other program may hold it; nothing was stored, so part.nc was left as it was",
       DataPlace::NothingStored, true},
      {"nothing stored, no file", ran, true, 0, "done", "nothing was stored, so no file was created",
       DataPlace::NothingStored},
      {"kept aside", ran, true, 1, "failed",
       "could not replace part.nc (Is a directory); the 4,512 bytes received are in /w/.part.nc.vx-7.part",
       DataPlace::KeptAside},
  };
  // Every case gets the same names, so the expected texts can quote them: port COM2 on
  // /dev/ttyUSB7 with "No such file or directory", and a program that ended with "exit status
  // 127".
  for (const Case& c : cases) {
    OutcomeContext ctx;
    ctx.receive = c.receive;
    ctx.dataName = "part.nc";
    ctx.portName = "COM2";
    ctx.portDevice = "/dev/ttyUSB7";
    ctx.portProblem = "No such file or directory";
    ctx.programExit = "exit status 127";
    // The data place, 4512 bytes, the temporary path and the reason the replace failed; the
    // kept-aside case expects the count written with a thousands comma, "4,512 bytes".
    ctx.data = {c.place, 4512, "/w/.part.nc.vx-7.part", "Is a directory"};
    ctx.targetExisted = c.existed;
    Outcome o = JudgeOutcome(c.end, ctx);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.result, c.result) << c.name;
    // With an empty says, find returns 0 and this check always passes; the check below covers
    // those cases by requiring the whole message to be empty.
    EXPECT_NE(o.message.find(c.says), std::string::npos) << c.name << ": " << o.message;
    if (!*c.says) {
      EXPECT_EQ(o.message, "") << c.name;
    }
  }
}

// What varnolix wrote on standard error replaces vx's guess: each line is
// shown, with the advice that fits its call and errno name.
TEST(Outcome, VarnolixsLinesComeWithAdviceInsteadOfAGuess) {
  // portFailed ran to its end but aborted on the port; lost aborted without the port flag, as when
  // the device goes away mid-transfer; noData said hello and never started.
  SessionEnd portFailed;
  portFailed.hello = portFailed.started = portFailed.ended = portFailed.aborted = portFailed.portFailed =
      true;
  SessionEnd lost = portFailed;
  lost.portFailed = false;
  SessionEnd noData;
  noData.hello = true;
  struct Case {
    const char* name;
    SessionEnd end;
    std::string line;
    std::string says;
    // dialout is the group the advice names; a case with "" has no group to join, and joined marks
    // a user added to it whose login lacks it.
    std::string group = "dialout";
    bool joined = false;
    // Only "held, holder seen" fills this, so the message can name the holding process instead of
    // "another program".
    std::vector<std::string> holders = {};
  } cases[] = {
      {"not allowed", portFailed, "varnolix: open /dev/ttyUSB7: Permission denied (EACCES)",
       "could not open the serial port COM2 (/dev/ttyUSB7):\n"
       "  varnolix: open /dev/ttyUSB7: Permission denied (EACCES)\n"
       "  to use /dev/ttyUSB7 you need to be in its group dialout: sudo usermod -aG dialout $USER, then log "
       "out "
       "and in again"},
      {"joined, not yet in this login", portFailed, "varnolix: open /dev/ttyUSB7: Permission denied (EACCES)",
       "you were added to the group dialout that may use /dev/ttyUSB7, but this login does not have it yet: "
       "log "
       "out and in again",
       "dialout", true},
      {"not allowed, no group to join", portFailed, "varnolix: open /dev/ttyUSB7: Permission denied (EACCES)",
       "you need read and write access to /dev/ttyUSB7; ask whoever", ""},
      {"held, holder seen",
       portFailed,
       "varnolix: flock /dev/ttyUSB7: held by another program (EWOULDBLOCK)",
       "/dev/ttyUSB7 is held by varnolix (process 4712, run by vx process 4711): end it",
       "",
       false,
       {"varnolix (process 4712, run by vx process 4711)"}},
      {"held, holder unseen", portFailed, "varnolix: open /dev/ttyUSB7: held by another program (EBUSY)",
       "another program holds /dev/ttyUSB7"},
      {"missing", portFailed, "varnolix: open /dev/ttyUSB7: No such file or directory (ENOENT)",
       "(ENOENT)\n  there is no such port here (is the adapter plugged in?); vx ports lists the serial "
       "ports"},
      {"no UART", portFailed, "varnolix: open /dev/ttyUSB7: Input/output error (EIO)",
       "(EIO)\n  /dev/ttyUSB7 has no serial port behind it"},
      {"not a tty", portFailed, "varnolix: isatty /dev/ttyUSB7: not a serial device (ENOTTY)",
       "/dev/ttyUSB7 is not a serial port"},
      {"settings refused", portFailed, "varnolix: tcsetattr /dev/ttyUSB7: Invalid argument (EINVAL)",
       "the port refused these line settings"},
      {"device gone", lost, "varnolix: read /dev/ttyUSB7: the device hung up",
       "the transfer was aborted:\n  varnolix: read /dev/ttyUSB7: the device hung up\n  the port stopped "
       "working"},
      {"data file", noData, "varnolix: open part.nc: Permission denied (EACCES)",
       "varnolix could not open the data file part.nc:\n  varnolix: open part.nc: Permission denied "
       "(EACCES)\n"
       "  check that it exists and that you may read it"},
      {"no link", SessionEnd{}, "varnolix: connect /run/vx/wnd-1A2B.sock: Connection refused (ECONNREFUSED)",
       "varnolix ended without reaching vx (exit status 0):\n  varnolix: connect"},
  };
  for (const Case& c : cases) {
    // A copy, so the line varnolix wrote on standard error is attached per case without changing
    // the case table.
    SessionEnd end = c.end;
    end.said = {c.line};
    OutcomeContext ctx;
    ctx.dataName = "part.nc";
    ctx.portName = "COM2";
    ctx.portDevice = "/dev/ttyUSB7";
    // "exit status 0" appears in the "no link" message: a varnolix that never reached vx fails
    // with status 1 even though it exited 0.
    ctx.programExit = "exit status 0";
    ctx.portGroup = c.group;
    ctx.portGroupJoined = c.joined;
    ctx.portHolders = c.holders;
    Outcome o = JudgeOutcome(end, ctx);
    // Each cause a port cannot be used for has a status of its own.
    const std::map<std::string, int> portStatus = {{"not allowed", 11},
                                                   {"joined, not yet in this login", 11},
                                                   {"not allowed, no group to join", 11},
                                                   {"held, holder seen", 12},
                                                   {"held, holder unseen", 12},
                                                   {"missing", 10},
                                                   {"no UART", 10},
                                                   {"not a tty", 13}};
    // Cases absent from the map (settings refused, device gone, data file, no link) expect the
    // general status 1; "missing" and "no UART" share 10.
    EXPECT_EQ(o.status, portStatus.count(c.name) ? portStatus.at(c.name) : 1) << c.name;
    EXPECT_NE(o.message.find(c.says), std::string::npos) << c.name << ":\n" << o.message;
    // find and rfind agree only when the line appears at most once; with the words checked above,
    // it is shown exactly once.
    EXPECT_EQ(o.message.find(c.line), o.message.rfind(c.line)) << c.name << ": the line once";
    // These phrases come from vx's own guesses; none may appear once varnolix's line gives the
    // cause.
    for (const char* guess : {"often dialout", "check that the varnolix found", "cleaned up"})
      EXPECT_EQ(o.message.find(guess), std::string::npos) << c.name << ": " << guess;
    // A user already added to the group must not be told to run usermod again, only to log out and
    // in.
    if (c.joined) {
      EXPECT_EQ(o.message.find("usermod"), std::string::npos) << c.name;
    }
  }
}

// What may have changed the data is listed and counted in the result; a
// transfer done otherwise ends with status 3, a failed one keeps its own.
TEST(Outcome, WarningsAreListedAndGiveADoneTransferItsOwnStatus) {
  // resumed is a send that finished after resuming twice past an X-Off and repeating once: status
  // 3, "done, 2 warnings".
  SessionEnd ran;
  ran.hello = ran.started = ran.ended = true;
  SessionEnd resumed = ran;
  resumed.xoffResumes = 2;
  resumed.repeats = 1;
  SessionEnd cut = ran;
  // cut is a receive the user aborted inside a line: it keeps status 1, and the cut line adds one
  // warning.
  cut.aborted = cut.userAbort = cut.unfinishedLine = true;
  SessionEnd idle = ran;
  // idle is the same cut line at an idle timeout, the normal end of a receive: status 0 and no
  // warning.
  idle.aborted = idle.idleTimeout = idle.unfinishedLine = true;
  struct Case {
    const char* name;
    SessionEnd end;
    bool receive;
    int status;
    std::string result;
    std::string first;
  } cases[] = {
      {"resumed and repeated", resumed, false, 3, "done, 2 warnings",
       "sending went on 2 times after the X-Off"},
      {"line cut by an abort", cut, true, 1, "aborted, 1 warning", "the reception ended inside a line"},
      // The idle timeout is how a reception ends: its last line is no news.
      {"idle end", idle, true, 0, "done", ""},
  };
  // Only receive is set in the context; these cases check status, result and the first warning,
  // not the message.
  for (const Case& c : cases) {
    OutcomeContext ctx;
    ctx.receive = c.receive;
    Outcome o = JudgeOutcome(c.end, ctx);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.result, c.result) << c.name;
    // An empty first requires no warnings; otherwise a missing warning is reported as a failure
    // instead of indexing an empty list.
    if (c.first.empty())
      EXPECT_TRUE(o.warnings.empty()) << c.name;
    else if (!o.warnings.empty())
      EXPECT_NE(o.warnings[0].find(c.first), std::string::npos) << c.name << ": " << o.warnings[0];
    else
      ADD_FAILURE() << c.name << ": no warning";
  }
}

}  // namespace
}  // namespace vx
