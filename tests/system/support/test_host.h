// A host window for tests: listens at RUNDIR/wnd-HHHH.sock, serves one program
// run per connection (one after another), records every frame the program
// sends and answers them from a script. Runs in a thread of its own, so a test
// can call the platform layer directly or start the built program and watch.
//
//   testhost::TestHost host;
//   ASSERT_TRUE(host.Start(runDir, 0x1A2B));
//   host.SetText(14, "Cannot open settings file ");
//   host.QueueReplies(testhost::kHmGetLine, {{1, true, "G01 X1"}, {1, true, "M30"}});
//   ... run the program ...
//   host.WaitForFrame(testhost::kSend, testhost::kHmTransferEnd);
//   for (const testhost::Frame& f : host.Frames()) ...
//
// Without a script a SEND is answered with 0 and an unwritten buffer, except
// HM_PUT_LINE (the number of lines taken so far on this connection) and
// HM_GET_TEXT for a number given to SetText. A BOX is answered with IDOK.
//
// Its frame codec and numbers are written out here on purpose rather than
// taken from protocol/host_link.h: the tests check the program's side of the
// link against this independent reading of the protocol.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhost {

// Frame kinds.
constexpr uint8_t kSend = 1;
constexpr uint8_t kReply = 2;
constexpr uint8_t kPost = 3;
constexpr uint8_t kBox = 4;
constexpr uint8_t kBeep = 5;
constexpr uint8_t kPrint = 6;

// Host messages.
constexpr uint16_t kHmPrintAttr = 5024;
constexpr uint16_t kHmPrintTape = 5025;
constexpr uint16_t kHmTransferStart = 5026;
constexpr uint16_t kHmTransferEnd = 5027;
constexpr uint16_t kHmPutLine = 5028;
constexpr uint16_t kHmReceiveBegin = 5029;
constexpr uint16_t kHmSendBegin = 5030;
constexpr uint16_t kHmGetLine = 5031;
constexpr uint16_t kHmQuery = 5032;
constexpr uint16_t kHmPause = 5033;
constexpr uint16_t kHmHello = 5034;
constexpr uint16_t kHmGetText = 5035;
constexpr uint16_t kHmPrint = 5036;

// Modifier bits of a POST frame's aux.
constexpr uint16_t kShift = 0x01;
constexpr uint16_t kCtrl = 0x02;
constexpr uint16_t kAlt = 0x04;

struct Frame {
  uint8_t kind = 0;
  uint8_t version = 1;
  uint16_t msg = 0;
  uint16_t wParam = 0;
  uint16_t aux = 0;
  uint32_t lParam = 0;
  std::string payload;
  int connection = 0;  // 1 for the first program run served, 2 for the next ...
};

// The answer to one SEND.
struct Reply {
  uint32_t result = 0;
  bool wrote = false;  // aux bit 0: the host wrote the buffer (HM_GET_LINE, HM_GET_TEXT)
  std::string text;    // what it wrote, without NUL
};

// The 16-byte header and the payload, as they go on the wire; the header's
// length is taken from payload unless length is given.
std::string EncodeFrame(const Frame& frame, int64_t length = -1);

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Creates runDir (mode 0700) when missing, listens on the handle's socket
  // and starts serving. False when the socket cannot be set up.
  // owner >= 0: a host for a program run as that user (needs root): runDir
  // becomes theirs, and the socket is made and listened on as them.
  bool Start(const std::string& runDir, uint16_t handle, int owner = -1);
  // Stops serving and removes the socket. Called by the destructor.
  void Stop();
  std::string SocketPath() const { return socketPath_; }

  // --- Script. May be set before or during a run.
  // Standing answer to every SEND of msg.
  void SetReply(uint16_t msg, const Reply& reply);
  // Answers for the next SENDs of msg, in order; then the standing answer.
  void QueueReplies(uint16_t msg, const std::vector<Reply>& replies);
  // The text HM_GET_TEXT writes for a text number.
  void SetText(uint16_t number, const std::string& text);
  // SENDs of msg get no answer until AnswerHeld.
  void HoldReplies(uint16_t msg);
  // Answers the oldest held SEND or BOX now. False when none is held.
  bool AnswerHeld(const Reply& reply);
  // Standing answer to every BOX, and answers for the next ones in order.
  void SetBoxAnswer(int16_t button);
  void QueueBoxAnswers(const std::vector<int16_t>& buttons);
  // BOX frames get no answer until AnswerHeld.
  void HoldBoxes(bool hold);
  // Called in the host's thread for every frame, before it is answered.
  void OnFrame(std::function<void(const Frame&)> hook);

  // --- Driving the program. False when no program is connected (the program's
  // connect returns before the host has accepted: see WaitForConnections).
  bool Post(uint16_t msg, uint16_t wParam, uint32_t lParam, uint16_t modifiers = 0);
  // WM_CHAR with the character and its scan code in lParam bits 16 to 23.
  bool PostChar(uint8_t character, uint8_t scanCode, uint16_t modifiers = 0);
  // WM_KEYDOWN of a virtual key (WM_SYSKEYDOWN when Alt is among the modifiers).
  bool PostKeyDown(uint16_t virtualKey, uint16_t modifiers = 0);
  // Raw bytes on the connection, for frames that break the rules.
  bool SendRaw(const std::string& bytes);
  // Closes the connection to the program now.
  void Disconnect();

  // --- Observing.
  std::vector<Frame> Frames() const;
  // Frames of one message number (and kind, when kind is not 0).
  std::vector<Frame> FramesOf(uint16_t msg, uint8_t kind = 0) const;
  // The payloads of every PRINT of HM_PRINT, HM_PRINT_ATTR and HM_PRINT_TAPE, joined.
  std::string PrintedText() const;
  // Waits until at least count frames were recorded; false on timeout.
  bool WaitForFrames(size_t count, int timeoutMs = 10000) const;
  // Waits for a frame of this kind and message; false on timeout.
  bool WaitForFrame(uint8_t kind, uint16_t msg, int timeoutMs = 10000) const;
  // Waits until count program runs have connected; false on timeout.
  bool WaitForConnections(int count = 1, int timeoutMs = 10000) const;
  // Waits until the program has closed (or lost) its connection; false on timeout.
  bool WaitForDisconnect(int timeoutMs = 10000) const;
  // Program runs served so far, the current one included.
  int Connections() const;
  // Frames from the program that broke the rules (bad kind, version or length).
  int ProtocolErrors() const;

 private:
  void Serve();
  void HandleFrame(const Frame& frame);
  bool WriteLocked(const std::string& bytes);
  void CloseConnectionLocked();
  bool WaitFor(const std::function<bool()>& done, int timeoutMs) const;

  std::string socketPath_;
  int owner_ = -1;  // the user of the programs served; -1: the test's own
  int listenFd_ = -1;
  int connFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool stopping_ = false;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Frame> frames_;
  int connections_ = 0;
  int protocolErrors_ = 0;
  int linesTaken_ = 0;
  std::map<uint16_t, Reply> standing_;
  std::map<uint16_t, std::vector<Reply>> queued_;
  std::map<uint16_t, std::string> texts_;
  std::map<uint16_t, bool> held_;
  bool holdBoxes_ = false;
  int heldCount_ = 0;
  int16_t boxAnswer_ = 1;
  std::vector<int16_t> boxAnswers_;
  std::function<void(const Frame&)> hook_;
};

}  // namespace testhost
