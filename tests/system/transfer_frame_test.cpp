// The frame of one transfer through the built program: what the host hears
// and in which order, the failures before the line is reached, the port as
// the settings configure it, the keys a host posts, and the ways a run is
// stopped from outside. A test host on a real socket and a scripted machine
// on a real pseudo-terminal stand on either side. A failure caused by the
// system is also named on the program's standard error, once.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/system/support/transfer_fixture.h"

namespace systest {
namespace {

using testhost::Frame;

// A part program of `lines` lines of 31 codes each, LF included.
std::string PartProgram(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "N%04d G01 X12.345 Y67.890 F500\n", i * 10);
    text += line;
  }
  return text;
}

using FrameTest = TransferTest;

TEST_F(FrameTest, SendFromHostLinesTellsTheHostInOrder) {
  SettingsRecord settings;
  settings.fields.displayFlags = 0x0022;  // both bits the host is told of
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  host_.QueueReplies(testhost::kHmGetLine, {{1, true, "G1X10"}, {2, true, "M30"}});
  ASSERT_TRUE(StartProgram("0", "mill.set"));
  const Frame end = FinishRun();

  EXPECT_EQ(SendOrder(),
            (std::vector<uint16_t>{testhost::kHmHello, testhost::kHmTransferStart, testhost::kHmSendBegin,
                                   testhost::kHmGetLine, testhost::kHmGetLine, testhost::kHmGetLine,
                                   testhost::kHmTransferEnd}));
  EXPECT_NE(host_.FramesOf(testhost::kHmHello)[0].wParam, 0);  // the hidden window
  EXPECT_EQ(host_.FramesOf(testhost::kHmTransferStart)[0].wParam, 3);
  EXPECT_EQ(end.wParam, 0);
  EXPECT_EQ(end.lParam, 10u);  // codes sent
  EXPECT_EQ(MachineReceived(10), "G1X10\nM30\n");
}

TEST_F(FrameTest, ReceiveToHostLinesTellsTheHostInOrder) {
  SettingsRecord settings;
  SettingsRecord::Text(settings.fields.rxEndString, "M30");
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  ASSERT_TRUE(StartProgram("1", "mill.set"));
  ASSERT_TRUE(WaitForPrint("Receiving lines until timeout or string: 'M30'"));
  machine_.Send("G1X10\r\nM30\r\n", 100);
  const Frame end = FinishRun();

  EXPECT_EQ(SendOrder(),
            (std::vector<uint16_t>{testhost::kHmHello, testhost::kHmTransferStart, testhost::kHmReceiveBegin,
                                   testhost::kHmPutLine, testhost::kHmPutLine, testhost::kHmTransferEnd}));
  const std::vector<Frame> lines = host_.FramesOf(testhost::kHmPutLine);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].payload, "G1X10");
  EXPECT_EQ(lines[1].payload, "M30");
  EXPECT_EQ(end.wParam, 0);
  EXPECT_EQ(end.lParam, 2u);  // the host's count for the last line
}

TEST_F(FrameTest, PunchSendWithTapeRowsAsksTheHostOnceThePortIsOpen) {
  SettingsRecord settings;
  settings.fields.sendMode = 2;
  settings.fields.displayFlags = 0x0001;
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  WriteFile("part.nc", "M30\n");
  ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
  const Frame end = FinishRun();

  EXPECT_EQ(SendOrder(), (std::vector<uint16_t>{testhost::kHmHello, testhost::kHmTransferStart,
                                                testhost::kHmQuery, testhost::kHmTransferEnd}));
  EXPECT_EQ(host_.FramesOf(testhost::kHmQuery)[0].wParam, 12257);
  EXPECT_FALSE(host_.FramesOf(testhost::kHmPrintTape).empty());
  EXPECT_EQ(end.wParam, 0);
}

TEST_F(FrameTest, MissingSettingsFileWaitsForAKeyBeforeItEnds) {
  ASSERT_TRUE(StartProgram("1", "none.set", "part.nc"));
  ASSERT_TRUE(Eventually([&] { return CountKind(testhost::kBeep) == 1; }));
  // No key yet: the program must still be waiting.
  EXPECT_FALSE(host_.WaitForFrame(testhost::kSend, testhost::kHmTransferEnd, 300));
  ASSERT_TRUE(host_.PostChar('k', 0x25));
  ASSERT_TRUE(host_.WaitForFrame(testhost::kSend, testhost::kHmTransferEnd));
  EXPECT_EQ(run_.WaitExit(), 0);

  EXPECT_EQ(Printed(), std::string("\n") + kTextNoSettings + "none.set\n" + kTextPressKey);
  EXPECT_EQ(run_.Stderr(), "varnolix: open none.set: No such file or directory (ENOENT)\n");
  const Frame end = host_.FramesOf(testhost::kHmTransferEnd)[0];
  EXPECT_EQ(end.wParam, 1);
  EXPECT_EQ(end.lParam, 0u);
  EXPECT_EQ(MachineReceived(), "");
}

