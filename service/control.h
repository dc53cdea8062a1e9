// The control socket between the service and `vx`: a Unix stream socket in
// the service's runtime folder (serve.sock), admitting the service's own
// user, root and the members of the service's group. One request per
// connection, a line of words (names and sizes carry no spaces, a file's
// bytes follow their line); the service answers with lines:
//
//   send MACHINE NAME SIZE FORCE\n<bytes>   -> wait/progress/note ... then done RESULT TEXT
//   receive MACHINE\n                      -> wait/progress ... data SIZE\n<bytes>, done RESULT TEXT
//   cancel MACHINE\n                       -> done RESULT TEXT
//   status\n                               -> machine NAME TEXT ... then done ok
#pragma once
#include <string>

namespace serve {

constexpr const char* kSocketName = "serve.sock";

// --service PATH, else $VARNOLIX_SERVICE, else serve.sock in vx's own
// runtime folder when there is one, else in /run/varnolix.
std::string FindServiceSocket(const std::string& given);

// The commands as vx runs them; the exit status (cli.h).
int ClientSend(const std::string& socketPath, const std::string& machine, const std::string& file,
               bool force);
int ClientReceive(const std::string& socketPath, const std::string& machine, const std::string& file,
                  bool force);
int ClientCancel(const std::string& socketPath, const std::string& machine);
int ClientStatus(const std::string& socketPath);

}  // namespace serve
