// What a transfer came to: the exit status and the words for it. A failure
// names what failed (settings, data file, port, the program) and how to put
// it right. The cause is varnolix's own, from the lines it wrote on standard
// error ("varnolix: open /dev/ttyUSB0: Permission denied (EACCES)"), each
// shown with vx's advice for it; only a varnolix that says nothing leaves vx
// to guess from what it can see of the device.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/session.h"

namespace vx {

// Where the lines of a receive into a file went. They are written beside it
// first and take its place at the end (partial.h).
enum class DataPlace { Direct, Replaced, NothingStored, KeptAside };
struct DataPlacement {
  DataPlace place = DataPlace::Direct;
  uint64_t bytes = 0;
  std::string keptAt;   // KeptAside: the file that holds them
  std::string keptWhy;  // and why it could not take the file's place
};

struct OutcomeContext {
  bool receive = false;
  std::string dataName;                  // as the user gave it ("-" for the terminal side)
  std::string portName;                  // "COM1"
  std::string portDevice;                // the device it stands for
  std::string portProblem;               // why vx itself cannot open that device; empty if it can
  std::string portGroup;                 // the device's group, to join for a device the user may not open
  bool portGroupJoined = false;          // the user is listed in it, but this login lacks it
  std::vector<std::string> portHolders;  // who holds the device: "varnolix (process 4711)"
  std::string programExit;               // "exit status 3", "killed by signal 9"
  DataPlacement data;
  bool targetExisted = false;  // the file received into was there before
};

struct Outcome {
  int status = 0;       // 0 done, 1 aborted or failed, or the port's own status (cli.h)
  std::string result;   // for the summary line: "done", "aborted", "failed"
  std::string message;  // empty when there is nothing more to say; lines after
                        // the first (varnolix's words, advice) are indented

  // What may have changed the data; their count is in result.
  std::vector<std::string> warnings;
};

Outcome JudgeOutcome(const SessionEnd& end, const OutcomeContext& ctx);

// "4,512 bytes", "1 byte".
std::string BytesText(uint64_t n);

}  // namespace vx
