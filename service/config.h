// The shop's configuration for `vx serve`: the service's own keys at the top
// of a TOML file and one [[machine]] table per machine (its port, settings,
// the folder it may send from, the folder punched programs land in, the
// request forms, and any settings key as an override). Every fault names the
// file, the line and the key, as "shop.toml:12: machine 'mill-3': baud: ...".
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/record.h"

namespace serve {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The remote request forms a machine understands: the request program's
// number, then comment words KEY=VALUE.
struct RequestForm {
  std::string program = "O9999";     // a received program of this number is a request
  std::string programKey = "PRG";    // (PRG=1234), (PRG=name)
  std::string blockKey = "BL";       // (BL=N1200)
  std::string listWord = "DIRLIST";  // (PRG=DIRLIST)
};

struct MachineConfig {
  std::string name;
  std::string port;                               // any port definition the transfer program takes
  std::string settingsFrom;                       // "profile fanuc-iso" or "settings mill.toml", for messages
  std::string programs;                           // what it may send and requests may ask for
  std::string received;                           // where punched programs land
  vx::RecordBytes sendRecord{}, receiveRecord{};  // the settings with the overrides applied
  uint32_t lineRate = 0;                          // baud past 65535 (VARNOLIX_COM1_BAUD); 0: the record's
  int xoffTolerance = 0;  // characters the control takes after its XOFF; 0: the default
  std::vector<std::pair<std::string, std::string>> overrides;  // settings keys set in the table
  RequestForm request;
  double requestDelayS = 5;                  // time for the operator to switch the control to read
  uint16_t onTimeoutButton = 3;              // the transmit-timeout box: 3 abort, 4 retry, 5 ignore
  std::string namePattern = "O{number}.nc";  // a program with a number
  std::string noNumberPattern = "{machine}-{stamp}.nc";  // one without
  int line = 0;                                          // where its table starts, for messages
};

// The shop-floor page ([web]): served only when the section is there.
struct WebConfig {
  bool enabled = false;
  std::string listen = "127.0.0.1:8480";  // ADDRESS:PORT, [v6]:PORT; loopback unless set
  std::string tokenHash;                  // vx serve --hash-token; empty: the page only shows
  uint64_t uploadLimitBytes = 16u << 20;  // the largest program the page takes
  int line = 0;                           // where the section starts, for messages
};

struct ServiceConfig {
  std::string path;        // the file it was read from
  std::string stateDir;    // the log and other state
  std::string runtimeDir;  // the control socket and the host links
  std::string logPath;     // the transfer log (SQLite)
  int keepBackups = 0;     // backups kept per program name; 0 = every one
  int keepLogDays = 0;     // log rows kept this many days; 0 = every one
  std::vector<MachineConfig> machines;
  WebConfig web;
};

// Reads and checks the whole file; throws ConfigError. Relative folders and
// settings files are taken from the config file's own folder.
ServiceConfig LoadConfig(const std::string& path, bool checkFolders = true);
// The same from text (path is only named in messages and gives the folder).
// checkFolders false: the program folder is not looked at and the received
// folder is not made (for reading untrusted text).
ServiceConfig ParseConfig(const std::string& text, const std::string& path, bool checkFolders = true);

// Where state and runtime files go when the config does not say: systemd's
// STATE_DIRECTORY / RUNTIME_DIRECTORY, else /var/lib/varnolix and
// /run/varnolix for root, else $XDG_STATE_HOME/varnolix (~/.local/state) and
// vx's own runtime folder.
std::string DefaultStateDir();
std::string DefaultRuntimeDir();

// A name that is safe as a file name and in messages: letters, digits, '-',
// '_' and '.', not starting with '.'.
bool PlainName(const std::string& name);

}  // namespace serve
