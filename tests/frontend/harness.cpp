// The test harness; see harness.h.
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "posix/line_rate.h"
#include "posix/pty.h"

namespace vxtest {

namespace fs = std::filesystem;

// Starts vx or another program as a child, either on pipes in a session of its own or on a
// pseudo-terminal, and gathers what it writes through Collector threads that append under a mutex
// and wake any waiter. Machine stands in for a serial device: vx opens the slave path of a
// pseudo-terminal pair while a Collector reads the master end. Ser2net runs ser2net in front of
// such a device and waits until both of its loopback ports listen. TempDir and IsolatedOptions
// keep each run's files, configuration and environment inside one temporary directory, which is
// removed afterwards. Output is final only after Vx::Wait, which the destructor calls if no test
// did, because Wait lets the readers reach the end of the stream.
std::string VxPath() { return VX_BIN_DIR "/vx"; }

// An empty result means the binary is missing or not executable; the tests skip on it.
std::string VarnolixPath() {
  std::string p = VX_BIN_DIR "/varnolix";
  return access(p.c_str(), X_OK) == 0 ? p : "";
}

// mkdtemp fills in the XXXXXX in place, so the template must be a writable array, not a string
// literal.
TempDir::TempDir() {
  char tmpl[] = "/tmp/vx-test-XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() { fs::remove_all(path_); }

// Binary mode keeps CR LF bytes as given, and the temporary stream flushes and closes at the end
// of the statement.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void TempDir::Write(const std::string& name, const std::string& bytes) const { WriteFile(File(name), bytes); }

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reading thread starts at once and runs until the descriptor reports end of file or an error.
Collector::Collector(int fd) : fd_(fd), thread_([this] { Run(); }) {}

Collector::~Collector() { Stop(); }

// Joining blocks until Run sees end of file, so every writer on the other end must be gone first;
// the joinable check makes a second Stop, as from the destructor after Wait, do nothing.
void Collector::Stop() {
  if (thread_.joinable()) thread_.join();
}

// Each chunk wakes the waiters so that WaitFor checks again; a read of zero or an error other than
// EINTR marks the stream done and ends the thread.
void Collector::Run() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(m_);
    if (n <= 0) {
      done_ = true;
      cv_.notify_all();
      return;
    }
    data_.append(buf, size_t(n));
    cv_.notify_all();
  }
}

// lstat counts a symbolic link whose target is not there yet; a limit of 20 seconds allows about
// 1000 checks 20 ms apart.
bool WaitForPath(const std::string& path, double seconds) {
  for (double waited = 0; waited < seconds; waited += 0.02) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return true;
    usleep(20000);
  }
  return false;
}

// Drops CSI sequences (ESC [, then bytes up to a final byte in 0x40 to 0x7E), ESC 7 and ESC 8, CR
// and BEL. For example "\x1b[2Kab\r\n" becomes "ab\n". With withoutStatus, everything from ESC 7
// to the next ESC 8, the status line drawn with the cursor saved, goes too.
std::string StripEscapes(const std::string& s, bool withoutStatus) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (withoutStatus && s.compare(i, 2,
                                   "\x1b"
                                   "7") == 0) {
      size_t restore = s.find(
          "\x1b"
          "8",
          i);
      if (restore != std::string::npos) {
        // This points i at the 8; the loop's increment moves past it.
        i = restore + 1;
        continue;
      }
    }
    if (s[i] != '\x1b') {
      if (s[i] != '\r' && s[i] != '\a') out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
    } else {
      ++i;  // ESC 7, ESC 8
    }
  }
  return out;
}

std::string Collector::Text(bool stripEscapes) {
  std::lock_guard<std::mutex> lock(m_);
  return stripEscapes ? StripEscapes(data_) : data_;
}

// The predicate also stops on done_, so a finished stream returns early; the check after it tells
// a found needle from an ended stream or a timeout.
bool Collector::WaitFor(const std::string& needle, double seconds, bool stripEscapes) {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    std::string text = stripEscapes ? StripEscapes(data_) : data_;
    return text.find(needle) != std::string::npos || done_;
  }) && (stripEscapes ? StripEscapes(data_) : data_).find(needle) != std::string::npos;
}

bool Collector::WaitDone(double seconds) {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done_; });
}

// Anything vx writes to device_ arrives on the master, where the collector reads it.
Machine::Machine() {
  posix::PtyPair pty;
  std::string why;
  if (!posix::OpenPtyPair(&pty, false, &why)) return;
  master_ = pty.master;
  slave_ = pty.slave;
  device_ = pty.slavePath;
  collector_ = new Collector(master_);
}

