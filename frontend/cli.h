// The command line of vx: its commands and options (CLI11), and the exit
// status of each run: 0 a transfer that ended normally (or a command that
// did its work), 1 an aborted or failed transfer, 2 a usage or settings error,
// 3 a transfer done with warnings, 4 a program that a send's check found
// fault with, so nothing was sent,
// 10 to 13 a port that cannot be used, one status per cause so that a script
// can tell them apart.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "frontend/settings_sources.h"

namespace CLI {
class App;
}

namespace vx {

enum ExitStatus {
  EXIT_DONE = 0,
  EXIT_FAILED = 1,
  EXIT_USAGE = 2,
  EXIT_WARNINGS = 3,          // done, with what may have changed the data
  EXIT_CHECK = 4,             // the check before a send found something; nothing sent
  EXIT_PORT_MISSING = 10,     // no such device
  EXIT_PORT_DENIED = 11,      // the user may not open it
  EXIT_PORT_HELD = 12,        // another program holds it
  EXIT_PORT_NOT_SERIAL = 13,  // it is no serial device
};

// Where the parsed options land.
struct CliValues {
  std::string data;                 // send / receive FILE|-
  SettingsSources from;             // --settings, --profile, --set KEY=VALUE / settings set KEY=VALUE
  std::string port;                 // --port
  double waitSeconds = -1;          // --wait; -1: the default
  std::string onTimeout = "abort";  // --on-timeout
  std::string texts;                // --texts
  bool batch = false, force = false;
  bool check = false;        // send --check: only check the program
  std::string file, output;  // settings new/show/set/convert
  std::string to;            // convert --to
  // The service: vx serve, status, log, cancel, and send/receive --machine.
  std::string machine;  // --machine NAME: through the running service
  std::string service;  // --service PATH: its control socket
  std::string config;   // serve --config / log --config
  std::string logPath;  // log --log
  std::string since;    // log --since
  bool failed = false, json = false, csv = false, configCheck = false, hashToken = false;
};

// The whole command tree; also used to check the man page against it.
std::unique_ptr<CLI::App> MakeCli(CliValues& values);

int RunCli(int argc, char** argv);

}  // namespace vx
