// How a run ends, in exit status and words: every failure names what failed
// and what to do; a reception ended by its idle timeout is a normal end.
#include "frontend/outcome.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Outcome, EachEndingGetsItsStatusAndAMessageThatNamesTheCause) {
  SessionEnd ran;
  ran.hello = ran.started = ran.ended = true;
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
    DataPlace place = DataPlace::Direct;  // of a receive into a file
    bool existed = false;
  } cases[] = {
      {"normal", ran, false, 0, "done", ""},
      {"idle timeout ends a receive", with([](SessionEnd& e) { e.aborted = e.idleTimeout = true; }), true, 0, "done", ""},
      {"idle timeout in a send", with([](SessionEnd& e) { e.aborted = e.idleTimeout = true; }), false, 1, "failed", "no answer"},
      {"user", with([](SessionEnd& e) { e.aborted = e.userAbort = e.idleTimeout = true; }), true, 1, "aborted", "by you"},
      {"timeout box", with([](SessionEnd& e) { e.aborted = e.timeoutAbort = true; }), false, 1, "aborted", "transmit timeout"},
      {"line error", with([](SessionEnd& e) { e.aborted = true; e.lineErrors = {"Parity error."}; }), true, 1, "failed", "Parity error. The line settings"},
      {"port", with([](SessionEnd& e) { e.aborted = e.portFailed = true; }), false, 1, "failed", "serial port COM2 (/dev/ttyUSB7): No such file"},
      {"data file to send", with([](SessionEnd& e) { e.started = e.ended = false; }), false, 1, "failed", "could not open the data file part.nc"},
      {"data file to receive", with([](SessionEnd& e) { e.started = e.ended = false; }), true, 1, "failed", "could not create the data file part.nc"},
      {"no program", SessionEnd{}, false, 1, "failed", "without reaching vx (exit status 127)"},
      {"program died", with([](SessionEnd& e) { e.ended = false; }), false, 1, "failed", "ended before the transfer did"},
      {"disk full", with([](SessionEnd& e) { e.diskFull = true; }), true, 1, "failed", "disk filled up"},
      {"replaced", ran, true, 0, "done", "", DataPlace::Replaced},
      {"replaced after a failure", with([](SessionEnd& e) { e.ended = false; }), true, 1, "failed",
       "ended before the transfer did (exit status 127); what was received up to then is in part.nc",
       DataPlace::Replaced},
      {"nothing stored, file there", with([](SessionEnd& e) { e.aborted = e.portFailed = true; }), true, 1, "failed",
       "no other program may hold it; nothing was stored, so part.nc was left as it was", DataPlace::NothingStored, true},
      {"nothing stored, no file", ran, true, 0, "done", "nothing was stored, so no file was created",
       DataPlace::NothingStored},
      {"kept aside", ran, true, 1, "failed",
       "could not replace part.nc (Is a directory); the 4,512 bytes received are in /w/.part.nc.vx-7.part",
       DataPlace::KeptAside},
  };
  for (const Case& c : cases) {
    OutcomeContext ctx;
    ctx.receive = c.receive;
    ctx.dataName = "part.nc";
    ctx.portName = "COM2";
    ctx.portDevice = "/dev/ttyUSB7";
    ctx.portProblem = "No such file or directory";
    ctx.programExit = "exit status 127";
    ctx.data = {c.place, 4512, "/w/.part.nc.vx-7.part", "Is a directory"};
    ctx.targetExisted = c.existed;
    Outcome o = JudgeOutcome(c.end, ctx);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.result, c.result) << c.name;
    EXPECT_NE(o.message.find(c.says), std::string::npos) << c.name << ": " << o.message;
    if (!*c.says) {
      EXPECT_EQ(o.message, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace vx