Machine::~Machine() {
  // Closing the slave lets the reader on the master end.
  close(slave_);
  // The collector is deleted last: its destructor joins a thread that only ends once reading the
  // master fails after both ends are closed.
  close(master_);
  delete collector_;
}

uint32_t Machine::Rate() const { return posix::ReadLineRate(master_); }

// Builds the frame text such as "8N1": CS8 without PARENB or CSTOPB gives "8N1", while CS7 with
// PARENB, PARODD and CSTOPB gives "7O2".
std::string Machine::Format() const {
  struct termios t {};
  if (tcgetattr(master_, &t) != 0) return "";
  static const char sizes[] = {'5', '6', '7', '8'};
  char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
  return std::string{sizes[(t.c_cflag & CSIZE) == CS5   ? 0
                           : (t.c_cflag & CSIZE) == CS6 ? 1
                           : (t.c_cflag & CSIZE) == CS7 ? 2
                                                        : 3],
                     parity, (t.c_cflag & CSTOPB) ? '2' : '1'};
}

// Binding to port zero lets the kernel choose a free port, which getsockname reads back before the
// socket is closed; it returns -1 if either call fails.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

namespace {

const char* const kSer2net = "/usr/sbin/ser2net";

// True once something listens on the loopback port: binding it fails.
bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  // Any bind failure other than EADDRINUSE counts as nothing listening.
  bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
  close(fd);
  return taken;
}

}  // namespace

bool Ser2net::Installed() { return access(kSer2net, X_OK) == 0; }

Ser2net::Ser2net(const TempDir& dir, const std::string& device) {
  if (!Installed()) return;
  // The two accepters need different ports, so the second is drawn again until it differs.
  int rawPort = FreeLoopbackPort(), telnetPort = FreeLoopbackPort();
  while (telnetPort == rawPort) telnetPort = FreeLoopbackPort();
  // Opening the device only when a client connects, as a transfer would;
  // passing on what the line brings at once (chardelay off), as the
  // documentation advises for machines that stop on XOFF.
  std::string config = "%YAML 1.1\n---\n";
  config += "connection: &raw\n  accepter: tcp,127.0.0.1," + std::to_string(rawPort) +
            "\n  connector: serialdev," + device + ",9600n81,local\n  options:\n    chardelay: false\n";
  config += "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," + std::to_string(telnetPort) +
            "\n  connector: serialdev," + device + ",9600n81,local\n  options:\n    chardelay: false\n";
  // The counter gives each instance in a test run its own config and pid file names.
  static int count = 0;
  std::string name = "ser2net-" + std::to_string(++count);
  dir.Write(name + ".yaml", config);
  VxOptions o;
  o.program = kSer2net;
  process_ = new Vx({"-n", "-d", "-c", dir.File(name + ".yaml"), "-P", dir.File(name + ".pid")}, o);
  // Waits up to 500 times 10 ms, about 5 seconds; ready_ records whether both ports came up.
  for (int i = 0; i < 500 && !(Listening(rawPort) && Listening(telnetPort)); ++i) usleep(10000);
  ready_ = Listening(rawPort) && Listening(telnetPort);
  raw_ = "tcp://127.0.0.1:" + std::to_string(rawPort);
  rfc2217_ = "rfc2217://127.0.0.1:" + std::to_string(telnetPort);
}

Ser2net::~Ser2net() {
  Stop();
  delete process_;
}

std::string Ser2net::Err() { return process_ ? process_->Err() : ""; }

void Ser2net::Stop() {
  if (process_ == nullptr || stopped_) return;
  // Not reaped yet, so the group is still its own.
  kill(-process_->pid(), SIGKILL);
  // Wait reaps the killed process, so a second Stop does nothing.
  process_->Wait(5);
  stopped_ = true;
}

void Machine::Send(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

// Clears bit 7 of each byte so that text sent with an eighth bit set compares as plain ASCII.
std::string Machine::Received() {
  std::string s = collector_->Text();
  for (char& c : s) c = char(c & 0x7F);
  return s;
}

bool Machine::WaitFor(const std::string& needle, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (Received().find(needle) != std::string::npos) return true;
    // A needle that never appears makes this a 50 ms sleep that new data cuts short.
    collector_->WaitFor("\x01never\x01", 0.05);
  }
  return false;
}

