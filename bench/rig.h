// One benchmark set-up: a pseudo-terminal with the paced machine on its
// master side and one sender or receiver on its slave side, which is
// varnolix (with the benchmark's own host window), vx (its own host, running
// varnolix), the pacing floor (bench/pacing-floor.c), or a peer program
// (ascii-xfr, cat) on a slave set for the kernel's XON/XOFF. The driver reads the machine's and host's
// counters and the programs' accounting while the rig runs.
#pragma once
#include <sys/types.h>

#include <string>

#include "bench/host.h"
#include "bench/machine.h"
#include "bench/record.h"

namespace bench {

enum class Program { Floor, Varnolix, Vx, AsciiXfr, Cat };
const char* ProgramName(Program program);

struct Paths {
  std::string binDir;   // the build folder: varnolix, vx, bench/pacing-floor
  std::string workDir;  // settings, data files and logs of this run
};

struct RigSetup {
  Program program = Program::Varnolix;
  LineSetup line;
  bool receive = false;
  std::string data;       // the file to send, or to receive into
  MachineConfig machine;  // charNs is taken from line when 0
  bool realTime = false;  // the program runs under real-time scheduling too (a diagnosis)
  // The machine's XOFF tolerance told to varnolix (VARNOLIX_COM1_XOFF_TOLERANCE)
  // and vx (--set xoff_tolerance=N); 0: not told, the programs' default.
  int xoffTolerance = 0;
};

class Rig {
 public:
  Rig() = default;
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  ~Rig() { Stop(); }

  // Sets everything up and starts it; false with a message on standard error.
  bool Start(const Paths& paths, const RigSetup& setup, int index);
  // Ends the program (SIGTERM first: the transfer ends through its abort
  // path), then the machine and the host, and removes the runtime directory.
  void Stop();

  const MachineStats& Machine() const { return *machine_; }
  const HostStats* Host() const { return program_ == Program::Varnolix ? host_ : nullptr; }
  // The program started (varnolix, vx or the peer) and, under vx, varnolix.
  pid_t Main() const { return main_; }
  pid_t Inner();
  bool MainExited();
  const std::string& SlavePath() const { return slavePath_; }

 private:
  Program program_ = Program::Varnolix;
  MachineStats* machine_ = nullptr;
  HostStats* host_ = nullptr;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string runDir_;
  pid_t machinePid_ = -1;
  pid_t hostPid_ = -1;
  pid_t main_ = -1;
  pid_t inner_ = -1;
  bool mainExited_ = false;
};

}  // namespace bench