// A data file that cannot be opened (send) or created (receive) ends the run
// with nothing said after the greeting, and the port is never opened.
TEST_F(FrameTest, DataFileThatCannotBeUsedLeavesOnlyTheGreeting) {
  SettingsRecord settings;
  settings.fields.baud = 31250;
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  struct Case {
    const char* command;
    const char* dataName;
    const char* said;  // on standard error
  };
  for (const Case& c :
       {Case{"0", "missing.nc", "varnolix: open missing.nc: No such file or directory (ENOENT)\n"},
        Case{"1", "no-such-folder/part.nc",
             "varnolix: create no-such-folder/part.nc: No such file or directory (ENOENT)\n"}}) {
    SCOPED_TRACE(c.dataName);
    ASSERT_TRUE(StartProgram(c.command, "mill.set", c.dataName));
    EXPECT_EQ(run_.WaitExit(), 0);
    EXPECT_EQ(run_.Stderr(), c.said);
    ASSERT_TRUE(host_.WaitForDisconnect());
    std::vector<Frame> frames;
    for (const Frame& f : host_.Frames()) {
      if (f.connection == host_.Connections()) frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].msg, testhost::kHmHello);
  }
  LineSettings line;
  ASSERT_TRUE(machine_.Line(&line));
  EXPECT_NE(line.rate, 31250u);  // the settings never reached the device
  EXPECT_EQ(MachineReceived(), "");
}

