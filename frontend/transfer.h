// One transfer from the shell: check what the user named, write the settings
// for varnolix, listen for it, start it, serve it until it ends, and say how
// it went.
#pragma once
#include <cstdint>
#include <string>

#include "frontend/record.h"

namespace vx {

struct TransferRequest {
  bool receive = false;
  std::string data;              // a file, or "-" for standard input or output
  RecordBytes record{};          // the settings to use
  std::string settingsLabel;     // where they came from, for the header line
  std::string port;              // --port: the device for the settings' COM port
  std::string settingsPort;      // else the device the settings name; empty: none
  std::string settingsPortFrom;  // and where they name it
  uint32_t lineRate = 0;         // baud past the record's 16 bits; 0: the record's rate
  int xoffTolerance = 0;         // xoff_tolerance of the settings; 0: the default
  double waitSeconds = -1;       // --wait for a port that is not there yet; -1: the default
  uint16_t onTimeout = 3;        // IDABORT, IDRETRY or IDIGNORE
  std::string textsFile;         // replaces the built-in texts; empty = none
  bool batch = false;            // never ask a person, even on a terminal
  bool force = false;      // receive: replace an existing file; send: send what the check found fault with
  bool checkOnly = false;  // send: check the program, send nothing
};

// Runs it and returns the exit status (cli.h: 0, 1, 3, or 2 and 4 for what is
// refused before the transfer starts). Messages go to standard error.
int RunTransferCommand(const TransferRequest& request);

}  // namespace vx
