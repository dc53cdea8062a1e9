// Running one transfer; see transfer.h. First everything the user named is
// checked (data file, port, texts), so that a mistake ends with status 2
// before anything starts. Then the settings go to a file in the runtime
// folder, vx listens on a fresh window handle, starts varnolix, serves it
// (serve.h) and says how it went.
#include "frontend/transfer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "frontend/cli.h"
#include "frontend/hostlines.h"
#include "frontend/link.h"
#include "frontend/outcome.h"
#include "frontend/partial.h"
#include "frontend/paths.h"
#include "frontend/precheck.h"
#include "frontend/program.h"
#include "frontend/serve.h"
#include "frontend/settings_file.h"
#include "frontend/settings_form.h"
#include "frontend/terminal.h"
#include "posix/clock.h"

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
// The port named is no serial device: its own exit status.
struct NotSerial : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A named port that is not there yet (an adapter being plugged in, a
// simulator starting) is waited for this long unless --wait says otherwise.
constexpr double kDefaultPortWaitS = 3;

using Env = std::vector<std::pair<std::string, std::string>>;

// Seconds on the monotonic clock: the clock the session and the serve loop take.
double Now() { return double(posix::MonotonicNowNs()) / double(posix::kNsPerS); }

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

// The line settings in a few words: "9600 7E2, iso code, reader mode".
std::string LineSummary(const RecordBytes& rec, bool receive, uint32_t lineRate) {
  std::string parity = SettingValueText(rec, "parity");
  return (lineRate != 0 ? std::to_string(lineRate) : SettingValueText(rec, "baud")) + " " +
         SettingValueText(rec, "data_bits") + char(toupper(parity[0])) + SettingValueText(rec, "stop_bits") +
         ", " + SettingValueText(rec, "code") + " code, " +
         SettingValueText(rec, receive ? "receive_mode" : "send_mode") + " mode";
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

Streams ChooseStreams(const TransferRequest& rq) {
  Streams s;
  s.dataIsStd = rq.data == "-";
  if (rq.receive && s.dataIsStd) s.screenFd = 2;
  if (!rq.receive && s.dataIsStd) {
    s.ttyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    s.keyFd = s.ttyFd;
  }
  // A person answers only when the keys come from a terminal and the
  // questions can be seen on one.
  s.interactive = !rq.batch && s.keyFd >= 0 && isatty(s.keyFd) && isatty(s.screenFd);
  return s;
}

// The data file as varnolix will get it: checked, counted for the progress,
// and its name as it goes on the command line. A receive into a file goes
// into a temporary file beside it (partial.h).
struct DataPlan {
  DataShape shape;
  std::string arg;      // empty: host lines
  std::string cwd;      // where varnolix runs, when the name alone is passed
  std::string target;   // receive: the file to put in place at the end
  std::string partial;  // and the temporary file; empty: written directly
  int targetMode = -1;  // the permissions of the file it replaces
  bool targetExisted = false;
  std::vector<check::Finding> findings;  // send: what the check before it found
};

DataPlan PlanData(const TransferRequest& rq) {
  DataPlan plan;
  if (rq.data == "-") {
    // A send streams standard input: only --check reads it all first.
    if (rq.checkOnly) {
      check::ProgramChecker checker = CheckerFor(rq.record);
      char piece[65536];
      for (ssize_t n; (n = read(0, piece, sizeof piece)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Refused(std::string("cannot read standard input: ") + std::strerror(errno));
        checker.Feed(piece, size_t(n));
      }
      plan.findings = checker.Finish();
    }
    return plan;
  }
  std::string abs = Absolute(rq.data);
  struct stat st;
  bool exists = stat(abs.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw Refused("the data file " + rq.data + " is a folder; name a file");
  if (!rq.receive) {
    std::string eol = SettingValueText(rq.record, "eol_string");
    bool skipBlank = SettingValueText(rq.record, "skip_blank_lines") == "true";
    // Counted in pieces, so vx stays small whatever the size of the program.
    DataLineCounter counter(skipBlank, eol.empty() ? 1 : unsigned(eol.size()));
    check::ProgramChecker checker = CheckerFor(rq.record);
    int fd = open(abs.c_str(), O_RDONLY | O_CLOEXEC);
    int readError = fd < 0 ? errno : 0;
    char piece[65536];
    while (fd >= 0) {
      ssize_t n = read(fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readError = errno;
      if (n <= 0) break;
      counter.Feed(piece, size_t(n));
      checker.Feed(piece, size_t(n));
    }
    if (fd >= 0) close(fd);
    if (readError != 0)
      throw Refused("cannot read the data file " + rq.data + ": " + std::strerror(readError) +
                    "; check the name and that you may read it");
    plan.shape = counter.Finish();
    plan.findings = checker.Finish();
  } else {
    if (exists && !rq.force)
      throw Refused("the data file " + rq.data + " exists; add --force to replace it, or name another file");
    // A device or a pipe is written directly: it holds nothing to lose, and
    // a rename would take its place.
    if (!exists || S_ISREG(st.st_mode)) {
      // Through a link, the file it names is replaced and the link stays.
      char resolved[PATH_MAX];
      plan.target = exists && realpath(abs.c_str(), resolved) ? resolved : abs;
      plan.targetExisted = exists;
      if (exists) plan.targetMode = int(st.st_mode & 0777);
      if (exists && access(plan.target.c_str(), W_OK) != 0)
        throw Refused("cannot replace the data file " + rq.data + ": " + std::strerror(errno));
      std::string dir = Dirname(plan.target);
      if (access(dir.c_str(), W_OK) != 0)
        throw Refused("cannot create the data file " + rq.data + " in " + dir + ": " + std::strerror(errno));
      // varnolix gets the temporary name, which must fit its buffer too.
      std::string name = plan.target.substr(plan.target.rfind('/') + 1);
      if (name.size() + kPartialNameExtra > 125)
        throw Refused("the data file name " + name + " is longer than " +
                      std::to_string(125 - kPartialNameExtra) + " characters; rename it");
      plan.partial = PartialPath(plan.target, getpid());
      abs = plan.partial;
    }
  }
  // The program holds at most 127 characters of a name: run it in the
  // file's folder when the whole path is longer. "./" keeps a leading blank.
  plan.arg = abs;
  if (abs.size() > 127) {
    plan.cwd = Dirname(abs);
    plan.arg = "./" + abs.substr(abs.rfind('/') + 1);
    if (plan.arg.size() > 127)
      throw Refused("the data file name " + plan.arg.substr(2) + " is longer than 125 characters; rename it");
  }
  return plan;
}

// The port the settings name, the device behind it, and why that device:
// --port, else a device the settings name, else VARNOLIX_COMn, else the
// system's default for COMn. A device named elsewhere than the environment
// reaches varnolix through VARNOLIX_COMn.
void PlanPort(const TransferRequest& rq, OutcomeContext& ctx, Env& env, std::string* why) {
  int16_t port = int16_t(GetField(rq.record, "port"));
  if (port < 0 || port > 8)
    throw Refused("the settings name port number " + std::to_string(port) +
                  ", which is not COM1 to COM9; set port = \"COM1\" (vx settings set FILE port=COM1)");
  ctx.portName = "COM" + std::to_string(port + 1);
  std::string var = "VARNOLIX_" + ctx.portName;
  // A rate the record cannot hold reaches varnolix beside it.
  if (rq.lineRate != 0) env.push_back({var + "_BAUD", std::to_string(rq.lineRate)});
  const char* set = getenv(var.c_str());
  std::string named;
  if (!rq.port.empty()) {
    named = rq.port;
    *why = "from --port";
  } else if (!rq.settingsPort.empty()) {
    named = rq.settingsPort;
    *why = "from " + rq.settingsPortFrom;
  } else if (set && *set) {
    ctx.portDevice = set;
    *why = "from " + var;
    return;
  } else {
    ctx.portDevice = "/dev/ttyS" + std::to_string(port);
    *why =
        "no port named, so the system's " + ctx.portName + "; name yours with --port (vx ports lists them)";
    return;
  }
  ctx.portDevice = named;
  env.push_back({var, named});
  // A network port is varnolix's to reach.
  if (named.find("://") != std::string::npos) return;
  struct stat st;
  double wait = rq.waitSeconds >= 0 ? rq.waitSeconds : kDefaultPortWaitS;
  if (stat(named.c_str(), &st) != 0 && wait > 0) {
    fprintf(stderr, "vx: waiting up to %g s for %s to appear (plug in the adapter, or start the machine)\n",
            wait, named.c_str());
    double until = Now() + wait;
    while (stat(named.c_str(), &st) != 0 && Now() < until) usleep(50 * 1000);
  }
  // Why a device cannot be opened (missing, not allowed, held) varnolix
  // tells when it tries; only what is plainly no device is refused here.
  if (stat(named.c_str(), &st) == 0 && !S_ISCHR(st.st_mode))
    throw NotSerial("cannot use the port " + named +
                    ": it is not a serial device. vx ports lists the serial ports");
}

Texts LoadTexts(const TransferRequest& rq, bool interactive) {
  Texts texts(interactive, rq.receive);
  if (rq.textsFile.empty()) return texts;
  try {
    texts.Load(rq.textsFile);
  } catch (const std::system_error& e) {
    throw Refused("cannot read the texts file " + rq.textsFile + ": " + e.code().message());
  } catch (const std::runtime_error& e) {
    throw Refused(e.what());
  }
  return texts;
}

ScreenOptions ScreenFor(int fd) {
  ScreenOptions so;
  so.fd = fd;
  so.terminal = isatty(fd);
  const char* term = getenv("TERM");
  // A terminal that cannot move its cursor gets the plain output.
  if (term && std::string(term) == "dumb") so.terminal = false;
  const char* noColor = getenv("NO_COLOR");
  so.color = so.terminal && !(noColor && *noColor);
  so.unicode = Utf8Locale();
  if (so.terminal) WindowSize(fd, &so.rows, &so.cols);
  return so;
}

int Run(const TransferRequest& rq) {
  Streams streams = ChooseStreams(rq);
  OutcomeContext ctx;
  ctx.receive = rq.receive;
  ctx.dataName = streams.dataIsStd ? (rq.receive ? "(standard output)" : "(standard input)") : rq.data;
  DataPlan data = PlanData(rq);
  if (rq.checkOnly) {
    if (data.findings.empty()) {
      printf("vx: %s goes to the machine as it stands\n", ctx.dataName.c_str());
      return EXIT_DONE;
    }
    printf("vx: %s", CheckReport(ctx.dataName, rq.record, data.findings).c_str());
    return EXIT_CHECK;
  }
  Env env;
  std::string portWhy;
  PlanPort(rq, ctx, env, &portWhy);
  // The machine's XOFF tolerance goes to varnolix for the port it uses.
  if (rq.xoffTolerance != 0)
    env.push_back({"VARNOLIX_" + ctx.portName + "_XOFF_TOLERANCE", std::to_string(rq.xoffTolerance)});
  Texts texts = LoadTexts(rq, streams.interactive);
  std::string program = FindTransferProgram();
  if (program.empty())
    throw Failed("cannot find the transfer program varnolix beside vx (" + ExeDir() +
                 ") or on PATH; install it with vx (make install) or add its folder to PATH");
  // What would change on the way is said before anything goes on the line.
  if (!data.findings.empty()) {
    fprintf(stderr, "vx: %s", CheckReport(ctx.dataName, rq.record, data.findings).c_str());
    if (!rq.force && !(streams.interactive && AskSendAnyway(streams.keyFd))) {
      fprintf(stderr, "vx: nothing was sent; vx send --force sends it as it stands\n");
      return EXIT_CHECK;
    }
  }
  // Receives there that died still hold what they stored: the user should
  // know, whichever file they were for.
  std::vector<Leftover> leftovers;
  if (!data.partial.empty()) leftovers = FindLeftovers(Dirname(data.target));
  ctx.targetExisted = data.targetExisted;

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
  // The settings name ends at the first space on the program's command line.
  std::string settingsPath = runDir + "/set-" + hex + ".set";
  if (settingsPath.find(' ') != std::string::npos)
    throw Failed("the runtime folder " + runDir +
                 " has a space in its path, which the program's "
                 "command line cannot carry; set VARNOLIX_RUNTIME_DIR to another folder");
  WriteSettingsFile(settingsPath, rq.record, SettingsFormat::Binary);
  struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() { unlink(path.c_str()); }
  } removeSettings{settingsPath};

  Screen screen(ScreenFor(streams.screenFd));
  InstallSignalPipe();
  if (screen.terminal()) SetScreenFdForReset(streams.screenFd);
  if (streams.interactive) EnterRawMode(streams.keyFd);

  FdLineSource source(0);
  FdLineSink sink(1);
  SessionOptions sopt;
  sopt.receive = rq.receive;
  sopt.interactive = streams.interactive;
  sopt.onTimeoutButton = rq.onTimeout;
  sopt.total = data.shape;
  sopt.tapeRows = SettingValueText(rq.record, "tape_display") == "true";
  sopt.receiveMode = SettingValueText(rq.record, "receive_mode");
  Session session(sopt, screen, texts, streams.dataIsStd && !rq.receive ? &source : nullptr,
                  streams.dataIsStd && rq.receive ? &sink : nullptr, Now);

  std::string header = std::string(rq.receive ? "receive " : "send ") + ctx.dataName;
  if (!rq.receive && !streams.dataIsStd) header += " (" + std::to_string(data.shape.lines) + " lines)";
  header += (rq.receive ? " from " : " to ") + ctx.portDevice + ", " +
            LineSummary(rq.record, rq.receive, rq.lineRate);
  if (!rq.settingsLabel.empty()) header += ", " + rq.settingsLabel;
  screen.Own("vx: " + header + "\n", Style::Note);
  screen.Own("vx: port " + ctx.portDevice + " (" + ctx.portName + "): " + portWhy + "\n", Style::Note);
  // What the machine waits for: its operator starts it at the control.
  screen.Own(rq.receive ? "vx: at the control, start PUNCH (program output) now\n"
                        : "vx: at the control, start READ (program input) now\n",
             Style::Note);
  for (const Leftover& l : leftovers) screen.Own("vx: " + LeftoverNotice(l) + "\n", Style::Note);
  screen.Flush();

  PartialFile partial;
  if (!data.partial.empty()) {
    try {
      partial.Create(data.partial, data.target, data.targetMode);
    } catch (const std::system_error& e) {
      throw Failed("cannot create " + data.partial + " to receive into: " + e.code().message() +
                   (e.code().value() == EEXIST
                        ? "; an earlier receive left it there: move it away and run vx again"
                        : ""));
    }
  }

  std::vector<std::string> args = {rq.receive ? "1" : "0", hex, settingsPath};
  if (!data.arg.empty()) args.push_back(data.arg);
  double startedAt = Now();
  Child child = StartProgram(program, args, data.cwd, env);
  ServeLoop loop(child, listener, session, screen, streams, source, Now);
  loop.Run();
  if (streams.ttyFd >= 0) close(streams.ttyFd);
  RestoreTerminal();
  // However the run ended: whatever was stored takes the file's place.
  ctx.data = partial.Finish();

  // How it went.
  const SessionEnd& end = session.end();
  ctx.programExit = ExitText(child.status);
  if (!loop.connected() && !loop.refusedPeer().empty()) ctx.programExit += "; " + loop.refusedPeer();
  if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 127 && !end.hello)
    ctx.programExit = "it could not be started from " + program;
  if (end.portFailed && end.said.empty()) {
    ctx.portProblem = DeviceProblem(ctx.portDevice);  // an older varnolix: vx looks for itself
  } else if (end.portFailed) {
    ctx.portGroup = DeviceGroup(ctx.portDevice, &ctx.portGroupJoined);
    ctx.portHolders = DeviceHolders(ctx.portDevice);
  }
  Outcome outcome = JudgeOutcome(end, ctx);
  screen.End();
  const Progress& p = session.progress();
  double took = end.started ? p.elapsed(Now()) : Now() - startedAt;
  uint64_t lines = rq.receive && end.ended ? end.count : p.line();
  std::string summary =
      std::string(rq.receive ? "receive: " : "send: ") + std::to_string(lines) + " lines, " +
      (rq.receive ? std::to_string(p.chars()) + " characters, " : std::to_string(end.count) + " codes, ") +
      Clock(took) + ", " + outcome.result;
  screen.NewLine();
  screen.Own(summary + "\n", outcome.status == EXIT_DONE       ? Style::Prompt
                             : outcome.status == EXIT_WARNINGS ? Style::Warning
                                                               : Style::Error);
  for (const std::string& w : outcome.warnings) screen.Own("  warning: " + w + "\n", Style::Warning);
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
  } catch (const NotSerial& e) {
    RestoreTerminal();
    fprintf(stderr, "vx: %s\n", e.what());
    return EXIT_PORT_NOT_SERIAL;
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
