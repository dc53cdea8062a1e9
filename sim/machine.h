// A simulated machine tool control on a pseudo-terminal: it reads a program
// that the other side sends (storing it decoded, with a buffer that fills and
// drains and XOFF/XON at its marks), or punches a program of its own to the
// other side, in one of the four line modes, speaking the reader and punch
// control codes and the block protocol. Fault options make it misbehave on
// purpose. One thread; it waits in ppoll and paces itself on an absolute
// monotonic schedule, since a pseudo-terminal paces nothing.
//
// RunMachine is the loop on the pseudo-terminal. The control it drives
// (control.h and its parts) takes the time as an argument and hands back the
// rows to write, so that it runs in tests without a line or a clock.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/codes.h"
#include "sim/port.h"

namespace sim {

// The line modes, as the transfer program numbers them.
enum LineMode { MODE_PLAIN = 0, MODE_READER = 1, MODE_PUNCH = 2, MODE_BLOCK = 3 };

struct MachineOptions {
  LineFormat line;
  CodeSet code = CodeSet::Iso;
  int mode = MODE_PLAIN;

  // Sending: the machine punches this file to the other side.
  bool send = false;
  std::string sendFile;
  int feedCount = 0;  // leader and trailer rows (modes 0 to 2)

  // Receiving: where the decoded program goes ("-" or empty: no file).
  std::string outPath;
  // Called with every stored line as it is stored (standard output, tests).
  std::function<void(const std::string&)> onLine;

  std::string link;                 // symbolic link to the slave; empty = none
  uint32_t machineBaud = 0;         // reading: the buffer empties at this rate; sending: the
                                    // machine punches at it; 0 = the line's rate
  uint32_t bufferBytes = 256;       // the control's input buffer; 0 = no buffer, no XOFF
  uint32_t highMark = 0;            // XOFF at this fill; 0 = three quarters
  uint32_t lowMark = 0;             // XON at this fill; 0 = one quarter
  uint32_t xoffTolerance = 10;      // characters that may still arrive after XOFF
  uint32_t nakEvery = 0;            // block mode: every Nth frame is refused; 0 = never
  int64_t stopAnsweringAfter = -1;  // go silent after this many answers (sending: lines); -1 = never
  int64_t dropXon = 0;              // the Nth XON is lost on the line; 0 = none
  int64_t corruptParity = 0;        // sending: the Nth program code has its parity flipped; 0 = none
  int startDelayMs = 200;           // after the other side opens the line, before the machine starts
  // Reading: the other side closing the line before a program came (a
  // service's listening receive making way for its send) does not end the
  // run; the machine waits for the next open, as a real control stays on.
  bool stay = false;
  bool keepRows = false;  // keep every row received (for the tape picture)
  bool verbose = false;   // tell every event, not only alarms and the summary

  // Ending from outside: a descriptor that becomes readable (an eventfd, a
  // pidfd), and a flag set by a signal handler with the signals that ppoll
  // lets through while it waits.
  int stopFd = -1;
  const volatile sig_atomic_t* stopFlag = nullptr;
  const sigset_t* waitMask = nullptr;
  // Called once the line is there, with the name to give the other side.
  std::function<void(const std::string&)> onReady;
  // Where events, alarms and the summary are told; nullptr = nowhere.
  FILE* log = stderr;
};

struct MachineReport {
  bool setupFailed = false;
  std::string setupError;
  std::string portName;
  bool peerOpened = false;
  bool completed = false;           // the transfer reached its proper end
  std::vector<std::string> lines;   // receiving: the program as stored
  std::vector<std::string> alarms;  // everything the control objects to
  std::vector<uint8_t> rows;        // keepRows: every row received, in order
  uint64_t rowsIn = 0, rowsOut = 0;
  uint32_t xoffsSent = 0, xonsSent = 0, xonsDropped = 0;
  uint32_t mostAfterXoff = 0;  // the most characters that came after one XOFF
  uint32_t parityErrors = 0;
  uint32_t framesReceived = 0, naksSent = 0, naksReceived = 0;
  uint32_t linesSent = 0;
  bool interrupted = false;  // ended by a signal or the stop descriptor
  // Reading with a buffer: reads that found more rows waiting than the XOFF
  // tolerance, so the machine had been away from the line longer than a
  // control may be, and its XOFF and XON came late (a loaded computer).
  uint32_t lateReads = 0;
};

// Runs the machine until the other side has opened and closed the line again
// (with stay, once a program came), or until it is stopped from outside.
MachineReport RunMachine(const MachineOptions& options);

}  // namespace sim
