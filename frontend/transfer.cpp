// Running one transfer; see transfer.h. The event loop polls the signal
// pipe, the listening socket until varnolix connects, the connection, the
// keys (with a person at the terminal) and standard input while a host line
// is awaited; it ends when varnolix has exited and its connection is closed.
#include "frontend/transfer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "frontend/cli.h"
#include "frontend/hostlines.h"
#include "frontend/link.h"
#include "frontend/outcome.h"
#include "frontend/paths.h"
#include "frontend/settings_file.h"
#include "frontend/settings_form.h"
#include "frontend/terminal.h"

namespace vx {

namespace {

// Refused before anything starts: exit status 2.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Could not run: exit status 1.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Why vx could not use the device; empty when it looks usable.
std::string DeviceProblem(const std::string& dev) {
  struct stat st;
  if (stat(dev.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISCHR(st.st_mode)) return "it is not a serial device";
  if (access(dev.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
  return "";
}

std::string Dirname(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// The line settings in a few words: "9600 7E2, iso code, reader mode".
std::string LineSummary(const RecordBytes& rec, bool receive) {
  std::string parity = SettingValueText(rec, "parity");
  return SettingValueText(rec, "baud") + " " + SettingValueText(rec, "data_bits") +
         char(toupper(parity[0])) + SettingValueText(rec, "stop_bits") + ", " +
         SettingValueText(rec, "code") + " code, " +
         SettingValueText(rec, receive ? "receive_mode" : "send_mode") + " mode";
}

struct Child {
  pid_t pid = -1;
  bool exited = false;
  int status = 0;
};

Child Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child c;
  c.pid = fork();
  if (c.pid < 0) throw Failed(std::string("cannot start varnolix: ") + std::strerror(errno));
  if (c.pid == 0) {
    ResetSignalsForChild();
    // Its own process group: keys reach it only as vx posts them.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(2, 1);  // never into received data on standard output
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return c;
}

void WindowSize(int fd, int* rows, int* cols) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0) {
    *rows = ws.ws_row;
    *cols = ws.ws_col;
  }
}

bool Utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = getenv(name);
    if (v && *v) {
      std::string s = v;
      for (char& c : s) c = char(tolower(c));
      return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
  }
  return false;
}

int Run(const TransferRequest& rq) {
  bool dataIsStd = rq.data == "-";
  // The screen: standard output, unless received lines go there.
  int screenFd = rq.receive && dataIsStd ? 2 : 1;
  // The keys: standard input, unless lines come from there.
  int keyFd = 0;
  int ttyFd = -1;
  if (!rq.receive && dataIsStd) {
    ttyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    keyFd = ttyFd;
  }
  bool interactive = !rq.batch && keyFd >= 0 && isatty(keyFd) && isatty(screenFd);

  // The data file.
  OutcomeContext ctx;
  ctx.receive = rq.receive;
  ctx.dataName = dataIsStd ? (rq.receive ? "(standard output)" : "(standard input)") : rq.data;
  DataShape shape;
  std::string dataArg, childCwd;
  if (!dataIsStd) {
    std::string abs = Absolute(rq.data);
    struct stat st;
    if (!rq.receive) {
      std::string bytes;
      if (stat(abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Refused("the data file " + rq.data + " is a folder; name the file to send");
      try {
        bytes = ReadWholeFile(abs);
      } catch (const std::system_error& e) {
        throw Refused("cannot read the data file " + rq.data + ": " + e.code().message() +
                      "; check the name and that you may read it");
      }
      std::string eol = SettingValueText(rq.record, "eol_string");
      unsigned eolLen = eol.empty() ? 1 : unsigned(eol.size());
      shape = CountDataLines(bytes, SettingValueText(rq.record, "skip_blank_lines") == "true", eolLen);
    } else {
      if (stat(abs.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Refused("the data file " + rq.data + " is a folder; name a file to receive into");
        if (!rq.force)
          throw Refused("the data file " + rq.data + " exists; add --force to replace it, or name another file");
      }
      std::string dir = Dirname(abs);
      if (access(dir.c_str(), W_OK) != 0)
        throw Refused("cannot create the data file " + rq.data + " in " + dir + ": " + std::strerror(errno));
    }
    // The program holds at most 127 characters of a name: run it in the
    // file's folder when the whole path is longer.
    dataArg = abs;
    if (abs.size() > 127) {
      childCwd = Dirname(abs);
      dataArg = abs.substr(abs.rfind('/') + 1);
      if (dataArg.size() > 127)
        throw Refused("the data file name " + dataArg + " is longer than 127 characters; rename it");
    }
  }

  // The port.
  int16_t port = int16_t(GetField(rq.record, "port"));
  if (port < 0 || port > 8)
    throw Refused("the settings name port number " + std::to_string(port) +
                  ", which is not COM1 to COM9; set port = \"COM1\" (vx settings set FILE port=COM1)");
  ctx.portName = "COM" + std::to_string(port + 1);
  std::string envName = "VARNOLIX_" + ctx.portName;
  std::vector<std::pair<std::string, std::string>> env;
  if (!rq.port.empty()) {
    std::string problem = DeviceProblem(rq.port);
    if (!problem.empty())
      throw Refused("cannot use the port " + rq.port + ": " + problem +
                    ". vx ports lists the serial ports; you need to be in the device's group (often dialout)");
    ctx.portDevice = rq.port;
    env.push_back({envName, rq.port});
  } else {
    const char* set = getenv(envName.c_str());
    ctx.portDevice = set && *set ? set : "/dev/ttyS" + std::to_string(port);
  }

  Texts texts(interactive);
  if (!rq.textsFile.empty()) {
    try {
      texts.Load(rq.textsFile);
    } catch (const std::system_error& e) {
      throw Refused("cannot read the texts file " + rq.textsFile + ": " + e.code().message());
    } catch (const std::runtime_error& e) {
      throw Refused(e.what());
    }
  }

  std::string program = FindTransferProgram();
  if (program.empty())
    throw Failed("cannot find the transfer program varnolix beside vx (" + ExeDir() +
                 ") or on PATH; install it with vx (make install) or add its folder to PATH");

  std::string runDir;
  try {
    runDir = PrepareRuntimeDir();
  } catch (const LinkError& e) {
    throw Failed(e.what());
  }
  env.push_back({"VARNOLIX_RUNTIME_DIR", runDir});
  HostListener listener(runDir);
  char hex[8];
  snprintf(hex, sizeof hex, "%04X", unsigned(listener.handle()));
  std::string settingsPath = runDir + "/set-" + hex + ".set";
  if (settingsPath.find(' ') != std::string::npos)
    throw Failed("the runtime folder " + runDir + " has a space in its path, which the program's "
                 "command line cannot carry; set VARNOLIX_RUNTIME_DIR to another folder");
  WriteSettingsFile(settingsPath, rq.record, SettingsFormat::Binary);
  struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() { unlink(path.c_str()); }
  } removeSettings{settingsPath};

  // The screen and the keys.
  ScreenOptions so;
  so.fd = screenFd;
  so.terminal = isatty(screenFd);
  const char* noColor = getenv("NO_COLOR");
  const char* term = getenv("TERM");
  // A terminal that cannot move its cursor gets the plain output.
  if (term && std::string(term) == "dumb") so.terminal = false;
  so.color = so.terminal && !(noColor && *noColor);
  so.unicode = Utf8Locale();
  if (so.terminal) WindowSize(screenFd, &so.rows, &so.cols);
  Screen screen(so);
  int sigFd = InstallSignalPipe();
  if (so.terminal) SetScreenFdForReset(screenFd);
  if (interactive) EnterRawMode(keyFd);

  FdLineSource source(0);
  FdLineSink sink(1);
  SessionOptions sopt;
  sopt.receive = rq.receive;
  sopt.interactive = interactive;
  sopt.onTimeoutButton = rq.onTimeout;
  sopt.total = shape;
  Session session(sopt, screen, texts, dataIsStd && !rq.receive ? &source : nullptr,
                  dataIsStd && rq.receive ? &sink : nullptr, Now);

  std::string header = std::string(rq.receive ? "receive " : "send ") +
                       (dataIsStd ? ctx.dataName : rq.data);
  if (!rq.receive && !dataIsStd) header += " (" + std::to_string(shape.lines) + " lines)";
  header += rq.receive ? " from " : " to ";
  header += ctx.portName + " (" + ctx.portDevice + "), " + LineSummary(rq.record, rq.receive);
  if (!rq.settingsLabel.empty()) header += ", " + rq.settingsLabel;
  screen.Own("vx: " + header + "\n", Style::Note);
  screen.Flush();

  std::vector<std::string> args = {rq.receive ? "1" : "0", hex, settingsPath};
  if (!dataIsStd) args.push_back(dataArg);
  Child child = Spawn(program, args, childCwd, env);

  int conn = -1;
  bool connEver = false;
  FrameReader reader;
  KeyDecoder keys;
  bool keysOpen = interactive;
  bool stdinOpen = true;
  int interrupts = 0;
  double lastStatus = 0;
  double startedAt = Now();
  std::string refusedPeer;

  auto sendOut = [&] {
    for (const Frame& f : session.TakeOutgoing())
      if (conn >= 0 && !WriteAll(conn, EncodeFrame(f))) {
        close(conn);
        conn = -1;
      }
  };
  auto escalate = [&](int presses) {
    // The program does not answer: SIGTERM on the second request, SIGKILL on the third.
    if (child.exited) return;
    if (presses == 2 || (presses >= 1 && conn < 0 && !connEver)) kill(child.pid, SIGTERM);
    if (presses >= 3) kill(child.pid, SIGKILL);
  };

  while (!(child.exited && conn < 0)) {
    std::vector<pollfd> fds;
    fds.push_back({sigFd, POLLIN, 0});
    int iListen = -1, iConn = -1, iKeys = -1, iStdin = -1;
    if (conn < 0 && !connEver && listener.fd() >= 0) iListen = int(fds.size()), fds.push_back({listener.fd(), POLLIN, 0});
    if (conn >= 0) iConn = int(fds.size()), fds.push_back({conn, POLLIN, 0});
    if (keysOpen) iKeys = int(fds.size()), fds.push_back({keyFd, POLLIN, 0});
    if (session.WaitingForLine() && stdinOpen) iStdin = int(fds.size()), fds.push_back({0, POLLIN, 0});
    int timeoutMs = keys.Pending() ? 30 : 200;
    int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0 && errno != EINTR) throw Failed(std::string("poll: ") + std::strerror(errno));

    if (n > 0 && (fds[0].revents & POLLIN)) {
      while (int sig = TakeSignal()) {
        if (sig == SIGCHLD) {
          int status;
          if (!child.exited && waitpid(child.pid, &status, WNOHANG) == child.pid) {
            child.exited = true;
            child.status = status;
          }
        } else if (sig == SIGWINCH) {
          int rows = 0, cols = 0;
          WindowSize(screenFd, &rows, &cols);
          screen.Resize(rows, cols);
        } else {
          ++interrupts;
          if (interrupts == 1 && conn >= 0) session.OnInterrupt();
          else escalate(interrupts);
          if (sig == SIGHUP) keysOpen = false;  // the terminal has gone
        }
      }
    }
    // A SIGCHLD may have been merged with another; look once more.
    if (!child.exited) {
      int status;
      if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
        child.exited = true;
        child.status = status;
      }
    }
    if (iListen >= 0 && (fds[size_t(iListen)].revents & POLLIN)) {
      conn = listener.Accept(&refusedPeer);
      if (conn >= 0) {
        connEver = true;
        listener.Close();
        fcntl(conn, F_SETFL, fcntl(conn, F_GETFL) | O_NONBLOCK);
      }
    }
    if (iConn >= 0 && (fds[size_t(iConn)].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[8192];
      ssize_t got = read(conn, buf, sizeof buf);
      if (got > 0) {
        reader.Feed(buf, size_t(got));
        while (auto f = reader.Next()) session.OnFrame(*f);
        if (reader.broken()) session.LinkBroken(reader.error());
        if (!session.end().linkError.empty()) {
          close(conn);
          conn = -1;
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(conn);
        conn = -1;
      }
    }
    if (iKeys >= 0 && (fds[size_t(iKeys)].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[256];
      ssize_t got = read(keyFd, buf, sizeof buf);
      if (got > 0) {
        for (const Key& k : keys.Feed(std::string(buf, size_t(got)))) {
          session.OnKey(k);
          escalate(session.ctrlCPresses());
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        keysOpen = false;
        // Nobody left to answer: end the transfer as a stop request would.
        if (session.WaitingForPerson() || conn >= 0) session.OnInterrupt();
      }
    } else if (keys.Pending() && n == 0) {
      for (const Key& k : keys.Flush()) session.OnKey(k);
    }
    if (iStdin >= 0 && (fds[size_t(iStdin)].revents & (POLLIN | POLLHUP | POLLERR))) {
      stdinOpen = source.Fill();
      session.LinesReady();
    }
    sendOut();
    double now = Now();
    if (so.terminal && now - lastStatus >= 0.2) {
      lastStatus = now;
      screen.SetStatus(session.Status());
    }
    screen.Flush();
  }
  if (ttyFd >= 0) close(ttyFd);

  // The summary.
  RestoreTerminal();
  const SessionEnd& end = session.end();
  ctx.programExit = ExitText(child.status);
  if (end.portFailed) ctx.portProblem = DeviceProblem(ctx.portDevice);
  if (!connEver && !refusedPeer.empty()) ctx.programExit += "; " + refusedPeer;
  if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 127 && !end.hello)
    ctx.programExit = "it could not be started from " + program;
  Outcome outcome = JudgeOutcome(end, ctx);
  screen.End();
  const Progress& p = session.progress();
  double took = end.started ? p.elapsed(Now()) : Now() - startedAt;
  uint64_t codes = rq.receive ? p.chars() : end.count;
  uint64_t lines = rq.receive ? (end.ended ? end.count : p.line()) : p.line();
  std::string summary = std::string(rq.receive ? "receive: " : "send: ") + std::to_string(lines) +
                        " lines, " + std::to_string(codes) + (rq.receive ? " characters, " : " codes, ") +
                        Clock(took) + ", " + outcome.result;
  screen.NewLine();
  screen.Own(summary + "\n", outcome.status == 0 ? Style::Prompt : Style::Error);
  screen.Flush();
  if (!outcome.message.empty()) fprintf(stderr, "vx: %s\n", outcome.message.c_str());
  return outcome.status;
}

}  // namespace

int RunTransferCommand(const TransferRequest& request) {
  try {
    return Run(request);
  } catch (const Refused& e) {
    RestoreTerminal();
    fprintf(stderr, "vx: %s\n", e.what());
    return EXIT_USAGE;
  } catch (const SettingsError& e) {
    RestoreTerminal();
    fprintf(stderr, "vx: %s\n", e.what());
    return EXIT_USAGE;
  } catch (const std::exception& e) {
    RestoreTerminal();
    fprintf(stderr, "vx: %s\n", e.what());
    return EXIT_FAILED;
  }
}

}  // namespace vx
