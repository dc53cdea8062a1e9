// The shop-floor service; see service.h. A machine runs one varnolix at a
// time (a Running): a listening receive into a temporary file in its received
// folder, or a send of a file. When the run ends, the machine's next step is
// chosen: the send a request or an operator queued, else a fresh receive; a
// port that cannot be opened is tried again after a pause that doubles up to
// a minute.
#include "service/service.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "frontend/frame.h"
#include "frontend/link.h"
#include "frontend/paths.h"
#include "frontend/precheck.h"
#include "frontend/program.h"
#include "frontend/progress.h"
#include "frontend/screen.h"
#include "frontend/session.h"
#include "frontend/settings_file.h"
#include "frontend/settings_form.h"
#include "frontend/texts.h"
#include "posix/clock.h"
#include "protocol/host_link.h"
#include "service/config.h"
#include "service/control.h"
#include "service/naming.h"
#include "service/request.h"
#include "service/sha256.h"
#include "service/translog.h"
#include "web/api.h"
#include "web/hub.h"
#include "web/server.h"
#include "web/view.h"

namespace serve {

namespace {

// Seconds on the monotonic clock, as a double. Every deadline the loop compares (retryAt,
// requestDueAt, startedAt, lastProgress, stopDeadline_) is on this scale. Log rows take their
// times from UnixNow instead, so a change of the wall clock moves no deadline.
double Now() { return double(posix::MonotonicNowNs()) / double(posix::kNsPerS); }

// Cap of the doubling retry pause. The pause is computed as min(60, max(1, pause * 2)), so from 0
// it goes 1, 2, 4, 8, 16, 32 and then 60 (64 capped), and stays at 60 while the trouble lasts.
constexpr double kLongestRetryS = 60;
constexpr double kCrashPauseS = 1;       // before listening again after a varnolix that died
constexpr double kProgressEveryS = 0.5;  // progress lines to a waiting operator
constexpr double kStopGraceS = 10;       // SIGTERM: then varnolix is killed
// Used by StatusOf. While m.error still holds the previous run's port trouble and the new run is
// younger than this, the status reads "trying again now" rather than the run's own state.
constexpr double kPortSettleS = 1;       // a port not refused this long after the start is open

// Every message of the service goes to stderr with this prefix; nothing here writes to stdout.
void Say(const std::string& text) { fprintf(stderr, "vx serve: %s\n", text.c_str()); }

// A missing or unreadable file comes back as an empty string. Callers treat that as nothing
// received: Recover deletes the file, and FinishReceive discards the run.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// O_EXCL means an existing file is never overwritten: open fails and false comes back. Short
// writes are continued and EINTR is retried. When a write or close fails, the partial file is
// unlinked, so a caller never finds half a file at path.
bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = close(fd) == 0 && done == bytes.size();
  if (!ok) unlink(path.c_str());
  return ok;
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string comes back. For
// example, "out/O1234.nc" gives "O1234.nc", and "O1234.nc" gives "O1234.nc".
std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Without a passwd entry the name is "uid " and the number, for example "uid 1001". That text is
// what logs and cancel messages show for the operator.
std::string UserName(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

// The service's own user, root, or a member of the service's group.
bool Admitted(uid_t uid) {
  // Compared with the effective uid and gid, the ones the service runs as. The primary group of
  // the peer's passwd entry is checked before the supplementary list is fetched.
  if (uid == geteuid() || uid == 0) return true;
  const passwd* pw = getpwuid(uid);
  if (!pw) return false;
  if (pw->pw_gid == getegid()) return true;
  // The first try allows 64 groups. When there are more, getgrouplist returns -1 and sets n to the
  // count it needs, so the list is resized once and fetched again. A second failure refuses the
  // peer.
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
    groups.resize(size_t(n));
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) return false;
  }
  for (int i = 0; i < n; ++i)
    if (groups[size_t(i)] == getegid()) return true;
  return false;
}

// What a control in read mode says while it waits for a program (DC1 to
// start the reader, XON, XOFF), stored raw or in carets, and blank lines:
// no program has begun yet.
bool OnlyFlowCodes(const std::string& text) {
  // An empty text counts as flow codes only. For example, "^Q\r\n" or the raw bytes 0x11 0x0D 0x0A
  // give true, and "%\n" gives false. A caret with no following character, or a caret before a
  // letter outside Q to T, ends the scan with false.
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = uint8_t(text[i]);
    if (c >= 0x11 && c <= 0x14) continue;
    if (c == '\r' || c == '\n' || c == ' ' || c == 0 || c == 0x7f) continue;
    if (c == '^' && i + 1 < text.size() && text[i + 1] >= 'Q' && text[i + 1] <= 'T') {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Counts newline characters, so a last line with no newline is not counted: "G0\nG1" gives 1.
uint64_t CountLines(const std::string& bytes) {
  return uint64_t(std::count(bytes.begin(), bytes.end(), '\n'));
}

struct Client;

// A send waiting for its turn on a machine.
struct SendJob {
  std::string path;          // the file varnolix reads
  std::string shown;         // its name in the log and the status
  std::string who;           // an operator's user name, or "request"
  // When set, the file is unlinked once the send ends, is refused, is cancelled, or is dropped by
  // a stop or by retiring. Files named by a request without a block have it false, so the program
  // folder is never touched.
  bool removeAfter = false;  // a file the service made (listing, block start, an operator's upload)
  bool force = false;        // send what the check before it found fault with
  // Null for sends from the page and for a request's answer. When set, the client gets "note",
  // "wait" and "progress" lines, and its final "done" line comes from StartSend or FinishSend.
  std::shared_ptr<Client> client;
};

// An operator's connection.
struct Client {
  int fd = -1;
  std::string user;
  std::string in;           // what came, until the request is whole
  // Set by Close. A done client is no longer read, and the loop drops it from clients_ once its fd
  // is -1.
  bool done = false;        // answered; closed at the end of the turn
  // Set by Handle. ReadClient still reads afterwards, so that a hang-up is seen, but it drops the
  // bytes.
  bool asked = false;       // its request is whole; what follows is not read
  double lastProgress = 0;  // when it was last told
  // The last progress text sent, so that an unchanged status is not repeated. Progress also sets
  // it to "waiting" as a mark that the one "wait" line was sent.
  std::string lastText;

  // A failed write closes the connection. After that fd is -1 and every later Line does nothing,
  // so the code that runs the client's transfer goes on unaware.
  void Line(const std::string& text) {
    if (fd < 0) return;
    if (!vx::WriteAll(fd, text + "\n")) Close();
  }
  // "done RESULT TEXT" is always the last line a client gets. Close follows at once, so nothing
  // can be written after it.
  void Finish(const std::string& result, const std::string& text) {
    Line("done " + result + " " + text);
    Close();
  }
  // Idempotent: a second call finds fd at -1 and only sets done again. This is why the destructor
  // can call it after Finish.
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
    done = true;
  }
  ~Client() { Close(); }
};

// One varnolix.
struct Running {
  bool receive = true;
  std::unique_ptr<vx::HostListener> listener;
  // The connection from the varnolix process, accepted once on listener. It is -1 before the
  // accept and again after EOF, a read error, a write failure or a link error.
  int conn = -1;
  bool connected = false;
  vx::Child child;
  std::unique_ptr<vx::Texts> texts;
  std::unique_ptr<vx::Screen> screen;
  std::unique_ptr<vx::Session> session;
  vx::FrameReader reader;
  std::string settingsPath;
  // For a receive, the temporary file is pre-created empty by StartListen and filled by varnolix.
  // FinishReceive reads it, then stores, renames or unlinks it.
  std::string dataPath;  // the temporary file a receive writes, or the file sent
  double startedUnix = 0;
  double startedAt = 0;              // monotonic
  uint64_t totalChars = 0;           // a send: the codes of the file, for the percent
  // Stop sets this. It makes FinishReceive and FinishSend report "aborted" rather than "failed"
  // when varnolix still exited with 0 and nothing else went wrong.
  bool stopAsked = false;            // the service ended it (restart, cancel, stopping): nothing went wrong
  std::string stopWhy;               // "cancelled by ann", "the service stopped"
  std::vector<std::string> answers;  // boxes answered for nobody
  SendJob job;                       // a send
  std::shared_ptr<Client> receiver;  // a receive for an operator

  // Both conditions are needed. The child must have exited, and its connection must be closed, so
  // that every frame it sent has been read by the session before Finish judges the end.
  bool Finished() const { return child.exited && conn < 0; }
  // A receive: whether a program has begun to come. Only what the machine
  // says while it waits (flow codes) has not; judged again when more came.
  bool Begun() const {
    // With no character counted, nothing has begun. Otherwise the file's first 4096 bytes are read
    // again, but only when the count moved since the last look. For example, 3 characters with the
    // file holding 0x11 CR LF give false. Once a full 4096 bytes or any non-flow byte is seen,
    // programSeen sticks and the file is not read again.
    uint64_t chars = session->progress().chars();
    if (chars == 0) return false;
    // Once program text is in the file it stays a program: the file is not read again.
    if (chars != judgedChars && !programSeen) {
      judgedChars = chars;
      std::string head;
      std::ifstream in(dataPath, std::ios::binary);
      head.resize(4096);
      in.read(head.data(), std::streamsize(head.size()));
      head.resize(size_t(in.gcount()));
      // Nothing in the file yet: a line is on its way, which may be a program's.
      programSeen = head.size() == 4096 || !OnlyFlowCodes(head);
      begun = head.empty() || programSeen;
    }
    return begun;
  }
  // These are mutable because Begun is const and is called from the const StatusOf and ViewOf.
  // They cache the last verdict and the count it was made at.
  mutable uint64_t judgedChars = 0;
  mutable bool begun = false;
  mutable bool programSeen = false;
};

struct Machine {
  MachineConfig cfg;
  std::unique_ptr<Running> run;
  std::deque<SendJob> queue;
  // Set by an operator's "receive" request. The next StartListen moves it into its Running, and a
  // receive that ended with nothing hands it back here.
  std::shared_ptr<Client> receiver;  // the next program punched goes to this operator
  double retryAt = 0;                // monotonic; 0: now
  // The pause last used. It doubles up to kLongestRetryS on each port failure and returns to 0
  // after a run that opened the port.
  double retryPauseS = 0;
  std::string error;                 // the port's trouble while it lasts
  std::optional<SendJob> requested;  // a request's answer, due at requestDueAt
  double requestDueAt = 0;
  std::optional<LogRow> last;
  bool retiring = false;     // gone from the config: removed once idle
  // Review consumes this only while the listening receive has nothing and no operator waits on it.
  // While an operator waits, the flag stays set for a later listening run.
  bool restartSoon = false;  // a new config: the listening receive starts again when it has no character
};

class Service {
 public:
  // The transfer log opens on config_.logPath. That works because config_ is declared before log_
  // and so is moved in first.
  explicit Service(ServiceConfig config) : config_(std::move(config)), log_(config_.logPath) {}
  int Run();

 private:
  bool Prepare();
  void Reload();
  void StartNext(Machine& m, double now);
  bool StartRun(Machine& m, std::unique_ptr<Running> run, const std::string& data, const std::string& cwd);
  void StartListen(Machine& m);
  void StartSend(Machine& m, const SendJob& job);
  void Stop(Running& run, const std::string& why);
  void Pump(Machine& m, bool ready);
  void SendOut(Running& run);
  // Ends a listening receive that must make way, before the loop sleeps.
  void Review(Machine& m);
  void ReadFrames(Machine& m);
  void Finish(Machine& m, double now);
  void FinishReceive(Machine& m, Running& run, double now);
  void FinishSend(Machine& m, Running& run, double now);
  void Answer(Machine& m, const std::string& content, const LogRow& base);
  void Store(Machine& m, const std::string& content, const std::string& temp, LogRow row);
  void PortTrouble(Machine& m, Running& run, double now);
  void Recover(Machine& m);
  void Record(Machine& m, const LogRow& row);
  void AcceptClient();
  void ReadClient(const std::shared_ptr<Client>& c);
  void Handle(const std::shared_ptr<Client>& c, const std::string& line, const std::string& body);
  void Progress(double now);
  std::string StatusOf(const Machine& m, double now) const;
  Machine* Find(const std::string& name);
  std::string Reason(const Running& run) const;
  double NextDeadline(double now) const;
  // The page: what it shows, and what it asks for.
  bool StartPage();
  void PageMachines();
  void Publish(double now);
  void PageActions();
  // A send handed in by an operator or the page; false with why when the file cannot be kept.
  bool Enqueue(Machine& m, const std::string& shown, const std::string& body, const std::string& who,
               bool force, const std::shared_ptr<Client>& client, std::string* why);
  // Aborts what runs on m and drops what waits; says what was done.
  std::string Cancel(Machine& m, const std::string& who);
  web::MachineView ViewOf(const Machine& m, double now) const;

  ServiceConfig config_;
  TransferLog log_;
  std::vector<std::unique_ptr<Machine>> machines_;
  std::vector<std::shared_ptr<Client>> clients_;
  // program_ is the varnolix executable. linksDir_ holds the host links and the settings files.
  // outgoingDir_ holds the files the service writes for sends.
  std::string linksDir_, socketPath_, outgoingDir_, program_;
  int sigFd_ = -1, listenFd_ = -1;
  bool stopping_ = false;
  double stopDeadline_ = 0;
  // Counts files written to outgoingDir_. Together with the pid it keeps their names apart, which
  // matters because WriteFileBytes refuses any name that already exists.
  int uploads_ = 0;
  std::unique_ptr<web::Hub> hub_;
  std::unique_ptr<web::Api> api_;
  std::unique_ptr<web::PageServer> page_;
  double lastPublish_ = -1;  // monotonic
  // Set when a Publish fell inside the 0.2 s pause. NextDeadline then wakes the loop at
  // lastPublish_ + 0.2 to send the held view.
  bool publishDue_ = false;  // something changed since, within the pause between views
};

// Retiring machines are skipped, so operators and the page cannot queue work on a machine that
// left the config.
Machine* Service::Find(const std::string& name) {
  for (auto& m : machines_)
    if (m->cfg.name == name && !m->retiring) return m.get();
  return nullptr;
}

// The order is as follows: find varnolix, make the folders, claim the control socket, block
// signals, build the machines, prune the log, recover leftovers, then start the page. Any false
// makes Run return 1.
bool Service::Prepare() {
  program_ = vx::FindTransferProgram();
  if (program_.empty()) {
    Say("cannot find the transfer program varnolix beside vx (" + vx::ExeDir() + ") or on PATH");
    return false;
  }
  const std::string& run = config_.runtimeDir;
  // vx's own runtime folder stays the user's alone, as vx wants it; the
  // system service's is open to its group, for the control socket.
  if (run == vx::RuntimeDirPath()) {
    try {
      vx::PrepareRuntimeDir();
    } catch (const vx::LinkError& e) {
      Say(e.what());
      return false;
    }
  } else if (mkdir(run.c_str(), 0750) != 0 && errno != EEXIST) {
    Say("cannot make the runtime folder " + run + ": " + std::strerror(errno));
    return false;
  }
  // The host links are the service's alone; the control socket beside them
  // is for its group too.
  linksDir_ = run + "/links";
  struct stat st;
  // lstat refuses a symlink in place of the folder. The owner must be the effective uid, and no
  // group or other bits may be set. For example, mode 0750 fails because 0750 & 077 is 050.
  if ((mkdir(linksDir_.c_str(), 0700) != 0 && errno != EEXIST) || lstat(linksDir_.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    Say("the folder " + linksDir_ + " must be the service's alone (mode 0700)");
    return false;
  }
  outgoingDir_ = config_.stateDir + "/outgoing";
  // The result is ignored here: if the state folder cannot be made, the mkdir of outgoing below
  // fails and reports it.
  mkdir(config_.stateDir.c_str(), 0750);
  if (mkdir(outgoingDir_.c_str(), 0750) != 0 && errno != EEXIST) {
    Say("cannot make " + outgoingDir_ + ": " + std::strerror(errno));
    return false;
  }
  socketPath_ = run + "/" + kSocketName;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the terminating NUL as well, which is why a path exactly as long as the
  // array is already refused.
  if (socketPath_.size() >= sizeof addr.sun_path) {
    Say("the runtime folder path " + run + " is too long for a socket; set runtime_dir to a shorter one");
    return false;
  }
  std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  // A socket left by a service that died is replaced; one that answers is
  // another service's.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A successful connect means a live service owns the socket. A failed connect, such as on a
  // socket file left behind or on a missing path, leads to the unlink and a fresh bind.
  if (probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    close(probe);
    Say("another service already runs at " + socketPath_);
    return false;
  }
  if (probe >= 0) close(probe);
  unlink(socketPath_.c_str());
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // With umask 0117, bind creates the socket file as 0660, so the user and group can connect and
  // others cannot. The old mask is restored at once, so the files the service makes later keep
  // their own modes.
  mode_t old = umask(0117);  // rw for the user and the group
  bool bound = listenFd_ >= 0 && bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               listen(listenFd_, 16) == 0;
  umask(old);
  if (!bound) {
    Say("cannot listen at " + socketPath_ + ": " + std::strerror(errno));
    return false;
  }
  // The four signals are blocked and read only through sigFd_, which Run polls. SIGCHLD is among
  // them, so a varnolix exit wakes the loop. The mask is inherited by threads started later, which
  // is why StartPage runs after this.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  // A write to a client or to varnolix after it has gone returns EPIPE instead of ending the
  // service. WriteAll then fails and the connection is closed.
  signal(SIGPIPE, SIG_IGN);
  for (const MachineConfig& c : config_.machines) {
    auto m = std::make_unique<Machine>();
    m->cfg = c;
    machines_.push_back(std::move(m));
  }
  log_.Prune(config_.keepLogDays);
  for (auto& m : machines_) {
    // The status shows the last transfer from before a restart too.
    LogRow last;
    if (LastRow(config_.logPath, m->cfg.name, &last)) m->last = last;
    Recover(*m);
  }
  // Checked only after the machines are built and recovered. A failed signalfd still makes Prepare
  // fail before the loop starts.
  if (sigFd_ < 0) return false;
  return !config_.web.enabled || StartPage();
}

// The page's threads start after the signals are blocked, so a SIGTERM
// always reaches the loop.
bool Service::StartPage() {
  hub_ = std::make_unique<web::Hub>();
  PageMachines();
  web::ApiOptions o;
  o.web = config_.web;
  o.logPath = config_.logPath;
  // The page's tape folder lies inside the links folder, so it shares that folder's 0700 ownership
  // check.
  o.tapeDir = linksDir_ + "/tapes";
  o.vxPath = vx::ExeDir() + "/vx";
  o.keepBackups = config_.keepBackups;
  api_ = std::make_unique<web::Api>(o, hub_.get());
  page_ = std::make_unique<web::PageServer>(api_.get(), hub_.get(), config_.web.uploadLimitBytes);
  std::string why;
  if (!page_->Start(config_.web.listen, &why)) {
    Say(why);
    return false;
  }
  // Without a token hash the page is announced as reading only. What the page allows is decided in
  // the web code.
  Say("the page is at http://" + config_.web.listen + "/" +
      (config_.web.tokenHash.empty() ? " (reading only: [web] has no token_hash)" : ""));
  Publish(Now());
  return true;
}

// Built from config_.machines rather than machines_, so machines that are retiring after a re-read
// are already gone from the page's list.
void Service::PageMachines() {
  if (!hub_) return;
  std::vector<web::PageMachine> list;
  for (const MachineConfig& c : config_.machines)
    list.push_back({c.name, c.port, c.programs, c.received, c.sendRecord});
  hub_->SetMachines(std::move(list));
}

// What a service that died (power cut, kill -9) had received but not stored
// is stored now, as failed, under a name that says so.
void Service::Recover(Machine& m) {
  // This matches the names StartListen makes, for example ".mill.serve-4242.part", with "mill" as
  // the machine and 4242 as the pid. Requiring more than prefix plus ".part" ensures the pid part
  // is not empty.
  std::string prefix = "." + m.cfg.name + ".serve-";
  std::vector<std::string> found;
  if (DIR* d = opendir(m.cfg.received.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind(prefix, 0) == 0 && n.size() > prefix.size() + 5 && n.compare(n.size() - 5, 5, ".part") == 0)
        found.push_back(n);
    }
    closedir(d);
  }
  for (const std::string& n : found) {
    std::string pid = n.substr(prefix.size(), n.size() - prefix.size() - 5);
    struct stat st;
    // The service's own pid is skipped, as is any pid that still has a /proc entry, because that
    // process may still be writing. Only files of processes that are gone are taken.
    if (pid == std::to_string(getpid()) || stat(("/proc/" + pid).c_str(), &st) == 0) continue;
    std::string path = m.cfg.received + "/" + n;
    std::string content = ReadAll(path);
    if (content.empty()) {
      unlink(path.c_str());
      continue;
    }
    LogRow row;
    row.machine = m.cfg.name, row.direction = "receive", row.who = "machine";
    row.started = row.ended = UtcText(UnixNow());
    row.bytes = content.size(), row.lines = CountLines(content), row.sha256 = Sha256Of(content);
    // The result is set before Store, so Store keeps the content under a unique incomplete name
    // and never replaces a stored program with it.
    row.result = "failed";
    row.reason = "received by a service (process " + pid + ") that ended before it could store it";
    Store(m, content, path, row);
  }
}

// On a config that fails to load, nothing changes. Only keep_backups, the log retention days and
// the machine list are applied. Folders, the log path and [web] wait for a new start, which the
// messages below say.
void Service::Reload() {
  ServiceConfig fresh;
  try {
    fresh = LoadConfig(config_.path);
  } catch (const std::exception& e) {
    Say(std::string("the config was not re-read: ") + e.what() + "; the machines go on as they were");
    return;
  }
  if (fresh.runtimeDir != config_.runtimeDir || fresh.logPath != config_.logPath)
    Say("runtime_dir, state_dir and log take effect when the service starts again");
  config_.keepBackups = fresh.keepBackups;
  config_.keepLogDays = fresh.keepLogDays;
  config_.machines = fresh.machines;
  for (auto& m : machines_) {
    auto same = std::find_if(fresh.machines.begin(), fresh.machines.end(),
                             [&](const MachineConfig& c) { return c.name == m->cfg.name; });
    if (same == fresh.machines.end()) {
      // A machine gone from the config is not removed here. Review stops its listening receive,
      // and Run drops it once it has no run.
      m->retiring = true;
    } else {
      m->cfg = *same;
      // The new settings take effect with the next run. This flag lets Review restart a listening
      // receive that has nothing, so that one does not wait for a program to pick them up.
      m->restartSoon = true;
      m->retryAt = 0;  // a port named anew is tried at once
    }
  }
  for (const MachineConfig& c : fresh.machines) {
    bool known = false;
    // Retiring machines do not count as known. A name that comes back while its old machine is
    // still retiring therefore gets a new Machine beside the old one, and Find returns the new
    // one.
    for (auto& m : machines_) known = known || (m->cfg.name == c.name && !m->retiring);
    if (!known) {
      auto m = std::make_unique<Machine>();
      m->cfg = c;
      machines_.push_back(std::move(m));
    }
  }
  if (fresh.web.enabled != config_.web.enabled || fresh.web.listen != config_.web.listen ||
      fresh.web.tokenHash != config_.web.tokenHash ||
      fresh.web.uploadLimitBytes != config_.web.uploadLimitBytes)
    Say("[web] takes effect when the service starts again");
  PageMachines();
  Say("the config was re-read: " + std::to_string(fresh.machines.size()) + " machines");
}

// Every failure sets m.error and returns false with m.run left empty; the caller decides on the
// retry. On success the run is moved into m.run, and the loop watches it from the next turn.
bool Service::StartRun(Machine& m, std::unique_ptr<Running> run, const std::string& data,
                       const std::string& cwd) {
  try {
    run->listener = std::make_unique<vx::HostListener>(linksDir_);
  } catch (const std::exception& e) {
    m.error = e.what();
    return false;
  }
  char hex[8];
  // The listener's handle as at least four uppercase hex digits, for example 26 gives "001A". It
  // names the settings file set-001A.set and is passed to varnolix as its second argument.
  snprintf(hex, sizeof hex, "%04X", unsigned(run->listener->handle()));
  run->settingsPath = linksDir_ + "/set-" + hex + ".set";
  const vx::RecordBytes& rec = run->receive ? m.cfg.receiveRecord : m.cfg.sendRecord;
  try {
    vx::WriteSettingsFile(run->settingsPath, rec, vx::SettingsFormat::Binary);
  } catch (const std::exception& e) {
    m.error = std::string("cannot write the settings: ") + e.what();
    return false;
  }
  vx::SessionOptions so;
  so.receive = run->receive;
  so.onTimeoutButton = m.cfg.onTimeoutButton;
  so.receiveMode = vx::SettingValueText(rec, "receive_mode");
  // A send counts the file's lines and characters up front. Blank lines are left out when the send
  // settings say so, and each line end counts as the eol string's length, or 1 when the string is
  // empty. totalChars is what the sending percent divides by.
  if (!run->receive) {
    std::string eol = vx::SettingValueText(rec, "eol_string");
    so.total =
        vx::CountDataLines(ReadAll(run->dataPath), vx::SettingValueText(rec, "skip_blank_lines") == "true",
                           eol.empty() ? 1 : unsigned(eol.size()));
    run->totalChars = so.total.chars;
  }
  run->texts = std::make_unique<vx::Texts>(false, run->receive);
  run->screen = std::make_unique<vx::Screen>(vx::ScreenOptions{});
  run->session = std::make_unique<vx::Session>(so, *run->screen, *run->texts, nullptr, nullptr, Now);
  std::vector<std::pair<std::string, std::string>> env = {{"VARNOLIX_COM1", m.cfg.port},
                                                          {"VARNOLIX_RUNTIME_DIR", linksDir_}};
  // A zero line rate or XOFF tolerance is not passed to varnolix at all.
  if (m.cfg.lineRate != 0) env.push_back({"VARNOLIX_COM1_BAUD", std::to_string(m.cfg.lineRate)});
  if (m.cfg.xoffTolerance != 0)
    env.push_back({"VARNOLIX_COM1_XOFF_TOLERANCE", std::to_string(m.cfg.xoffTolerance)});
  run->startedUnix = UnixNow();
  run->startedAt = Now();
  try {
    run->child =
        vx::StartProgram(program_, {run->receive ? "1" : "0", hex, run->settingsPath, data}, cwd, env);
  } catch (const std::exception& e) {
    // The settings file is removed when the start fails. The listener goes with the Running when
    // it is destroyed at return.
    unlink(run->settingsPath.c_str());
    m.error = e.what();
    return false;
  }
  m.run = std::move(run);
  return true;
}

void Service::StartListen(Machine& m) {
  auto run = std::make_unique<Running>();
  run->receive = true;
  // The pid in the name lets Recover, after a restart, tell a file left by a dead service from one
  // a live service is still writing.
  std::string name = "." + m.cfg.name + ".serve-" + std::to_string(getpid()) + ".part";
  run->dataPath = m.cfg.received + "/" + name;
  // A leftover of this same pid is removed first, because the O_EXCL open below would fail on it.
  unlink(run->dataPath.c_str());
  int fd = open(run->dataPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    m.error = "cannot receive into " + m.cfg.received + ": " + std::strerror(errno);
    // A folder that cannot be written to is retried with the same doubling pause as a port that
    // cannot be opened.
    m.retryPauseS = std::min(kLongestRetryS, std::max(1.0, m.retryPauseS * 2));
    m.retryAt = Now() + m.retryPauseS;
    return;
  }
  close(fd);
  // The operator's wait moves into this run: whatever this receive gets goes to that operator
  // instead of into the folder.
  run->receiver = m.receiver;
  m.receiver.reset();
  // varnolix runs in the folder and gets the name alone: it holds 127 characters.
  std::string data = "./" + name;
  if (!StartRun(m, std::move(run), data, m.cfg.received)) {
    unlink((m.cfg.received + "/" + name).c_str());
    // A failed start is retried after a fixed 5 s, without doubling the pause.
    m.retryAt = Now() + 5;
  }
}

void Service::StartSend(Machine& m, const SendJob& job) {
  auto run = std::make_unique<Running>();
  run->receive = false;
  run->dataPath = job.path;
  // varnolix runs in the file's folder and gets "./" and the base name, as StartListen does, which
  // keeps the argument within 127 characters.
  std::string folder = job.path.substr(0, job.path.rfind('/'));
  std::string data = "./" + Basename(job.path);
  LogRow row;
  row.machine = m.cfg.name, row.direction = "send", row.file = job.shown, row.who = job.who;
  row.started = row.ended = UtcText(UnixNow());
  std::string refusal;
  // The limit counts the "./" too, which is why the message says 125 characters of name.
  if (data.size() > 127) refusal = "the file name is longer than 125 characters";
  // What the line would change is refused: nobody is there to ask.
  std::string bytes = ReadAll(job.path);
  // Every send is checked with the send settings. Findings refuse it unless the operator forced
  // it, and a refusal is logged without varnolix being started.
  check::ProgramChecker checker = vx::CheckerFor(m.cfg.sendRecord);
  checker.Feed(bytes.data(), bytes.size());
  std::vector<check::Finding> findings = checker.Finish();
  if (refusal.empty() && !findings.empty() && !job.force) {
    refusal = vx::CheckReport(job.shown, m.cfg.sendRecord, findings);
    while (!refusal.empty() && refusal.back() == '\n') refusal.pop_back();
    for (char& c : refusal) c = c == '\n' ? ' ' : c;
  }
  if (!refusal.empty()) {
    row.result = "refused";
    row.reason = refusal;
    row.bytes = bytes.size();
    row.sha256 = Sha256Of(bytes);
    Record(m, row);
    if (job.client) job.client->Finish("refused", refusal);
    if (job.removeAfter) unlink(job.path.c_str());
    return;
  }
  run->job = job;
  if (job.client) job.client->Line("note sending " + job.shown + " to " + m.cfg.name);
  if (!StartRun(m, std::move(run), data, folder)) {
    row.result = "failed";
    row.reason = m.error;
    Record(m, row);
    if (job.client) job.client->Finish("failed", m.error);
    if (job.removeAfter) unlink(job.path.c_str());
  }
}

// The order of preference is a request's due answer, then the retry pause, then the operator
// queue, then a listening receive. A pending answer that is not yet due holds everything back. For
// example, with requestDueAt 12.0 and now 10.0, the machine stays idle until 12.0 and nothing else
// starts.
void Service::StartNext(Machine& m, double now) {
  if (m.run || stopping_ || m.retiring) return;
  if (m.requested) {
    if (now < m.requestDueAt) return;
    SendJob job = *m.requested;
    m.requested.reset();
    StartSend(m, job);
    return;
  }
  if (now < m.retryAt) return;
  if (!m.queue.empty()) {
    SendJob job = m.queue.front();
    m.queue.pop_front();
    StartSend(m, job);
    return;
  }
  StartListen(m);
}

// Ends a run through its abort path: the program stores what it has.
void Service::Stop(Running& run, const std::string& why) {
  // Idempotent: the first why is kept. When connected, the session's interrupt goes to varnolix at
  // once. When not connected, SIGTERM is sent, and Pump also sends the interrupt should the
  // connection still arrive.
  if (run.stopAsked) return;
  run.stopAsked = true;
  run.stopWhy = why;
  if (run.conn >= 0) {
    run.session->OnInterrupt();
    SendOut(run);
  } else if (!run.child.exited) {
    kill(run.child.pid, SIGTERM);
  }
}

void Service::ReadFrames(Machine& m) {
  Running& run = *m.run;
  char buf[8192];
  ssize_t got = read(run.conn, buf, sizeof buf);
  // The connection is non-blocking, so EAGAIN just means nothing is there yet. EOF or any other
  // error closes it, which with the child's exit lets Finish run.
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    close(run.conn);
    run.conn = -1;
    return;
  }
  run.reader.Feed(buf, size_t(got));
  while (auto f = run.reader.Next()) {
    run.session->OnFrame(*f);
    // Nobody is there to answer a box: the session answers as vx does
    // without a terminal, and the log says so.
    if (f->kind == hostproto::kBox) {
      std::string text = f->payload;
      std::replace(text.begin(), text.end(), '\0', ':');
      std::replace(text.begin(), text.end(), '\n', ' ');
      // For an abort/retry/ignore box, the answer follows onTimeoutButton: 4 is Retry, 5 is
      // Ignore, and anything else is Abort. Every other box is answered OK. Each answer is kept,
      // so Reason puts it in the log row.
      bool timeoutBox = (f->wParam & 0x0F) == hostproto::kBoxAbortRetryIgnore;
      uint16_t b = m.cfg.onTimeoutButton;
      std::string answer = !timeoutBox ? "OK" : b == 4 ? "Retry" : b == 5 ? "Ignore" : "Abort";
      run.answers.push_back("answered '" + text + "' with " + answer);
      Say(m.cfg.name + ": " + run.answers.back());
    }
  }
  // A reader that cannot make sense of the stream ends the link through the session. Any link
  // error then closes the connection, so the run can finish.
  if (run.reader.broken()) run.session->LinkBroken(run.reader.error());
  if (!run.session->end().linkError.empty()) {
    close(run.conn);
    run.conn = -1;
  }
}

// ready means one of the run's three polled descriptors had events. The program's output lines and
// the outgoing frames are handled on every turn anyway, so an interrupt that Stop queued still
// goes out.
void Service::Pump(Machine& m, bool ready) {
  Running& run = *m.run;
  if (ready) {
    if (!run.connected && run.listener && run.listener->fd() >= 0) {
      std::string why;
      int c = run.listener->Accept(&why);
      if (c >= 0) {
        run.conn = c;
        run.connected = true;
        // Only one connection is accepted per run: the listener closes right after. The connection
        // is made non-blocking so ReadFrames never holds up the loop.
        run.listener->Close();
        fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
        // A stop asked before the program connected.
        if (run.stopAsked) run.session->OnInterrupt();
      } else if (!why.empty()) {
        Say(m.cfg.name + ": " + why);
      }
    }
    if (run.conn >= 0) ReadFrames(m);
  }
  for (const std::string& line : vx::TakeProgramLines(run.child)) run.session->OnProgramLine(line);
  SendOut(run);
  // The screen's content is taken and dropped on each turn.
  run.screen->Take();  // nobody watches the screen
}

void Service::SendOut(Running& run) {
  for (const vx::Frame& f : run.session->TakeOutgoing())
    if (run.conn >= 0 && !vx::WriteAll(run.conn, vx::EncodeFrame(f))) {
      close(run.conn);
      run.conn = -1;
    }
}

void Service::Review(Machine& m) {
  // Only a listening receive that has not begun is touched; a send or a reception under way runs
  // to its end. Each Stop after the first in a turn does nothing, so the first reason is the one
  // logged.
  if (!m.run || !m.run->receive || m.run->Begun()) return;
  Running& run = *m.run;
  // The receive of a machine whose settings changed starts again while it
  // has nothing; one that has begun runs to its end.
  if (m.restartSoon && !run.receiver) {
    m.restartSoon = false;
    Stop(run, "the config changed");
  }
  if (m.retiring) Stop(run, "the machine left the config");
  // A send waits for a receive that has begun, and ends one that has not.
  if ((!m.queue.empty() || m.requested) && !run.receiver) Stop(run, "a send is waiting");
}

// The reasons are joined with "; " in a fixed order: the service's own why, line errors, timeout,
// full disk, link error, what varnolix said, boxes answered, and then a non-zero exit. For
// example, a cancel with a clean exit gives "cancelled by ann".
std::string Service::Reason(const Running& run) const {
  const vx::SessionEnd& e = run.session->end();
  std::vector<std::string> parts;
  if (!run.stopWhy.empty()) parts.push_back(run.stopWhy);
  for (const std::string& l : e.lineErrors) {
    std::string t = l;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    while (!t.empty() && (t.front() == '\n' || t.front() == '#' || t.front() == ' ')) t.erase(0, 1);
    parts.push_back("line error: " + t);
  }
  if (e.timeoutAbort) parts.push_back("the machine held the line past the transmit timeout");
  if (e.diskFull) parts.push_back("the disk is full");
  if (!e.linkError.empty()) parts.push_back("host link: " + e.linkError);
  for (const std::string& s : e.said) parts.push_back(s);
  for (const std::string& a : run.answers) parts.push_back(a);
  bool exitedWell = WIFEXITED(run.child.status) && WEXITSTATUS(run.child.status) == 0;
  if (!exitedWell) parts.push_back("varnolix " + vx::ExitText(run.child.status));
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

void Service::Record(Machine& m, const LogRow& row) {
  // The status keeps the row even when the log cannot be written. Only a row that was written gets
  // an id and is announced to the page.
  m.last = row;
  Say(m.cfg.name + ": " + row.direction + " " + row.file + " " + row.result +
      (row.reason.empty() ? "" : ": " + row.reason));
  // A failure is told there and changes nothing here.
  if (log_.Add(row)) {
    m.last->id = log_.lastId();
    if (hub_) hub_->NoteLog(log_.lastId());
  }
}

void Service::PortTrouble(Machine& m, Running& run, double now) {
  const vx::SessionEnd& e = run.session->end();
  // The first thing varnolix said is taken as the reason, falling back to a generic text. The
  // message is only printed when it differs from the last, so a port that stays missing is not
  // repeated every minute.
  std::string why = e.said.empty() ? "the port " + m.cfg.port + " cannot be opened" : e.said.front();
  m.retryPauseS = std::min(kLongestRetryS, std::max(1.0, m.retryPauseS * 2));
  m.retryAt = now + m.retryPauseS;
  if (m.error != why) Say(m.cfg.name + ": " + why + "; trying again, less often while it lasts");
  m.error = why;
}

void Service::Finish(Machine& m, double now) {
  std::unique_ptr<Running> run = std::move(m.run);
  // The true argument drains what the finished program still printed, so the session has all its
  // lines before the end is judged.
  for (const std::string& line : vx::TakeProgramLines(run->child, true)) run->session->OnProgramLine(line);
  if (run->listener) run->listener->Close();
  unlink(run->settingsPath.c_str());
  if (run->receive)
    FinishReceive(m, *run, now);
  else
    FinishSend(m, *run, now);
}

void Service::FinishReceive(Machine& m, Running& run, double now) {
  const vx::SessionEnd& e = run.session->end();
  std::string content = ReadAll(run.dataPath);
  uint64_t chars = run.session->progress().chars();
  bool exitedWell = WIFEXITED(run.child.status) && WEXITSTATUS(run.child.status) == 0;
  // A port that could not be opened leaves no log row and no file. The waiting operator goes back
  // to the machine for the next try.
  if (e.portFailed) {
    unlink(run.dataPath.c_str());
    PortTrouble(m, run, now);
    if (run.receiver) m.receiver = run.receiver;  // still waiting for the next program
    return;
  }
  m.error.clear();
  m.retryPauseS = 0;
  m.retryAt = 0;
  LogRow row;
  row.machine = m.cfg.name, row.direction = "receive";
  row.started = UtcText(run.startedUnix), row.ended = UtcText(UnixNow());
  row.who = run.receiver ? run.receiver->user : "machine";
  // A run that got nothing, or only flow codes, leaves no row. For example, content 0x11 with 1
  // character counted is discarded. A varnolix that died while listening is given a 1 s pause
  // before the next listen.
  if ((content.empty() && chars == 0) || (!content.empty() && OnlyFlowCodes(content))) {
    unlink(run.dataPath.c_str());
    if (run.receiver) m.receiver = run.receiver;
    if (!run.stopAsked && !exitedWell) {
      // Died while it listened: said, and listened again after a pause.
      Say(m.cfg.name + ": the listening receive ended (" + Reason(run) + "); listening again");
      m.retryAt = now + kCrashPauseS;
    }
    return;
  }
  // An idle timeout or the end string is how a reception ends; a line
  // error, a stop or a kill keeps what came under a name that says so.
  bool normal = e.ended && (!e.aborted || e.idleTimeout) && e.lineErrors.empty() && exitedWell &&
                !run.stopAsked && e.linkError.empty();
  row.bytes = content.size();
  row.lines = CountLines(content);
  row.sha256 = Sha256Of(content);
  if (!normal) {
    // "aborted" is used only when the service asked for the stop, varnolix exited with 0 and there
    // were no line errors; otherwise the result is "failed". A crash with nothing said also gets
    // the 1 s pause.
    row.result = run.stopAsked && exitedWell && e.lineErrors.empty() ? "aborted" : "failed";
    row.reason = Reason(run);
    if (!exitedWell && e.said.empty() && !run.stopAsked) m.retryAt = now + kCrashPauseS;
    if (content.empty()) {
      unlink(run.dataPath.c_str());
      row.file = "(nothing stored)";
      Record(m, row);
      if (run.receiver) run.receiver->Finish(row.result, row.reason);
      return;
    }
  }
  // The operator gets "data N", then exactly N raw bytes, then the done line. Nothing is stored,
  // and a reception that was not normal still reaches the operator with its failed or aborted
  // result.
  if (run.receiver) {
    // The operator's program goes to the operator, not into the folder.
    unlink(run.dataPath.c_str());
    row.file = "(to " + run.receiver->user + ")";
    if (row.result.empty()) row.result = "ok";
    Record(m, row);
    run.receiver->Line("data " + std::to_string(content.size()));
    if (run.receiver->fd >= 0 && !vx::WriteAll(run.receiver->fd, content)) run.receiver->Close();
    run.receiver->Finish(row.result, row.reason.empty() ? std::to_string(row.lines) + " lines" : row.reason);
    return;
  }
  if (normal) {
    // Only a normal reception can be a request. A cut-off one is stored like any other program,
    // under a name that marks it incomplete.
    Request rq = ParseRequest(content, m.cfg.request);
    if (rq.isRequest) {
      unlink(run.dataPath.c_str());
      Answer(m, content, row);
      return;
    }
  }
  Store(m, content, run.dataPath, row);
}

// The name comes from the program number, or from the no-number pattern. A row that already has a
// result, failed or aborted, is stored under a unique incomplete name. Otherwise StoreProgram may
// keep a backup of the earlier file or find the content identical.
void Service::Store(Machine& m, const std::string& content, const std::string& temp, LogRow row) {
  std::string stamp = Stamp(time(nullptr));
  std::string number = ProgramNumber(content);
  std::string name = number.empty() ? FillPattern(m.cfg.noNumberPattern, "", m.cfg.name, stamp)
                                    : FillPattern(m.cfg.namePattern, number, m.cfg.name, stamp);
  StoreResult s;
  if (!row.result.empty()) {
    s = StoreUnique(temp, m.cfg.received, IncompleteName(name, row.result, stamp));
  } else {
    s = StoreProgram(temp, m.cfg.received, name, config_.keepBackups);
    row.result = s.unchanged ? "unchanged" : "ok";
    if (s.unchanged) row.reason = "identical to " + name + ", which stays as it was";
    if (!s.backup.empty()) row.reason = "the earlier " + name + " is kept as " + Basename(s.backup);
  }
  if (!s.error.empty()) {
    // A storing error turns "ok" or "unchanged" into "failed", but keeps "failed" or "aborted" as
    // they were. The error is appended to any reason already given.
    row.result = row.result == "ok" || row.result == "unchanged" ? "failed" : row.result;
    row.reason += (row.reason.empty() ? "" : "; ") + s.error;
  }
  row.file = Basename(s.path);
  Record(m, row);
}

void Service::Answer(Machine& m, const std::string& content, const LogRow& base) {
  // The request gets its own log row as "ok", "refused" or "failed". The send of the answer is
  // logged again later, by StartSend or FinishSend.
  Request rq = ParseRequest(content, m.cfg.request);
  LogRow row = base;
  row.who = "request";
  row.file = "request " + (rq.listing ? m.cfg.request.listWord : rq.program) +
             (rq.block.empty() ? "" : " from " + rq.block);
  auto refuse = [&](const std::string& result, const std::string& why) {
    row.result = result;
    row.reason = why;
    Record(m, row);
  };
  if (!rq.error.empty()) return refuse("refused", rq.error);
  SendJob job;
  job.who = "request";
  // The pid and the counter make names like mill-list-4242-7.nc, so O_EXCL in WriteFileBytes does
  // not meet a name already used.
  std::string stamp = std::to_string(getpid()) + "-" + std::to_string(++uploads_);
  if (rq.listing) {
    job.path = outgoingDir_ + "/" + m.cfg.name + "-list-" + stamp + ".nc";
    job.shown = "(listing of " + m.cfg.programs + ")";
    job.removeAfter = true;
    if (!WriteFileBytes(job.path, Listing(m.cfg.programs, m.cfg.name)))
      return refuse("failed", "cannot write the listing into " + outgoingDir_ + ": " + std::strerror(errno));
  } else {
    Resolved r = ResolveProgram(m.cfg.programs, rq.program);
    // A name refused by ResolveProgram is logged as "refused", and one that names nothing as
    // "failed".
    if (r.path.empty()) return refuse(r.refused ? "refused" : "failed", r.why);
    job.path = r.path;
    job.shown = Basename(r.path);
    // A block start is sent from a copy in outgoing, which is removed after the send. The named
    // program file is only read.
    if (!rq.block.empty()) {
      std::string part;
      if (!FromBlock(ReadAll(r.path), rq.block, &part))
        return refuse("failed", "no block " + rq.block + " in " + job.shown);
      job.path = outgoingDir_ + "/" + m.cfg.name + "-block-" + stamp + ".nc";
      job.shown += " from " + rq.block;
      job.removeAfter = true;
      if (!WriteFileBytes(job.path, part))
        return refuse("failed", "cannot write into " + outgoingDir_ + ": " + std::strerror(errno));
    }
  }
  row.result = "ok";
  row.reason = "";
  Record(m, row);
  // The answer waits requestDelayS before StartNext sends it, ahead of every queued send.
  m.requested = job;
  m.requestDueAt = Now() + m.cfg.requestDelayS;
}

void Service::FinishSend(Machine& m, Running& run, double now) {
  const vx::SessionEnd& e = run.session->end();
  SendJob& job = run.job;
  // The file is read for its size and hash before it is unlinked. The logged line count is the
  // session's progress, which counts what was sent rather than the lines in the file.
  std::string bytes = ReadAll(job.path);
  if (job.removeAfter) unlink(job.path.c_str());
  LogRow row;
  row.machine = m.cfg.name, row.direction = "send", row.file = job.shown, row.who = job.who;
  row.started = UtcText(run.startedUnix), row.ended = UtcText(UnixNow());
  row.bytes = bytes.size();
  row.lines = run.session->progress().line();
  row.sha256 = Sha256Of(bytes);
  bool exitedWell = WIFEXITED(run.child.status) && WEXITSTATUS(run.child.status) == 0;
  if (e.ended && !e.aborted && exitedWell && e.linkError.empty()) {
    row.result = "ok";
  } else {
    // A stop by the service or the machine's transmit timeout, with exit 0, is "aborted"; anything
    // else that is not ok is "failed". Unlike a receive, a send whose port failed still gets a
    // row.
    row.result = (run.stopAsked || e.timeoutAbort) && exitedWell ? "aborted" : "failed";
    row.reason = Reason(run);
  }
  if (e.portFailed) {
    PortTrouble(m, run, now);
  } else {
    m.error.clear();
    m.retryPauseS = 0;
  }
  Record(m, row);
  if (job.client)
    job.client->Finish(row.result, row.reason.empty() ? std::to_string(row.lines) + " lines" : row.reason);
}

// One line per machine, with the first case that applies: a receive, a send, a waiting answer,
// port trouble, and otherwise "starting". Progress and ViewOf cut off the part from " | last:".
std::string Service::StatusOf(const Machine& m, double now) const {
  std::string s;
  char buf[96];
  if (m.run && m.run->receive) {
    if (!m.run->Begun())
      s = m.run->receiver ? "listening for " + m.run->receiver->user : "listening";
    else
      s = "receiving (" + std::to_string(m.run->session->progress().line()) + " lines)";
  } else if (m.run) {
    const vx::Progress& p = m.run->session->progress();
    uint64_t total = std::max<uint64_t>(1, m.run->totalChars);
    // A worked example: with 2000 characters in total and 500 sent, this shows 25%. The max with 1
    // avoids dividing by zero on an empty file, and the min caps it at 100.
    snprintf(buf, sizeof buf, " (%d%%)", int(std::min<uint64_t>(100, p.chars() * 100 / total)));
    s = "sending " + m.run->job.shown + buf;
  } else if (m.requested) {
    snprintf(buf, sizeof buf, " (%.0f s)", std::max(0.0, m.requestDueAt - now));
    s = "waiting for a request delay to send " + m.requested->shown + buf;
  } else if (!m.error.empty()) {
    snprintf(buf, sizeof buf, "; trying again in %.0f s", std::max(0.0, m.retryAt - now));
    s = "error: " + m.error + buf;
  } else {
    s = "starting";
  }
  // The port fails within moments of the start; a run that has lived past
  // them has its port open.
  if (!m.error.empty() && m.run && !m.run->session->end().portFailed && now - m.run->startedAt < kPortSettleS)
    s = "error: " + m.error + "; trying again now";
  if (!m.queue.empty()) s += ", " + std::to_string(m.queue.size()) + " send(s) waiting";
  if (m.last) s += " | last: " + RowText(*m.last);
  return s;
}

// Each watched transfer is told at most every 0.5 s, and only when the text changed. lastProgress
// moves on even when nothing was written.
void Service::Progress(double now) {
  for (auto& m : machines_) {
    if (!m->run) continue;
    std::shared_ptr<Client> c = m->run->receive ? m->run->receiver : m->run->job.client;
    if (!c || c->fd < 0 || now - c->lastProgress < kProgressEveryS) continue;
    c->lastProgress = now;
    std::string text = StatusOf(*m, now);
    text = text.substr(0, text.find(" | last:"));
    if (text != c->lastText) c->Line("progress " + text);
    c->lastText = text;
  }
  // A send that has to wait says what for, once: a listening receive with
  // nothing yet makes way at once and is not worth a word.
  for (auto& m : machines_) {
    // A listening receive with nothing and no operator does not make a send wait, because Review
    // has already stopped it this turn.
    bool busy = m->requested || (m->run && (!m->run->receive || m->run->receiver || m->run->Begun()));
    if (!busy) continue;
    std::string status = StatusOf(*m, now);
    status = status.substr(0, status.find(" | "));
    for (SendJob& j : m->queue) {
      // A client whose lastText is already set has been told something, so the "wait" line goes
      // out once per client and never after progress lines have started.
      if (!j.client || j.client->fd < 0 || !j.client->lastText.empty()) continue;
      j.client->lastText = "waiting";
      j.client->Line("wait " + m->cfg.name + " is " + status + "; the send starts when the port is free");
    }
  }
}

void Service::AcceptClient() {
  // SO_PEERCRED gives the uid of the process that connected. A refused peer gets one done line and
  // is closed without being kept.
  int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || !Admitted(peer.uid)) {
    const char* no = "done refused you are not the service's user nor in its group\n";
    (void)!write(fd, no, strlen(no));
    close(fd);
    return;
  }
  auto c = std::make_shared<Client>();
  c->fd = fd;
  c->user = UserName(peer.uid);
  clients_.push_back(c);
}

// Bytes are gathered until a newline. A line longer than 4096 bytes without one is refused. After
// the request is whole, reads continue only to notice the peer hanging up.
void Service::ReadClient(const std::shared_ptr<Client>& c) {
  char buf[65536];
  ssize_t got = read(c->fd, buf, sizeof buf);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    c->Close();  // gone; what it asked for still runs
    return;
  }
  if (c->asked) return;
  c->in.append(buf, size_t(got));
  size_t nl = c->in.find('\n');
  if (nl == std::string::npos) {
    if (c->in.size() > 4096) c->Finish("refused", "a request line longer than 4096 bytes");
    return;
  }
  std::string line = c->in.substr(0, nl);
  // A send carries the file's bytes after its line.
  if (line.rfind("send ", 0) == 0) {
    std::vector<std::string> w;
    for (size_t p = 0; p < line.size();) {
      size_t e = line.find(' ', p);
      if (e == std::string::npos) e = line.size();
      w.push_back(line.substr(p, e - p));
      p = e + 1;
    }
    // A send line needs exactly five words, with SIZE as under 12 digits and at most 64 MiB. For
    // example, "send mill O1234.nc 120 0" waits until 120 bytes follow the newline, and bytes
    // beyond those are ignored.
    constexpr uint64_t kLargestSend = 64ull << 20;
    uint64_t size =
        w.size() == 5 && w[3].find_first_not_of("0123456789") == std::string::npos && w[3].size() < 12
            ? std::stoull(w[3])
            : ~0ull;
    if (size > kLargestSend)
      return c->Finish("refused", "a send request must be: send MACHINE NAME SIZE FORCE");
    // Nothing is handled until the whole body is in c->in, which can take several reads.
    if (c->in.size() - nl - 1 < size) return;  // more to come
    Handle(c, line, c->in.substr(nl + 1, size));
    return;
  }
  Handle(c, line, "");
}

