// A scripted machine tool on the master side of a pseudo-terminal. The program
// under test opens the slave (point VARNOLIX_COMn at SlavePath()); the machine
// records every byte that arrives, answers on triggers, feeds bytes at a chosen
// pace and can hold the program with XOFF while it counts what still comes.
// One thread serves the master; the test's thread scripts and observes.
//
//   systest::Machine machine;
//   ASSERT_TRUE(machine.Open());
//   machine.When("\x06", "\x11");             // answer the ACK with XON
//   machine.HoldAt(500, 300);                 // XOFF after 500 bytes, XON 300 ms later
//   machine.Send(systest::Iso("G1X10\n"), 200);  // one byte every 200 us
//   machine.WaitFor([](const std::string& got) { return got.size() >= 10; });
//
// The machine keeps its own descriptor of the slave open, so the master never
// sees a hang-up between program runs, and puts the line in raw mode, so that
// nothing it sends before the program configures the port is echoed back.
// Every wait has a deadline; Close (and the destructor) stops the thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace systest {

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kEot = 0x04;

// Text in ISO 7-bit code: each character with the eighth bit that makes its
// count of one bits even.
std::string Iso(const std::string& text);
// The same bytes with the eighth bit taken off.
std::string Strip(const std::string& codes);

// Block protocol frames as a machine sends them, in ISO code. The opening
// frame: SOH, text, ETB and the check that makes 0x01 XOR every byte after SOH
// (the check included) zero in its low 7 bits. A data frame: STX, line, LF,
// ETB and its check, which starts at 0x02; badCheck spoils the check.
std::string OpeningFrame(const std::string& text);
std::string DataFrame(const std::string& line, bool badCheck = false);

// The frames a program sends in block mode, taken apart as they arrive.
class FrameReader {
 public:
  struct Frame {
    std::string text;   // the decoded characters between STX and ETB
    bool good = false;  // the check character is right
  };
  // Feeds one received byte; true when it completed a frame (see Last()).
  bool Feed(uint8_t byte);
  const Frame& Last() const { return frames_.back(); }
  const std::vector<Frame>& Frames() const { return frames_; }
  bool SawEtx() const { return etx_; }

 private:
  enum class State { kIdle, kText, kCheck } state_ = State::kIdle;
  std::string raw_;
  std::vector<Frame> frames_;
  bool etx_ = false;
};

// The line settings of the port as its driver keeps them.
struct LineSettings {
  uint32_t rate = 0;         // bits per second, output side
  int dataBits = 0;          // 5 to 8, from CSIZE
  bool parity = false;       // PARENB
  bool oddParity = false;    // PARODD
  bool twoStopBits = false;  // CSTOPB
};

class Machine {
 public:
  Machine() = default;
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Makes the pseudo-terminal pair and starts serving. False on failure.
  bool Open();
  void Close();
  const std::string& SlavePath() const { return slavePath_; }
  // The line settings the program gave the port.
  bool Line(LineSettings* settings) const;

  // --- Script. May be set before or while the program runs.
  // Queues bytes to send after those queued before, one every gapUs microseconds
  // (0: as fast as the line takes them).
  void Send(const std::string& bytes, int gapUs = 0);
  // Each time the bytes received end with trigger, queues answer. Once: only
  // the first time.
  void When(const std::string& trigger, const std::string& answer, bool once = false);
  // Called in the machine's thread for every received byte; what it returns is
  // queued to send. It must not call the machine.
  void OnByte(std::function<std::string(uint8_t byte)> hook);
  // Once afterBytes bytes have arrived, sends XOFF at once (ahead of anything
  // queued), counts the bytes that still arrive for holdMs and then sends XON.
  void HoldAt(size_t afterBytes, int holdMs);
  // Forgets what was received and the whole script, and empties the line of
  // whatever nobody has read yet, for the next program run.
  void Reset();

  // --- Observing.
  std::string Received() const;
  // Bytes that arrived during each finished hold, in the order of HoldAt.
  std::vector<size_t> HoldCounts() const;
  // Waits until done(received) holds; false after timeoutMs.
  bool WaitFor(const std::function<bool(const std::string&)>& done, int timeoutMs = 20000) const;
  bool WaitForBytes(size_t count, int timeoutMs = 20000) const;
  // Waits until everything queued has been sent and every hold has ended.
  bool WaitIdle(int timeoutMs = 20000) const;
  // Waits until count bytes the machine sent wait at the port, ready for the
  // program to read: so that what is sent before the program starts is there
  // when it looks (the kernel passes bytes on a pseudo-terminal on a little
  // later). Only while nobody reads the port.
  bool WaitReadable(size_t count, int timeoutMs = 20000) const;
  // Waits until no byte has arrived for quietMs. The kernel hands what a
  // program wrote to a pseudo-terminal on a little later, so the last bytes of
  // a run may still be on their way when the run has ended.
  bool WaitQuiet(int quietMs = 100, int timeoutMs = 20000) const;

 private:
  struct Outgoing {
    uint8_t byte;
    int64_t gapNs;  // after the byte sent before it
  };
  struct Rule {
    std::string trigger;
    std::string answer;
    bool once;
    bool spent;
  };
  struct Hold {
    size_t afterBytes;
    int64_t holdNs;
    int state;  // 0 waiting, 1 holding, 2 done
    size_t mark;
    int64_t endNs;
    size_t count;
  };

  void Serve();
  void Wake();
  void ReadAvailable();
  void TakeByte(uint8_t byte);
  void StartHolds(int64_t nowNs);
  void EndHolds(int64_t nowNs);
  void SendDue(int64_t nowNs);
  int64_t NextDeadlineNs(int64_t nowNs) const;
  void WriteNow(char byte);

  int master_ = -1;
  int slave_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::string slavePath_;
  std::thread thread_;
  bool stopping_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string received_;
  int64_t lastByteNs_ = 0;  // when the last byte arrived
  std::deque<Outgoing> out_;
  int64_t lastSentNs_ = 0;
  std::vector<Rule> rules_;
  std::vector<Hold> holds_;
  std::function<std::string(uint8_t)> hook_;
};

}  // namespace systest
