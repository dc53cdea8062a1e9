// The event loop of one transfer; see serve.h.
#include "frontend/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "frontend/terminal.h"

namespace vx {

namespace {

// A lone Esc is given once nothing has followed it for this long.
constexpr double kLoneEscS = 0.03;
// The status line: redrawn at most this often while things happen, and once a
// second while nothing does, for the clock it shows. Without a terminal there
// is no status line and the loop sleeps until something comes.
constexpr double kStatusBusyS = 0.2;
constexpr double kStatusIdleS = 1.0;

// Milliseconds until the earliest of the deadlines (seconds of the loop's
// clock, negative for none), as poll takes them: -1 for none, rounded up so
// that the wake-up does not come just before the deadline.
int PollTimeoutMs(double now, std::initializer_list<double> deadlines) {
  double first = -1;
  for (double at : deadlines)
    if (at >= 0 && (first < 0 || at < first)) first = at;
  if (first < 0) return -1;
  double leftMs = (first - now) * 1000.0;
  if (leftMs <= 0) return 0;
  return leftMs >= 2e9 ? 2000000000 : int(leftMs) + 1;
}

void WindowSize(int fd, int* rows, int* cols) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0) {
    *rows = ws.ws_row;
    *cols = ws.ws_col;
  }
}

}  // namespace

void ServeLoop::Run() {
  int sigFd = InstallSignalPipe();
  double lastStatus = 0;
  bool busy = false;  // something came since the status line was drawn
  while (!(child_.exited && conn_ < 0)) {
    std::vector<pollfd> fds = {{sigFd, POLLIN, 0}};
    int iListen = -1, iConn = -1, iKeys = -1, iLines = -1, iOut = -1;
    auto add = [&fds](int fd) {
      fds.push_back({fd, POLLIN, 0});
      return int(fds.size()) - 1;
    };
    if (conn_ < 0 && !connected_ && listener_.fd() >= 0) iListen = add(listener_.fd());
    if (conn_ >= 0) iConn = add(conn_);
    if (keysOpen_) iKeys = add(streams_.keyFd);
    if (session_.WaitingForLine() && linesOpen_) iLines = add(0);
    // Drained all along, so the program never blocks on a full pipe.
    if (child_.outFd >= 0) iOut = add(child_.outFd);
    // Wait for the next thing that comes, or the next thing due: the lone Esc,
    // the status line. Nothing else here keeps time.
    double before = clock_();
    double escDue = keys_.Pending() && escSince_ >= 0 ? escSince_ + kLoneEscS : -1;
    double statusDue = screen_.terminal() ? lastStatus + (busy ? kStatusBusyS : kStatusIdleS) : -1;
    int n = poll(fds.data(), fds.size(), PollTimeoutMs(before, {escDue, statusDue}));
    if (n > 0) busy = true;
    if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    auto ready = [&](int i) { return i >= 0 && (fds[size_t(i)].revents & (POLLIN | POLLHUP | POLLERR)); };

    if (ready(0)) Signals();
    Reap(child_);  // a SIGCHLD may have been merged with another
    if (ready(iListen)) Accept();
    if (ready(iOut)) TakeOutput(false);
    if (ready(iConn)) ReadFrames();
    if (ready(iKeys)) ReadKeys();
    // A lone Esc is given once nothing has followed it for a moment, even
    // while the program keeps the loop busy with its output.
    if (!keys_.Pending()) {
      escSince_ = -1;
    } else if (escSince_ < 0) {
      escSince_ = clock_();
    } else if (clock_() - escSince_ >= kLoneEscS) {
      escSince_ = -1;
      for (const Key& k : keys_.Flush()) session_.OnKey(k);
    }
    if (ready(iLines)) {
      linesOpen_ = source_.Fill();
      session_.LinesReady();
    }
    SendOut();
    double now = clock_();
    if (screen_.terminal() && now - lastStatus >= (busy ? kStatusBusyS : kStatusIdleS)) {
      lastStatus = now;
      busy = false;
      screen_.SetStatus(session_.Status());
    }
    screen_.Flush();
  }
  // What it wrote just before it ended.
  TakeOutput(true);
  screen_.Flush();
}

void ServeLoop::TakeOutput(bool last) {
  for (const std::string& line : TakeProgramLines(child_, last)) session_.OnProgramLine(line);
}

void ServeLoop::Signals() {
  while (int sig = TakeSignal()) {
    if (sig == SIGCHLD) {
      Reap(child_);
    } else if (sig == SIGWINCH) {
      int rows = 0, cols = 0;
      WindowSize(streams_.screenFd, &rows, &cols);
      screen_.Resize(rows, cols);
    } else {
      ++interrupts_;
      if (interrupts_ == 1 && conn_ >= 0)
        session_.OnInterrupt();
      else
        Escalate(interrupts_);
      if (sig == SIGHUP) keysOpen_ = false;  // the terminal has gone
    }
  }
}

// A program that does not end when asked: SIGTERM on the second request,
// SIGKILL on the third; SIGTERM at once before it has connected.
void ServeLoop::Escalate(int requests) {
  if (child_.exited) return;
  if (requests == 2 || (requests >= 1 && !connected_)) kill(child_.pid, SIGTERM);
  if (requests >= 3) kill(child_.pid, SIGKILL);
}

void ServeLoop::Accept() {
  conn_ = listener_.Accept(&refusedPeer_);
  if (conn_ < 0) return;
  connected_ = true;
  listener_.Close();
  fcntl(conn_, F_SETFL, fcntl(conn_, F_GETFL) | O_NONBLOCK);
}

void ServeLoop::CloseConnection() {
  close(conn_);
  conn_ = -1;
}

void ServeLoop::ReadFrames() {
  char buf[8192];
  ssize_t got = read(conn_, buf, sizeof buf);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    CloseConnection();
    return;
  }
  reader_.Feed(buf, size_t(got));
  while (auto f = reader_.Next()) session_.OnFrame(*f);
  if (reader_.broken()) session_.LinkBroken(reader_.error());
  // The program takes a broken link as the end of its host.
  if (!session_.end().linkError.empty()) CloseConnection();
}

void ServeLoop::ReadKeys() {
  char buf[256];
  ssize_t got = read(streams_.keyFd, buf, sizeof buf);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    // Nobody left at the terminal: end the transfer as a stop request would.
    keysOpen_ = false;
    if (conn_ >= 0) session_.OnInterrupt();
    return;
  }
  for (const Key& k : keys_.Feed(std::string(buf, size_t(got)))) {
    session_.OnKey(k);
    Escalate(session_.ctrlCPresses());
  }
}

void ServeLoop::SendOut() {
  for (const Frame& f : session_.TakeOutgoing())
    if (conn_ >= 0 && !WriteAll(conn_, EncodeFrame(f))) CloseConnection();
}

}  // namespace vx