// Unlike ReadClient, this split drops empty words, so doubled spaces do not count. Marking the
// client as asked stops any further bytes from being taken as a second request.
void Service::Handle(const std::shared_ptr<Client>& c, const std::string& line, const std::string& body) {
  std::vector<std::string> w;
  for (size_t p = 0; p < line.size();) {
    size_t e = line.find(' ', p);
    if (e == std::string::npos) e = line.size();
    if (e > p) w.push_back(line.substr(p, e - p));
    p = e + 1;
  }
  c->in.clear();
  c->asked = true;
  double now = Now();
  if (w.size() == 1 && w[0] == "status") {
    for (auto& m : machines_)
      if (!m->retiring) c->Line("machine " + m->cfg.name + " " + StatusOf(*m, now));
    return c->Finish("ok", std::to_string(machines_.size()) + " machines");
  }
  if (w.size() < 2) return c->Finish("refused", "unknown request: " + line.substr(0, 80));
  Machine* m = Find(w[1]);
  if (!m) {
    std::string names;
    for (auto& x : machines_) names += (names.empty() ? "" : ", ") + x->cfg.name;
    return c->Finish("refused", "no machine " + w[1] + " in the service (it has " + names + ")");
  }
  // The machine is looked up before this check, so an unknown name is reported even while the
  // service stops.
  if (stopping_) return c->Finish("refused", "the service is stopping");
  if (w[0] == "send" && w.size() == 5) {
    std::string why;
    // The fifth word forces the send when it is "1". On success the client stays open: StartSend
    // or FinishSend ends it with the result.
    if (!Enqueue(*m, w[2], body, c->user, w[4] == "1", c, &why)) return c->Finish("failed", why);
    return;
  }
  if (w[0] == "receive" && w.size() == 2) {
    // Only one operator can wait per machine, whether the wait is still on the machine or already
    // moved into its listening run.
    if (m->receiver || (m->run && m->run->receiver))
      return c->Finish("refused", "another operator waits for the next program of " + m->cfg.name);
    c->Line("wait the next program punched at " + m->cfg.name + " comes to you");
    m->receiver = c;
    // A listening receive with nothing yet is started again for the operator.
    if (m->run && m->run->receive && !m->run->Begun()) Stop(*m->run, "restarted for " + c->user);
    return;
  }
  if (w[0] == "cancel" && w.size() == 2) return c->Finish("ok", Cancel(*m, c->user));
  c->Finish("refused", "unknown request: " + line.substr(0, 80));
}

