// The event loop of one transfer: it polls the signal pipe, the listening
// socket until varnolix connects, the connection, varnolix's standard error,
// the keys (with a person at the terminal) and standard input while a host
// line is awaited, feeds what comes to the session and sends on what the
// session puts out. It ends when varnolix has exited and its connection is
// closed.
#pragma once
#include <functional>
#include <string>

#include "frontend/frame.h"
#include "frontend/hostlines.h"
#include "frontend/keys.h"
#include "frontend/link.h"
#include "frontend/program.h"
#include "frontend/screen.h"
#include "frontend/session.h"

namespace vx {

// Where the screen, the keys and the data go in this run.
struct Streams {
  bool dataIsStd = false;
  int screenFd = 1;  // standard error when received lines go to standard output
  int keyFd = 0;     // /dev/tty when lines come from standard input
  int ttyFd = -1;    // that /dev/tty, to close again
  bool interactive = false;
};

class ServeLoop {
 public:
  ServeLoop(Child& child, HostListener& listener, Session& session, Screen& screen, const Streams& streams,
            FdLineSource& source, std::function<double()> clock)
      : child_(child),
        listener_(listener),
        session_(session),
        screen_(screen),
        streams_(streams),
        source_(source),
        clock_(std::move(clock)),
        keysOpen_(streams.interactive) {}

  // Throws std::runtime_error when polling fails.
  void Run();

  bool connected() const { return connected_; }
  const std::string& refusedPeer() const { return refusedPeer_; }

 private:
  void Signals();
  void Escalate(int requests);
  void Accept();
  void CloseConnection();
  void ReadFrames();
  void ReadKeys();
  void SendOut();
  void TakeOutput(bool last);

  Child& child_;
  HostListener& listener_;
  Session& session_;
  Screen& screen_;
  const Streams& streams_;
  FdLineSource& source_;
  std::function<double()> clock_;
  int conn_ = -1;
  bool connected_ = false;
  bool keysOpen_;
  bool linesOpen_ = true;
  int interrupts_ = 0;
  FrameReader reader_;
  KeyDecoder keys_;
  double escSince_ = -1;  // when a lone Esc began to wait for what may follow it
  std::string refusedPeer_;
};

}  // namespace vx