TEST_F(FrameTest, PortThatCannotBeOpenedIsReportedAndEndsAsAborted) {
  KeyOnBeep();
  struct Case {
    int16_t port;
    const char* device;  // the environment entry that names the device
    const char* name;    // printed after the text
    const char* said;    // on standard error: once, though the open is tried twice
  };
  const Case cases[] = {
      {0, "VARNOLIX_COM1=/nonexistent/tty",
       "COM1:", "varnolix: open /nonexistent/tty: No such file or directory (ENOENT)\n"},
      {8, "VARNOLIX_COM9=/nonexistent/tty",
       "COM9:", "varnolix: open /nonexistent/tty: No such file or directory (ENOENT)\n"},
      {1, "VARNOLIX_COM2=/dev/null", "COM2:", "varnolix: isatty /dev/null: not a serial device (ENOTTY)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRecord settings;
    settings.fields.port = c.port;
    ASSERT_TRUE(settings.Write(Path("mill.set")));
    WriteFile("part.nc", "G1X10\n");
    ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc", {c.device}));
    const Frame end = FinishRun();
    EXPECT_EQ(Printed(), std::string(kTextNoPort) + c.name);
    EXPECT_EQ(run_.Stderr(), c.said);
    EXPECT_EQ(end.wParam, 1);
    EXPECT_EQ(end.lParam, 0u);
  }
  EXPECT_EQ(CountKind(testhost::kBeep), 3u);
}

TEST_F(FrameTest, PortHeldByAnotherTransferCannotBeOpened) {
  SettingsRecord settings;
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  ASSERT_TRUE(StartProgram("1", "mill.set", "first.nc"));
  ASSERT_TRUE(WaitForPrint("Receiving lines until timeout..."));

  // A second transfer on the same device, for a second host window.
  testhost::TestHost secondHost;
  ASSERT_TRUE(secondHost.Start(runDir_, 0x1A2C));
  secondHost.SetText(1175, kTextNoPort);
  secondHost.OnFrame([&](const Frame& f) {
    if (f.kind == testhost::kBeep) secondHost.PostChar('k', 0x25);
  });
  ProgramRun second;
  second.CaptureStderr(Path("second.err"));
  ASSERT_TRUE(second.Start({"1", "1A2C", "mill.set", "second.nc"}, Environment(), base_));
  ASSERT_TRUE(secondHost.WaitForFrame(testhost::kSend, testhost::kHmTransferEnd));
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_EQ(secondHost.PrintedText(), std::string(kTextNoPort) + "COM1:");
  // Root passes the first transfer's TIOCEXCL and meets its lock; others are
  // refused by the terminal itself.
  const std::string device = machine_.SlavePath();
  EXPECT_EQ(second.Stderr(), geteuid() == 0
                                 ? "varnolix: flock " + device + ": held by another program (EWOULDBLOCK)\n"
                                 : "varnolix: open " + device + ": held by another program (EBUSY)\n");
  EXPECT_EQ(secondHost.FramesOf(testhost::kHmTransferEnd)[0].wParam, 1);
  secondHost.Stop();

  // The first transfer still has the line.
  machine_.Send("G1X10\n");
  ASSERT_TRUE(WaitForPrint("    1: "));
  ASSERT_TRUE(host_.PostChar(0x03, 0x2E, testhost::kCtrl));
  FinishRun();
  EXPECT_EQ(ReadFile("first.nc"), "G1X10\r\n");
  EXPECT_EQ(run_.Stderr(), "");
}

// A device node the user may not open, for a program run as another user
// (its host too: the program takes only a host of its own user).
TEST_F(FrameTest, PortTheUserMayNotOpenIsNamedWithItsCause) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const int other = geteuid() == 65534 ? 65533 : 65534;
  // The other user may pass through the test's folder and read the files.
  ASSERT_EQ(chmod(base_.c_str(), 0711), 0);
  SettingsRecord settings;
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  WriteFile("part.nc", "G1X10\n");
  for (const char* name : {"mill.set", "part.nc"}) ASSERT_EQ(chmod(Path(name).c_str(), 0644), 0);
  struct stat device {};
  ASSERT_EQ(stat(machine_.SlavePath().c_str(), &device), 0);
  ASSERT_EQ(device.st_mode & 0006, 0u) << "the other user could open the device";

  const std::string otherRunDir = Path("other-run");
  testhost::TestHost otherHost;
  ASSERT_TRUE(otherHost.Start(otherRunDir, 0x1A2C, other));
  otherHost.SetText(1175, kTextNoPort);
  otherHost.OnFrame([&](const Frame& f) {
    if (f.kind == testhost::kBeep) otherHost.PostChar('k', 0x25);
  });
  ProgramRun run;
  run.CaptureStderr(Path("other.err"));
  run.RunAs(other);
  ASSERT_TRUE(run.Start({"0", "1A2C", "mill.set", "part.nc"},
                        {"VARNOLIX_RUNTIME_DIR=" + otherRunDir, "VARNOLIX_COM1=" + machine_.SlavePath()},
                        base_));
  ASSERT_TRUE(otherHost.WaitForFrame(testhost::kSend, testhost::kHmTransferEnd)) << run.Stderr();
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(otherHost.PrintedText(), std::string(kTextNoPort) + "COM1:");
  EXPECT_EQ(run.Stderr(), "varnolix: open " + machine_.SlavePath() + ": Permission denied (EACCES)\n");
}

// The port as the settings configure it, seen from the machine's side of the
// pseudo-terminal. A pseudo-terminal keeps 8 data bits and clears PARENB
// whatever it is told, so the data bits show in the codes that arrive (the
// layer cuts them as a UART would) and the parity only as PARODD.
TEST_F(FrameTest, PortIsConfiguredAsTheSettingsSay) {
  struct Case {
    uint16_t baud;
    uint8_t parity, stopBits, dataBitsCode;
    uint32_t rate;
    bool odd, twoStop;
    std::string arrives;  // what a line of the byte 0xC1 puts on the line
  };
  const Case cases[] = {
      {3, 0, 1, 4, 9600, false, false, "\xC1\n"},
      {5, 2, 2, 3, 38400, false, true, "\x41\n"},
      {1200, 1, 2, 3, 1200, true, true, "\x41\n"},
      {31250, 1, 1, 4, 31250, true, false, "\xC1\n"},  // not a standard rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    machine_.Reset();
    SettingsRecord settings;
    settings.fields.sendMode = 1;  // waits for XON with the port configured
    settings.fields.baud = c.baud;
    settings.fields.parity = c.parity;
    settings.fields.stopBits = c.stopBits;
    settings.fields.dataBitsCode = c.dataBitsCode;
    ASSERT_TRUE(settings.Write(Path("mill.set")));
    WriteFile("part.nc", "\xC1\n");
    ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
    ASSERT_TRUE(WaitForPrint(kTextWaitXon)) << Printed();

    LineSettings line;
    ASSERT_TRUE(machine_.Line(&line));
    EXPECT_EQ(line.rate, c.rate);
    EXPECT_EQ(line.oddParity, c.odd);
    EXPECT_EQ(line.twoStopBits, c.twoStop);
    machine_.Send(std::string(1, kXon));
    EXPECT_EQ(FinishRun().wParam, 0);
    EXPECT_EQ(MachineReceived(c.arrives.size()), c.arrives);
  }
}