bool Service::Enqueue(Machine& m, const std::string& shown, const std::string& body, const std::string& who,
                      bool force, const std::shared_ptr<Client>& client, std::string* why) {
  // A shown name that is not a plain name is replaced by "program.nc" for the file. The log and
  // status still show the name as given, and the file comes out as, for example,
  // outgoing/mill-4242-3-O1234.nc.
  std::string name = PlainName(shown) ? shown : "program.nc";
  SendJob job;
  job.path = outgoingDir_ + "/" + m.cfg.name + "-" + std::to_string(getpid()) + "-" +
             std::to_string(++uploads_) + "-" + name;
  if (!WriteFileBytes(job.path, body)) {
    *why = "the service cannot keep the file in " + outgoingDir_ + ": " + std::strerror(errno);
    unlink(job.path.c_str());
    return false;
  }
  job.shown = shown;
  job.who = who;
  job.removeAfter = true;
  job.force = force;
  job.client = client;
  m.queue.push_back(job);
  return true;
}

// Waiting clients are told "aborted", and the files the service made are removed. A listening
// receive that has nothing and no operator is neither stopped nor counted as cancelled.
std::string Service::Cancel(Machine& m, const std::string& who) {
  std::string what;
  for (SendJob& j : m.queue) {
    if (j.client) j.client->Finish("aborted", "cancelled by " + who);
    if (j.removeAfter) unlink(j.path.c_str());
  }
  if (!m.queue.empty()) what += std::to_string(m.queue.size()) + " waiting send(s) dropped; ";
  m.queue.clear();
  if (m.requested) {
    what += "the answer to a request dropped; ";
    if (m.requested->removeAfter) unlink(m.requested->path.c_str());
    m.requested.reset();
  }
  if (m.run && (!m.run->receive || m.run->Begun() || m.run->receiver)) {
    what += std::string(m.run->receive ? "the reception" : "the send") + " in progress aborted";
    Stop(*m.run, "cancelled by " + who);
  }
  return what.empty() ? m.cfg.name + " had nothing to cancel" : what;
}