namespace {

// keep owns the strings and argv points into them, so keep must outlive the execv; an empty
// program means vx.
std::vector<char*> Argv(const std::vector<std::string>& args, std::vector<std::string>& keep,
                        const std::string& program) {
  keep = args;
  keep.insert(keep.begin(), program.empty() ? VxPath() : program);
  std::vector<char*> argv;
  for (std::string& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Groups and group id are dropped before the user id, since after setresuid the process may no
// longer change them; exit status 126 marks a setup failure.
void ChildSetup(const VxOptions& o) {
  if (o.uid >= 0) {
    const auto id = uid_t(o.uid);
    if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) _exit(126);
  }
  for (auto& [k, v] : o.env) {
    // An empty value removes the variable instead of setting it empty.
    if (v.empty())
      unsetenv(k.c_str());
    else
      setenv(k.c_str(), v.c_str(), 1);
  }
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
}

}  // namespace

Vx::Vx(const std::vector<std::string>& args, const VxOptions& o) {
  std::vector<std::string> keep;
  std::vector<char*> argv = Argv(args, keep, o.program);
  // On a terminal the child gets a 24 by 80 window and stdin, stdout and stderr all go through
  // master_.
  if (o.terminal) {
    winsize ws{24, 80, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ChildSetup(o);
      execv(argv[0], argv.data());
      _exit(127);
    }
    screen_ = new Collector(master_);
    return;
  }
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Closing every pipe end in the child lets the parent's readers see end of file once the child
    // exits.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // No controlling terminal, as under cron.
    setsid();
    ChildSetup(o);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  // The whole input is written and stdin closed before any output is read, so the child sees the
  // end of its input.
  if (!o.input.empty()) (void)!write(in_, o.input.data(), o.input.size());
  close(in_);
  in_ = -1;
  out_ = new Collector(out[0]);
  err_ = new Collector(err[0]);
}

Vx::~Vx() {
  // A status of -2 means the child has not been waited for yet.
  if (status_ == -2) Wait(5);
  delete screen_;
  delete out_;
  delete err_;
  if (master_ >= 0) close(master_);
}

void Vx::Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }

// Without a terminal, stdout and stderr are searched in turn about every 50 ms.
bool Vx::WaitScreen(const std::string& needle, double seconds) {
  if (screen_) return screen_->WaitFor(needle, seconds, true);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (Out().find(needle) != std::string::npos || Err().find(needle) != std::string::npos) return true;
    out_->WaitFor("\x01never\x01", 0.05);
  }
  return false;
}

std::string Vx::Screen() { return screen_ ? screen_->Text(true) : Out() + Err(); }
// Unlike Screen, this also drops the status line.
std::string Vx::Content() { return screen_ ? StripEscapes(screen_->Text(), true) : Out() + Err(); }
std::string Vx::Out() { return out_ ? StripEscapes(out_->Text()) : ""; }
std::string Vx::Err() { return err_ ? StripEscapes(err_->Text()) : ""; }

// Polls every 10 ms; on timeout the child is killed and -1 returned, and death by a signal also
// gives -1.
int Vx::Wait(double seconds) {
  if (status_ != -2) return status_;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int st = 0;
  while (waitpid(pid_, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      status_ = -1;
      return status_;
    }
    usleep(10000);
  }
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // Let the readers see the end of the output. A terminal ends once every
  // process that had it has let it go; that wait only stops a hang.
  if (out_) out_->Stop();
  if (err_) err_->Stop();
  if (screen_) screen_->WaitDone(10);
  return status_;
}

Result RunVx(const std::vector<std::string>& args, const VxOptions& options) {
  Vx vx(args, options);
  int status = vx.Wait();
  return {status, vx.Out(), vx.Err()};
}

// The runtime and configuration directories are created under the temporary directory, so a run
// neither reads nor leaves files outside it; NO_COLOR and LC_ALL are removed from the environment.
VxOptions IsolatedOptions(const TempDir& dir) {
  VxOptions o;
  mkdir(dir.File("run").c_str(), 0700);
  mkdir(dir.File("config").c_str(), 0700);
  o.env = {{"VARNOLIX_RUNTIME_DIR", dir.File("run")},
           {"XDG_CONFIG_HOME", dir.File("config")},
           {"NO_COLOR", ""},
           {"LANG", "C.UTF-8"},
           {"LC_ALL", ""}};
  o.cwd = dir.path();
  return o;
}

}  // namespace vxtest
