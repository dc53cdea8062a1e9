// `vx serve`: the shop-floor service. One event loop (ppoll) over a signalfd
// (SIGTERM, SIGINT, SIGHUP, SIGCHLD), the control socket and its clients,
// and, for every machine, the host link, listening socket and output pipe
// of the one varnolix it runs at a time. A machine that is not sending has
// a receive open on its port; what arrives is stored by its program number
// (naming.h) or, being a request, answered (request.h). Operators send,
// receive, cancel and ask for the status through the control socket
// (control.h). Every transfer, request and refusal is a row in the
// transfer log (translog.h). Timers are deadlines on the monotonic clock
// that bound the wait; without one the loop sleeps until something happens.
#pragma once
#include <string>

namespace serve {

// Runs the service for the config file until SIGTERM or SIGINT; the exit
// status (0, or 2 for a config that cannot be used).
int RunService(const std::string& configPath);

}  // namespace serve
