// `vx sim`: options to MachineOptions, the settings through vx's own readers,
// signals to a flag that the machine's ppoll lets in, and the exit status.
#include "sim/cli.h"

#include <unistd.h>
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "frontend/settings_form.h"
#include "frontend/settings_sources.h"
#include "sim/machine.h"
#include "sim/profile.h"

namespace sim {

namespace {

// The signal handler only sets this flag; the machine sees it through o.stopFlag and the final
// status checks it.
volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

}  // namespace

// The settings load, an optional request program is written, one machine run follows, and, for a
// request, a second run reads the answer; each failure before the first run returns 2.
int SimMain(int argc, char** argv) {
  CLI::App app(
      "A simulated machine tool control on a pseudo-terminal, to send to and receive from\n"
      "with vx (or varnolix) as if a machine were on the line.");
  app.name("vx sim");
  std::string sendFile, output, link, mode, request, requestProgram = "O9999";
  // The machine's settings start from the built-in record, not the person's default.
  vx::SettingsSources from;
  from.userDefault = false;
  from.setExample = "";
  MachineOptions o;
  // -1 means --feed was not given; only a value of 0 or more replaces the feed count.
  int64_t feed = -1;
  vx::AddSettingsOptions(&app, &from, "change a settings key, e.g. --set baud=19200 (repeatable)");
  app.add_option("--send", sendFile,
                 "the machine punches this program to the other side (default: it reads one)");
  app.add_option("--request", request,
                 "act as an operator: punch a request program with these comment words (PRG=1234,\n"
                 "PRG=DIRLIST, PRG=1234 BL=N1200), then read what the other side sends")
      ->excludes(app.get_option("--send"));
  app.add_option("--request-program", requestProgram, "the request program's number")->capture_default_str();
  app.add_option("--output,-o", output, "reading: store the program in this file (default: standard output)");
  app.add_option("--link", link, "make a symbolic link here to the line's device (removed at the end)");
  app.add_option("--mode", mode,
                 "line mode: plain, reader, punch or block (default: the settings' send mode when the\n"
                 "machine reads, their receive mode when it punches)")
      ->check(CLI::IsMember({"plain", "reader", "punch", "block"}));
  app.add_option("--buffer", o.bufferBytes,
                 "reading: the control's buffer in characters; 0 = no buffer, no XOFF")
      ->capture_default_str();
  app.add_option("--baud", o.machineBaud,
                 "the machine's own rate: its buffer empties at this rate when it reads, it punches at this\n"
                 "rate when it sends (default: the line's rate)");
  app.add_option("--high", o.highMark,
                 "XOFF at this many characters in the buffer (default: three quarters)");
  app.add_option("--low", o.lowMark, "XON at this many characters in the buffer (default: one quarter)");
  app.add_option("--xoff-tolerance", o.xoffTolerance,
                 "characters that may still arrive after XOFF before the alarm")
      ->capture_default_str();
  app.add_option("--nak-every", o.nakEvery,
                 "block mode: refuse every Nth frame with NAK (a fault to test repetition)");
  app.add_option("--stop-answering", o.stopAnsweringAfter,
                 "fault: after N answers (XOFF, XON, ACK, NAK, DC1) the machine answers no more; when it\n"
                 "sends, it stops after N lines");
  app.add_option("--drop-xon", o.dropXon, "fault: the Nth XON the machine sends is lost on the line");
  app.add_option("--corrupt-parity", o.corruptParity,
                 "fault: when sending, the Nth program code goes out with its parity channel flipped");
  app.add_option("--feed", feed, "when sending: leader and trailer rows (default: the settings' feed_count)");
  app.add_flag(
      "--stay", o.stay,
      "reading: when the other side closes the line before a program came, wait for it to open again");
  app.add_option("--start-delay", o.startDelayMs,
                 "milliseconds between the other side opening the line and the start")
      ->capture_default_str();
  app.add_flag("--verbose,-v", o.verbose, "tell every event on the line, not only alarms and the summary");
  app.footer(
      "The machine prints the device to give the other side (or use --link). It ends when the other\n"
      "side has opened and closed the line again, or on Ctrl-C. Exit status: 0 the transfer completed\n"
      "without alarms, 1 it did not complete or the control raised an alarm, 2 a usage or settings error.\n\n"
      "Example:\n"
      "  vx sim --profile fanuc-iso --link /tmp/machine -o got.nc &\n"
      "  vx send part.nc --profile fanuc-iso --port /tmp/machine");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error; help returns 0, and every other parse error is turned
    // into status 2.
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  vx::RecordBytes record;
  uint32_t lineRate = 0;
  try {
    vx::LoadedSettings loaded = vx::LoadSettings(from);
    record = loaded.record;
    lineRate = loaded.lineRate;
  } catch (const vx::SettingsError& e) {
    fprintf(stderr, "vx sim: %s\n", e.what());
    return 2;
  }
  // A request: the program to punch first, in a file of its own.
  char requestPath[] = "/tmp/vx-sim-request-XXXXXX";
  if (!request.empty()) {
    // mkstemp writes the chosen name into requestPath, which is why the array is writable and why
    // RemoveRequest and sendFile take it afterwards.
    int fd = mkstemp(requestPath);
    // With the defaults and --request "PRG=1234" this gives "%\nO9999\n(PRG=1234)\n%\n".
    std::string program = "%\n" + requestProgram + "\n(" + request + ")\n%\n";
    // A short write counts as a failure, the same as no file.
    if (fd < 0 || write(fd, program.data(), program.size()) != ssize_t(program.size())) {
      fprintf(stderr, "vx sim: cannot write the request program in /tmp\n");
      return 2;
    }
    close(fd);
    sendFile = requestPath;
  }
  // From here, every return unlinks the request file, but only when a request made one.
  struct RemoveRequest {
    const char* path;
    bool made;
    ~RemoveRequest() {
      if (made) unlink(path);
    }
  } removeRequest{requestPath, !request.empty()};
  // The record is applied as sending only when there is a file to send; a nonzero rate from the
  // settings then sets the line's baud.
  ApplyRecord(record, !sendFile.empty(), &o);
  if (lineRate != 0) o.line.baud = lineRate;
  o.sendFile = sendFile;
  if (!mode.empty()) {
    // The mode becomes its index in this list, so --mode block gives 3; the parser's IsMember
    // check guarantees one name matches.
    static const char* const names[] = {"plain", "reader", "punch", "block"};
    for (int i = 0; i < 4; ++i)
      if (mode == names[i]) o.mode = i;
  }
  if (feed >= 0) o.feedCount = int(feed);
  o.outPath = output;
  o.link = link;
  auto toStdout = [](const std::string& line) {
    std::cout << line << '\n';
    std::cout.flush();
  };
  // When a reading run has no output file, or "-", each line goes to standard output and is
  // flushed at once.
  if (!o.send && (output.empty() || output == "-")) o.onLine = toStdout;

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // With SIGPIPE ignored, writing to a closed pipe returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t block, waitMask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  // The three stop signals stay blocked outside the wait. waitMask is the old mask with them let
  // in, so the machine's ppoll receives them only while it sleeps, and a signal cannot fall
  // between checking the flag and starting to sleep.
  sigprocmask(SIG_BLOCK, &block, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGHUP);
  o.stopFlag = &stopRequested;
  o.waitMask = &waitMask;

  MachineReport r = RunMachine(o);
  if (r.setupFailed) {
    fprintf(stderr, "vx sim: %s\n", r.setupError.c_str());
    return 2;
  }
  // Without a request, 0 needs a completed run with no alarms. An unfinished or stopped request
  // run ends here too, with 1.
  if (request.empty() || !r.completed || stopRequested) return r.completed && r.alarms.empty() ? 0 : 1;
  // The request is punched and the other side has closed the line: the
  // operator switches the control to read, on the same line name.
  MachineOptions reader = o;
  // The reading run is rebuilt from the record as a reader; only an explicit --mode carries over
  // from the first run, and onReady is dropped.
  ApplyRecord(record, false, &reader);
  if (!mode.empty()) reader.mode = o.mode;
  reader.send = false;
  reader.sendFile.clear();
  reader.onReady = nullptr;
  if (output.empty() || output == "-") reader.onLine = toStdout;
  MachineReport back = RunMachine(reader);
  if (back.setupFailed) {
    fprintf(stderr, "vx sim: %s\n", back.setupError.c_str());
    return 2;
  }
  // Alarms from either run give 1, but completion is judged only on the reading run.
  return r.alarms.empty() && back.completed && back.alarms.empty() ? 0 : 1;
}

}  // namespace sim