web::MachineView Service::ViewOf(const Machine& m, double now) const {
  web::MachineView v;
  v.name = m.cfg.name;
  v.port = m.cfg.port;
  v.text = StatusOf(m, now);
  v.text = v.text.substr(0, v.text.find(" | last:"));
  v.queued = m.queue.size();
  v.last = m.last;
  v.error = m.error;
  if (m.run && m.run->receive) {
    const vx::Progress& p = m.run->session->progress();
    v.state = m.run->Begun() ? "receiving" : "listening";
    v.lines = m.run->Begun() ? uint64_t(p.line()) : 0;
  } else if (m.run) {
    const vx::Progress& p = m.run->session->progress();
    // Percent and time left use the characters sent, capped at the total. For example, after 10 s
    // with 500 of 2000 sent, the time left is 10 * 1500 / 500 = 30 s. No estimate is given before
    // 1 s or before the first character.
    uint64_t total = std::max<uint64_t>(1, m.run->totalChars), done = std::min<uint64_t>(p.chars(), total);
    v.state = "sending";
    v.file = m.run->job.shown;
    v.lines = uint64_t(p.line());
    v.percent = int(done * 100 / total);
    double elapsed = now - m.run->startedAt;
    // From the pace so far, once there is one to go by.
    if (done > 0 && elapsed > 1) v.secondsLeft = elapsed * double(total - done) / double(done);
  } else if (m.requested) {
    v.state = "waiting";
    v.file = m.requested->shown;
    v.delayLeftS = std::max(0.0, m.requestDueAt - now);
  } else if (!m.error.empty()) {
    v.state = "error";
    v.retryInS = std::max(0.0, m.retryAt - now);
  } else {
    v.state = "starting";
  }
  // When the status text starts with "error:", as it does during the settle window after a start,
  // the state reads "error" whatever the run is doing.
  if (v.text.rfind("error:", 0) == 0) v.state = "error";
  return v;
}

