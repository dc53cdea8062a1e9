// One benchmark set-up; see rig.h.
#include "bench/rig.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "bench/procs.h"
#include "posix/pty.h"

namespace bench {

namespace {

// Each rig's host handle is this base plus its index, truncated to 16 bits and written as four hex
// digits; index 3 gives "2A53".
constexpr uint16_t kHostHandleBase = 0x2A50;
// This is how long Stop gives the program after SIGTERM before it sends SIGKILL.
constexpr int kGraceMs = 5000;

// An anonymous MAP_SHARED mapping stays shared across fork, so counters written by the machine or
// host child are seen by the driver. The object must therefore be made before Fork; the function
// gives nullptr when mmap fails.
template <typename T>
T* SharedObject() {
  void* memory = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : new (memory) T();
}

// Nulling the pointer makes a second Stop, such as the one run by the destructor, a no-op.
template <typename T>
void FreeShared(T*& object) {
  if (object == nullptr) return;
  object->~T();
  munmap(object, sizeof(T));
  object = nullptr;
}

speed_t SpeedCode(uint32_t baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    // Rates not listed fall back to 9600; 14400, for example, gives a B9600 line.
    default: return B9600;
  }
}

// What a peer program finds: a raw line of the rate and format, with the
// kernel's XON/XOFF on output.
void SetPeerLine(int fd, const LineSetup& line) {
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  // cfmakeraw clears IXON, so it is set again afterwards; the kernel then pauses output on the
  // XOFF the machine sends and resumes on XON.
  t.c_iflag |= IXON;
  // The old size, parity and stop bits are cleared first. 7E2 sets CS7|PARENB|CSTOPB, and parity
  // is even because PARODD stays cleared.
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= line.sevenE2 ? (CS7 | PARENB | CSTOPB) : CS8;
  cfsetspeed(&t, SpeedCode(line.baud));
  tcsetattr(fd, TCSANOW, &t);
}

int LogFd(const Paths& paths) {
  // One log is appended to by every rig of the run. O_CLOEXEC closes this copy at exec, while the
  // dup2 copies on 1 and 2 stay open.
  return open((paths.workDir + "/programs.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

const char* ProgramName(Program program) {
  switch (program) {
    case Program::Floor: return "pacing-floor";
    case Program::Varnolix: return "varnolix";
    case Program::Vx: return "vx";
    case Program::AsciiXfr: return "ascii-xfr";
    case Program::Cat: return "cat";
  }
  return "?";
}

// Start makes the shared counters, the pty, the machine child, the runtime dir and the settings
// file, then spawns the program. When it returns false early, what it already started is left for
// Stop, which the destructor also runs.
bool Rig::Start(const Paths& paths, const RigSetup& setup, int index) {
  program_ = setup.program;
  machine_ = SharedObject<MachineStats>();
  host_ = SharedObject<HostStats>();
  if (machine_ == nullptr || host_ == nullptr) {
    std::perror("bench: mmap");
    return false;
  }
  posix::PtyPair pty;
  std::string why;
  if (!posix::OpenPtyPair(&pty, true, &why)) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    return false;
  }
  master_ = pty.master;
  slave_ = pty.slave;
  slavePath_ = pty.slavePath;

  MachineConfig machine = setup.machine;
  machine.slaveFd = slave_;
  // 9600 8N1 gives 10 * 1e9 / 9600 = 1041666 ns per character; 7E2 at 9600 gives 1145833.
  if (machine.charNs == 0) machine.charNs = int64_t(setup.line.BitsPerChar()) * 1000000000 / setup.line.baud;
  const int master = master_;
  MachineStats* stats = machine_;
  machinePid_ = Fork([=] { RunMachine(master, machine, stats); });

  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array; Stop removes
  // the directory.
  char dirTemplate[] = "/tmp/vxbench-run-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    std::perror("bench: mkdtemp");
    return false;
  }
  runDir_ = dirTemplate;
  // The index in the file name keeps rigs that share workDir from overwriting each other's
  // records.
  const std::string settings = paths.workDir + "/settings-" + std::to_string(index) + ".set";
  if (!WriteSettingsRecord(settings, setup.line)) {
    std::fprintf(stderr, "bench: cannot write %s\n", settings.c_str());
    return false;
  }

  // When the log cannot be opened it is -1, and Spawn then sends stderr to /dev/null.
  const int log = LogFd(paths);
  SpawnRequest run;
  run.stderrFd = log;
  switch (setup.program) {
    case Program::Varnolix: {
      const uint16_t handle = uint16_t(kHostHandleBase + index);
      const int listenFd = ListenAsHost(runDir_, handle);
      if (listenFd < 0) return false;
      HostStats* host = host_;
      hostPid_ = Fork([=] { RunHost(listenFd, host); });
      // The host child keeps its inherited copy of the listening socket; the driver's copy is no
      // longer needed.
      close(listenFd);
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", handle);
      run.argv = {paths.binDir + "/varnolix", setup.receive ? "1" : "0", hex, settings, setup.data};
      run.env = {{"VARNOLIX_RUNTIME_DIR", runDir_}, {"VARNOLIX_COM1", slavePath_}};
      // Put16 keeps only the low 16 bits of the rate, so 115200 lands in the record as 49664; the
      // full rate goes in VARNOLIX_COM1_BAUD.
      if (setup.line.baud > 0xFFFF)
        run.env.emplace_back("VARNOLIX_COM1_BAUD", std::to_string(setup.line.baud));
      if (setup.xoffTolerance > 0)
        run.env.emplace_back("VARNOLIX_COM1_XOFF_TOLERANCE", std::to_string(setup.xoffTolerance));
      run.stdoutFd = log;
      break;
    }
    case Program::Floor:
      run.argv = {paths.binDir + "/bench/pacing-floor",     slavePath_, std::to_string(setup.line.baud),
                  std::to_string(setup.line.BitsPerChar()), setup.data, setup.line.echo ? "1" : "0"};
      break;
    case Program::Vx:
      run.argv = {paths.binDir + "/vx", setup.receive ? "receive" : "send", setup.data, "--settings",
                  settings, "--port", slavePath_, "--batch",
                  // A send: the program's lower-case comments in ISO code would
                  // stop it at the check before anything goes on the line.
                  "--force"};
      run.env = {{"VARNOLIX_RUNTIME_DIR", runDir_}};
      // vx keeps a rate past the record's 16 bits beside it and tells varnolix.
      if (setup.line.baud > 0xFFFF) {
        run.argv.emplace_back("--set");
        run.argv.push_back("baud=" + std::to_string(setup.line.baud));
      }
      if (setup.xoffTolerance > 0) {
        run.argv.emplace_back("--set");
        run.argv.push_back("xoff_tolerance=" + std::to_string(setup.xoffTolerance));
      }
      break;
    case Program::AsciiXfr:
    case Program::Cat:
      // Peer programs read no settings record, so the slave's termios carries the rate and format.
      SetPeerLine(slave_, setup.line);
      if (setup.receive) {
        // cat reads the line on standard input, and since stdoutFd stays -1, what arrives goes to
        // /dev/null.
        run.argv = {"cat"};
        run.stdinFd = slave_;
      } else {
        run.argv = setup.program == Program::Cat ? std::vector<std::string>{"cat", setup.data}
                                                 : std::vector<std::string>{"ascii-xfr", "-s", setup.data};
        // ascii-xfr reads the line as well (what the machine says goes to its standard error).
        run.stdinFd = slave_;
        // The peer writes the file straight onto the line.
        run.stdoutFd = slave_;
      }
      break;
  }
  // Below the machine, so the machine still keeps the line's time.
  if (setup.realTime) run.realTimePriority = 10;
  // Spawn's child holds its own copies of log, so the driver closes its copy right after.
  main_ = Spawn(run);
  if (log >= 0) close(log);
  // True when the fork worked; a program that cannot start shows up later as exit 127 through
  // Reaped.
  return main_ > 0;
}

pid_t Rig::Inner() {
  if (program_ != Program::Vx) return -1;
  // The result is cached once found; until vx has forked its child, each call scans /proc again
  // and gives -1.
  if (inner_ < 0 && main_ > 0) inner_ = FirstChild(main_);
  return inner_;
}

bool Rig::MainExited() {
  // The result is cached because the first true from Reaped has already reaped the pid.
  if (!mainExited_ && main_ > 0) mainExited_ = Reaped(main_);
  return mainExited_;
}

void Rig::Stop() {
  // The program is ended first, while the machine still answers the line, so that it can end
  // through its own abort path; the machine and host then get no grace.
  if (main_ > 0 && !MainExited()) EndProcess(main_, kGraceMs);
  main_ = -1;
  if (machinePid_ > 0) EndProcess(machinePid_, 0);
  if (hostPid_ > 0) EndProcess(hostPid_, 0);
  // Every field is reset, so a second Stop skips what the first already ended.
  machinePid_ = hostPid_ = -1;
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
  if (!runDir_.empty()) {
    // The mkdtemp path holds no quote, so the single quotes keep it as one shell word.
    const std::string command = "rm -rf '" + runDir_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench: cannot remove %s\n", runDir_.c_str());
    runDir_.clear();
  }
  FreeShared(machine_);
  FreeShared(host_);
}

}  // namespace bench
