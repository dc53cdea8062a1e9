// The machine's end of the line: the master side of a pseudo-terminal whose
// slave the transfer program opens as its serial port.
//
// Until the other side first opens the slave, the machine holds a descriptor
// of the slave itself, so that the master does not read as hung up; an
// inotify watch on the slave tells when the other side opens it. From then on
// the machine lets its own descriptor go, and a hangup on the master means
// that the other side has closed the line.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

struct LineFormat {
  uint32_t baud = 9600;
  int dataBits = 8;
  char parity = 'N';  // 'E', 'O' or 'N'
  int stopBits = 1;
  // Start bit, data bits, parity bit and stop bits: one character on the line.
  int BitsPerChar() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
  int64_t CharNs(uint32_t rate) const { return int64_t(BitsPerChar()) * 1000000000 / rate; }
};

class MachinePort {
 public:
  MachinePort() = default;
  ~MachinePort();
  MachinePort(const MachinePort&) = delete;
  MachinePort& operator=(const MachinePort&) = delete;

  // Opens the pseudo-terminal, puts the slave in raw mode with the line's rate
  // and character format (as a serial port is set), and starts the watch.
  // With a link path, a symbolic link there names the slave (an existing
  // symbolic link is replaced; anything else is refused). false with why.
  bool Open(const LineFormat& line, const std::string& link, std::string* why);
  // Removes the link and closes everything. Called by the destructor.
  void Close();

  int master() const { return master_; }
  int watch() const { return watch_; }
  const std::string& slavePath() const { return slavePath_; }
  // The name to give the other side: the link when there is one.
  const std::string& name() const { return link_.empty() ? slavePath_ : link_; }

  // Reads the watch; true once the other side has opened the slave (the
  // machine's own descriptor is then closed).
  bool CheckOpened();
  bool opened() const { return opened_; }
  // After the other side closed the slave: holds it again (so the master
  // does not hang up) and waits for the next open. false with why.
  bool Rearm(std::string* why);

 private:
  int master_ = -1;
  int ownSlave_ = -1;
  int watch_ = -1;
  bool opened_ = false;
  std::string slavePath_;
  std::string link_;
};

}  // namespace sim