// Keys the host posts while a send runs. The machine has sent XOFF before the
// program started, so the first code goes and the send then waits for XON:
// the key is taken in that wait, and the XON lets the rest go when the key
// did not end the transfer.
TEST_F(FrameTest, KeysPostedDuringASend) {
  struct Case {
    const char* name;
    std::function<void()> press;
    std::vector<int16_t> boxAnswers;
    std::vector<uint32_t> pauseAnswers;
    bool completes;
    size_t boxes, pauses;
  };
  auto chr = [this](uint8_t ch, uint8_t scan, uint16_t modifiers = 0) {
    return [=, this] { host_.PostChar(ch, scan, modifiers); };
  };
  const Case cases[] = {
      {"Ctrl-C aborts at once", chr(0x03, 0x2E, testhost::kCtrl), {}, {}, false, 0, 0},
      {"Esc, OK in the box aborts", chr(0x1B, 0x01), {kIdOk}, {}, false, 1, 0},
      {"Esc, Cancel in the box goes on", chr(0x1B, 0x01), {kIdCancel}, {}, true, 1, 0},
      {"F10 asks as well", [this] { host_.PostKeyDown(0x79); }, {kIdOk}, {}, false, 1, 0},
      {"Ctrl-S pauses, Enter goes on", chr(0x13, 0x1F, testhost::kCtrl), {}, {0x1C0D}, true, 0, 1},
      {"Ctrl-S pauses, Ctrl-C aborts", chr(0x13, 0x1F, testhost::kCtrl), {}, {0x2E03}, false, 0, 1},
      {"Ctrl-S pauses, Esc asks, OK aborts",
       chr(0x13, 0x1F, testhost::kCtrl),
       {kIdOk},
       {0x011B},
       false,
       1,
       1},
      // Space starts step-by-step sending: another pause 18 pump calls on,
      // where Enter ends it.
      {"Space steps, Enter goes on", chr(0x20, 0x39), {}, {0x3920, 0x1C0D}, true, 0, 2},
  };
  const std::string program = PartProgram(60);
  SettingsRecord settings;
  settings.fields.softFlow[0] = 1;
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  WriteFile("part.nc", program);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_.Reset();
    const size_t framesBefore = host_.Frames().size();
    host_.QueueBoxAnswers(c.boxAnswers);
    std::vector<testhost::Reply> pauses;
    for (uint32_t key : c.pauseAnswers) pauses.push_back({key, false, ""});
    host_.QueueReplies(testhost::kHmPause, pauses);
    // The boxes and pauses of this run.
    auto asked = [&](uint8_t kind, uint16_t msg) {
      std::vector<Frame> found;
      const std::vector<Frame> frames = host_.Frames();
      for (size_t i = framesBefore; i < frames.size(); ++i) {
        if (frames[i].kind == kind && frames[i].msg == msg) found.push_back(frames[i]);
      }
      return found;
    };
    machine_.Send(std::string(1, kXoff));
    ASSERT_TRUE(machine_.WaitReadable(1));
    ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
    ASSERT_TRUE(WaitForPrint(kTextWaitXon));
    c.press();
    if (c.completes) {
      // The key has been taken (its box or pause came); then the line.
      ASSERT_TRUE(Eventually([&] {
        return !asked(testhost::kBox, 0).empty() || !asked(testhost::kSend, testhost::kHmPause).empty();
      }));
      machine_.Send(std::string(1, kXon));
    }
    const Frame end = FinishRun();

    const std::vector<Frame> boxes = asked(testhost::kBox, 0);
    for (const Frame& box : boxes) {
      EXPECT_EQ(box.wParam, 0x21);  // OK/Cancel, question mark
      EXPECT_EQ(box.payload, std::string(kTextAbortCaption) + '\0' + kTextAbortQuestion);
    }
    EXPECT_EQ(boxes.size(), c.boxes);
    EXPECT_EQ(asked(testhost::kSend, testhost::kHmPause).size(), c.pauses);
    EXPECT_EQ(end.wParam, c.completes ? 0 : 1);
    if (c.completes) {
      EXPECT_EQ(MachineReceived(program.size()), program);
      EXPECT_EQ(end.lParam, program.size());
    } else {
      EXPECT_EQ(MachineReceived(1), "N");  // nothing after the first code
    }
  }
}

