// Running vx as a person or a script would: a scripted machine on a
// pseudo-terminal pair (the serial line), and vx itself either in a
// pseudo-terminal of its own (keys typed, screen read) or on pipes.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

std::string VxPath();        // the vx of this build
std::string VarnolixPath();  // varnolix beside it; empty when it has not been built

// A folder of its own for each test, removed again at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);

// Bytes read from a descriptor by a thread of their own, waited on with a
// generous timeout.
class Collector {
 public:
  explicit Collector(int fd);
  ~Collector();
  bool WaitFor(const std::string& needle, double seconds, bool stripEscapes = false);
  std::string Text(bool stripEscapes = false);
  // True once the descriptor has come to its end within seconds.
  bool WaitDone(double seconds);
  void Stop();

 private:
  void Run();
  int fd_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string data_;
  bool done_ = false;
  std::thread thread_;
};

// Waits up to seconds (polling every 20 ms) for something to exist at path,
// as the link a simulated machine makes; true once it does.
bool WaitForPath(const std::string& path, double seconds);

// Terminal escape sequences out of a screen capture. withoutStatus also
// drops what is drawn between saving and restoring the cursor: the status
// line, which may cut into a line of the output anywhere.
std::string StripEscapes(const std::string& s, bool withoutStatus = false);

// The machine's end of the serial line: a pseudo-terminal whose slave is
// the device vx is told about.
class Machine {
 public:
  Machine();
  ~Machine();
  const std::string& device() const { return device_; }
  void Send(const std::string& bytes);
  // What the program put on the line, with bit 7 dropped (parity).
  bool WaitFor(const std::string& needle, double seconds);
  std::string Received();
  // The line rate the program last set on the line, in baud.
  uint32_t Rate() const;
  // The line's character format as the program last set it: "8N2".
  std::string Format() const;

 private:
  int master_ = -1, slave_ = -1;
  std::string device_;
  Collector* collector_ = nullptr;
};

struct VxOptions {
  bool terminal = false;  // in a pseudo-terminal of its own
  std::string input;      // standard input on pipes
  std::map<std::string, std::string> env;
  std::string cwd;
  std::string program;  // run this with the arguments instead of vx
  int uid = -1;         // run as this user and group (needs root); -1: the test's own
};

class Vx {
 public:
  Vx(const std::vector<std::string>& args, const VxOptions& options);
  ~Vx();
  void Type(const std::string& keys);  // terminal only
  // The screen (terminal) or standard output and error (pipes), escapes removed.
  bool WaitScreen(const std::string& needle, double seconds = 20);
  std::string Screen();
  std::string Content();  // the screen without the status line
  std::string Out();
  std::string Err();
  // The exit status; -1 when it had to be killed after the timeout.
  int Wait(double seconds = 30);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1, in_ = -1;
  Collector* screen_ = nullptr;
  Collector* out_ = nullptr;
  Collector* err_ = nullptr;
  int status_ = -2;
};

// Real ser2net on 127.0.0.1 relaying one device, as a raw TCP port and as an
// RFC 2217 port, each on a loopback port that was free. Empty urls when
// ser2net is not installed. Stop() (also the destructor) kills its process
// group, which a test also does to drop the connections mid-transfer.
class Ser2net {
 public:
  Ser2net(const TempDir& dir, const std::string& device);
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;
  static bool Installed();
  bool ready() const { return ready_; }
  const std::string& raw() const { return raw_; }
  const std::string& rfc2217() const { return rfc2217_; }
  std::string Err();
  void Stop();

 private:
  class Vx* process_ = nullptr;
  bool ready_ = false, stopped_ = false;
  std::string raw_, rfc2217_;
};

// A loopback TCP port that nothing listens on now.
int FreeLoopbackPort();

// Runs vx to the end on pipes: exit status, standard output and error.
struct Result {
  int status;
  std::string out, err;
};
Result RunVx(const std::vector<std::string>& args, const VxOptions& options = {});

// The environment every test's vx gets: no user profiles, a runtime folder
// of the test's own, no colour.
VxOptions IsolatedOptions(const TempDir& dir);

}  // namespace vxtest