// The page's view of every machine, at most five times a second: what
// changes in between goes out with the next one.
void Service::Publish(double now) {
  // A call within 0.2 s of the last view only sets publishDue_. NextDeadline wakes the loop at
  // lastPublish_ + 0.2, and Run's call at the top of that turn sends the held view.
  constexpr double kViewPauseS = 0.2;
  if (!hub_) return;
  if (lastPublish_ >= 0 && now - lastPublish_ < kViewPauseS) {
    publishDue_ = true;
    return;
  }
  std::vector<web::MachineView> views;
  for (auto& m : machines_)
    if (!m->retiring) views.push_back(ViewOf(*m, now));
  hub_->Publish(web::MachinesJson(views));
  lastPublish_ = now;
  publishDue_ = false;
}

void Service::PageActions() {
  // Each action is answered through its reply promise. The codes are 404 for an unknown machine,
  // 503 while stopping, 200 for a cancel, 500 when the file cannot be kept, and 202 when a send is
  // queued.
  for (auto& a : hub_->TakeActions()) {
    Machine* m = Find(a->machine);
    if (!m) {
      a->reply.set_value({404, "there is no machine " + a->machine + " in the service"});
    } else if (stopping_) {
      a->reply.set_value({503, "the service is stopping"});
    } else if (a->kind == web::Action::kCancel) {
      a->reply.set_value({200, Cancel(*m, a->who)});
    } else {
      std::string why;
      // Idle means no run, or a listening receive with nothing that Review will stop. With nothing
      // ahead in the queue, the send starts on the next turn.
      bool idle = !m->run || (m->run->receive && !m->run->receiver && !m->run->Begun());
      size_t ahead = m->queue.size() + (m->requested ? 1 : 0);
      if (!Enqueue(*m, a->shown, a->body, a->who, a->force, nullptr, &why))
        a->reply.set_value({500, why});
      else if (idle && ahead == 0)
        a->reply.set_value({202, a->shown + " goes to " + m->cfg.name + " now"});
      else
        a->reply.set_value({202, a->shown + " waits for " + m->cfg.name + ": the port is busy" +
                                     (ahead ? " and " + std::to_string(ahead) + " send(s) are ahead" : "")});
    }
  }
}