// While the host holds the pause, nothing goes on the line, not even once
// the machine has sent XON.
TEST_F(FrameTest, PauseHoldsTheLineUntilTheHostAnswers) {
  SettingsRecord settings;
  settings.fields.softFlow[0] = 1;
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  const std::string program = PartProgram(60);
  WriteFile("part.nc", program);
  host_.HoldReplies(testhost::kHmPause);
  machine_.Send(std::string(1, kXoff));
  ASSERT_TRUE(machine_.WaitReadable(1));
  ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
  ASSERT_TRUE(WaitForPrint(kTextWaitXon));
  ASSERT_TRUE(host_.PostChar(0x13, 0x1F, testhost::kCtrl));
  ASSERT_TRUE(host_.WaitForFrame(testhost::kSend, testhost::kHmPause));
  machine_.Send(std::string(1, kXon));
  // 300 ms would carry more than 1000 codes at 38400 baud.
  EXPECT_FALSE(machine_.WaitForBytes(2, 300));
  ASSERT_TRUE(host_.AnswerHeld({0x1C0D, false, ""}));
  const Frame end = FinishRun();
  EXPECT_EQ(end.wParam, 0);
  EXPECT_EQ(MachineReceived(program.size()), program);
}

// However a receive is stopped from outside, the run ends by itself with exit
// code 0, and the line it was receiving is in the data file.
TEST_F(FrameTest, ReceiveStoppedFromOutsideKeepsWhatCame) {
  struct Case {
    const char* name;
    std::function<void()> stop;
    bool linkStands;
  };
  const Case cases[] = {
      {"Ctrl-C", [this] { host_.PostChar(0x03, 0x2E, testhost::kCtrl); }, true},
      {"SIGTERM", [this] { run_.Signal(SIGTERM); }, true},
      {"SIGINT", [this] { run_.Signal(SIGINT); }, true},
      {"host closes the link", [this] { host_.Disconnect(); }, false},
  };
  SettingsRecord settings;
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_.Reset();
    ASSERT_TRUE(StartProgram("1", "mill.set", "part.nc"));
    const int connection = host_.Connections();
    ASSERT_TRUE(WaitForPrint("Receiving lines until timeout..."));
    machine_.Send("G1X10\nG2Y5", 100);
    ASSERT_TRUE(WaitForPrint("G2Y5"));  // echoed: the unfinished line is in the program
    c.stop();
    EXPECT_EQ(run_.WaitExit(), 0);
    EXPECT_EQ(ReadFile("part.nc"), "G1X10\r\nG2Y5\r\n");
    // The last report may still be on its way to the host when the program has gone.
    if (c.linkStands) Eventually([&] { return !EndsOf(connection).empty(); });
    const std::vector<Frame> ends = EndsOf(connection);
    if (c.linkStands) {
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_EQ(ends[0].wParam, 1);
      EXPECT_EQ(ends[0].lParam, 2u);
    } else {
      EXPECT_TRUE(ends.empty());
    }
  }
}

// A host that stops answering cannot hold the program: one stop signal ends
// the wait for the line, the transfer takes its abort path (the end string
// is not sent) and the program ends without waiting for answers the host
// will never give; its last report still reaches the host.
TEST_F(FrameTest, StopSignalEndsARunWhoseHostDoesNotAnswer) {
  SettingsRecord settings;
  SettingsRecord::Text(settings.fields.txEndString, "%^J");
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  for (uint16_t msg : {testhost::kHmGetLine, testhost::kHmGetText, testhost::kHmTransferEnd}) {
    host_.HoldReplies(msg);
  }
  ASSERT_TRUE(StartProgram("0", "mill.set"));
  ASSERT_TRUE(host_.WaitForFrame(testhost::kSend, testhost::kHmGetLine));
  ASSERT_TRUE(run_.Signal(SIGTERM));
  EXPECT_EQ(run_.WaitExit(), 0);
  // The last report may still be on its way to the host when the program has gone.
  host_.WaitForFrame(testhost::kSend, testhost::kHmTransferEnd);
  const std::vector<Frame> ends = host_.FramesOf(testhost::kHmTransferEnd);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].wParam, 1);
  EXPECT_EQ(MachineReceived(), "");
}

}  // namespace
}  // namespace systest
