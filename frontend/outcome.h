// What a transfer came to: the exit status and the words for it. A failure
// names what failed (settings, data file, port, the program) and how to put
// it right.
#pragma once
#include <cstdint>
#include <string>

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
  std::string dataName;        // as the user gave it ("-" for the terminal side)
  std::string portName;        // "COM1"
  std::string portDevice;      // the device it stands for
  std::string portProblem;     // why vx itself cannot open that device; empty if it can
  std::string programExit;     // "exit status 3", "killed by signal 9"
  DataPlacement data;
  bool targetExisted = false;  // the file received into was there before
};

struct Outcome {
  int status = 0;        // 0 done, 1 aborted or failed
  std::string result;    // for the summary line: "done", "aborted", "failed"
  std::string message;   // empty when there is nothing more to say
};

Outcome JudgeOutcome(const SessionEnd& end, const OutcomeContext& ctx);

// "4,512 bytes", "1 byte".
std::string BytesText(uint64_t n);

}  // namespace vx