// Returns -1 when nothing is due, and ppoll then waits with no timeout. Times of 0 or less are
// ignored, so a retryAt of 0 adds no deadline. A running transfer adds a tick only when an
// operator watches it; otherwise its descriptors wake the loop.
double Service::NextDeadline(double now) const {
  double next = -1;
  auto consider = [&](double t) {
    if (t > 0 && (next < 0 || t < next)) next = t;
  };
  for (auto& m : machines_) {
    if (m->run) {
      bool watched = (m->run->receive ? m->run->receiver : m->run->job.client) != nullptr;
      if (watched) consider(now + kProgressEveryS);
      continue;
    }
    if (m->requested)
      consider(m->requestDueAt);
    else if (m->retryAt > now)
      consider(m->retryAt);
  }
  if (stopping_) consider(stopDeadline_);
  if (hub_ && publishDue_) consider(lastPublish_ + 0.2);
  // The countdowns on the page move once a second, but only while it is open.
  if (hub_ && hub_->watchers() > 0)
    for (auto& m : machines_)
      if (!m->run && (m->requested || !m->error.empty())) consider(now + 1);
  return next;
}

int Service::Run() {
  if (!Prepare()) return 1;
  Say("serving " + std::to_string(machines_.size()) + " machines; control socket " + socketPath_ +
      ", transfer log " + config_.logPath);
  // Each turn starts or reviews runs, drops idle retired machines, publishes, waits, and then
  // handles signals, runs, new clients, page actions, client requests and progress, in that order.
  for (;;) {
    double now = Now();
    for (auto& m : machines_) {
      StartNext(*m, now);
      Review(*m);
    }
    for (auto& m : machines_) {
      // A retiring machine's queue and waiting operator are ended here. The next statement removes
      // it only once no run is left.
      if (!m->retiring || m->run) continue;
      for (SendJob& j : m->queue) {
        if (j.client) j.client->Finish("aborted", m->cfg.name + " left the service's config");
        if (j.removeAfter) unlink(j.path.c_str());
      }
      if (m->receiver) m->receiver->Finish("aborted", m->cfg.name + " left the service's config");
    }
    machines_.erase(std::remove_if(machines_.begin(), machines_.end(),
                                   [](const std::unique_ptr<Machine>& m) { return m->retiring && !m->run; }),
                    machines_.end());
    // A stop ends the loop only after every run has finished through Finish, so each transfer gets
    // its log row.
    if (stopping_ && std::none_of(machines_.begin(), machines_.end(), [](auto& m) { return bool(m->run); }))
      break;
    Publish(now);
    std::vector<pollfd> fds = {
        {sigFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {hub_ ? hub_->wakeFd() : -1, POLLIN, 0}};
    std::vector<std::pair<Machine*, size_t>> watched;  // machine, first of its entries
    for (auto& m : machines_) {
      if (!m->run) continue;
      Running& r = *m->run;
      watched.push_back({m.get(), fds.size()});
      // Each run takes three entries in a row: the listener until it is connected, the connection,
      // and the child's output. A -1 entry is skipped by ppoll.
      fds.push_back({r.connected || !r.listener ? -1 : r.listener->fd(), POLLIN, 0});
      fds.push_back({r.conn, POLLIN, 0});
      fds.push_back({r.child.outFd, POLLIN, 0});
    }
    size_t firstClient = fds.size();
    // AcceptClient runs before the client loop and only appends to clients_, so i - firstClient
    // still names the client polled at that index.
    for (auto& c : clients_) fds.push_back({c->fd, POLLIN, 0});
    double deadline = NextDeadline(now);
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline >= 0) {
      double wait = std::max(0.0, deadline - now);
      // The seconds and nanoseconds are split from the wait: for example, 1.25 s gives tv_sec 1
      // and tv_nsec 250000000.
      ts.tv_sec = time_t(wait);
      ts.tv_nsec = long((wait - double(ts.tv_sec)) * 1e9);
      timeout = &ts;
    }
    if (ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) {
      Say(std::string("ppoll: ") + std::strerror(errno));
      return 1;
    }
    now = Now();
    if (fds[0].revents) {
      signalfd_siginfo si;
      bool reload = false;
      // Several signals can be waiting, so the signalfd is drained. A SIGHUP is acted on once
      // after the drain, and not at all once a stop has begun.
      while (read(sigFd_, &si, sizeof si) == ssize_t(sizeof si)) {
        if (si.ssi_signo == SIGHUP) reload = true;
        // A stop asks every run to abort and drops every queued send and waiting answer at once.
        // Runs have kStopGraceS to end before they are killed.
        if ((si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) && !stopping_) {
          stopping_ = true;
          stopDeadline_ = now + kStopGraceS;
          Say("stopping: every transfer ends through its abort path");
          for (auto& m : machines_) {
            if (m->run) Stop(*m->run, "the service stopped");
            for (SendJob& j : m->queue) {
              if (j.client) j.client->Finish("aborted", "the service stopped");
              if (j.removeAfter) unlink(j.path.c_str());
            }
            m->queue.clear();
            if (m->requested && m->requested->removeAfter) unlink(m->requested->path.c_str());
            m->requested.reset();
          }
        }
      }
      if (reload && !stopping_) Reload();
    }
    if (stopping_ && now >= stopDeadline_) {
      for (auto& m : machines_)
        if (m->run && !m->run->child.exited) kill(m->run->child.pid, SIGKILL);
      // The deadline moves 1 s on, so the loop keeps waking and sends SIGKILL again each second
      // until every child has been reaped.
      stopDeadline_ = now + 1;  // their ends are awaited without spinning
    }
    // Only machines that had a run at poll time are walked. Reap runs for each of them, and Finish
    // comes after Pump, so the last frames reach the session first.
    for (auto& [m, i] : watched) {
      bool ready = false;
      for (size_t k = i; k < i + 3; ++k) ready = ready || (fds[k].fd >= 0 && fds[k].revents != 0);
      // SIGCHLD may have merged with another: every child is looked at.
      vx::Reap(m->run->child);
      Pump(*m, ready);
      if (m->run->Finished()) Finish(*m, now);
    }
    if (fds[1].revents & POLLIN) AcceptClient();
    if (fds[2].revents & POLLIN) PageActions();
    for (size_t i = firstClient; i < fds.size(); ++i) {
      auto& c = clients_[i - firstClient];
      if (fds[i].revents && c->fd >= 0 && !c->done) ReadClient(c);
    }
    Progress(now);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [](const std::shared_ptr<Client>& c) { return c->fd < 0; }),
                   clients_.end());
  }
  // Operators still connected when the loop ends get an "aborted" line before the page and the
  // socket close.
  for (auto& c : clients_) c->Finish("aborted", "the service stopped");
  if (page_) page_->Stop();
  close(listenFd_);
  unlink(socketPath_.c_str());
  Say("stopped");
  return 0;
}

}  // namespace

// The exit codes are 2 for a config that fails at start, 1 when preparation or ppoll fails, and 0
// after a stop by signal. Only ConfigError is caught here, while Reload catches any exception.
int RunService(const std::string& configPath) {
  ServiceConfig config;
  try {
    config = LoadConfig(configPath);
  } catch (const ConfigError& e) {
    fprintf(stderr, "vx serve: %s\n", e.what());
    return 2;
  }
  Service service(std::move(config));
  return service.Run();
}

}  // namespace serve
