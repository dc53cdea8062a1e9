// One program run as the host sees it: every frame the program sends is
// answered, drawn or noted here, and every key typed becomes a posted
// message, an answer to a message box or an answer to a pause. No I/O of its
// own: the caller feeds it frames, keys and interruptions and sends on what
// it puts out, so it runs the same against varnolix and in tests.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/frame.h"
#include "frontend/keys.h"
#include "frontend/progress.h"
#include "frontend/screen.h"
#include "frontend/texts.h"
#include "frontend/transcript.h"

namespace vx {

// Lines for HM_GET_LINE. Next gives a line of at most maxLen bytes, or says
// there are none left, or that it must wait for more input (the caller then
// polls fd() and calls the session's LinesReady).
class LineSource {
 public:
  enum Result { Line, End, Wait };
  virtual ~LineSource() = default;
  virtual Result Next(size_t maxLen, std::string* line) = 0;
};

// Lines from HM_PUT_LINE; false when they can no longer be written.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual bool Put(const std::string& line) = 0;
};

struct SessionOptions {
  bool receive = false;
  bool interactive = false;      // a person answers boxes and pauses
  uint16_t onTimeoutButton = 3;  // IDABORT: the timeout box without a person
  DataShape total;               // of the data file to send, when known
  bool tapeRows = false;         // the settings draw tape rows
  std::string receiveMode = "plain";
};

// How the run ended, as far as the host can tell.
struct SessionEnd {
  bool hello = false;                   // the program got as far as HM_HELLO
  bool started = false;                 // HM_TRANSFER_START
  bool ended = false;                   // HM_TRANSFER_END
  bool aborted = false;                 // its wParam
  uint32_t count = 0;                   // its lParam: lines received or codes sent
  bool settingsFailed = false;          // text 14
  bool portFailed = false;              // text 1175
  std::string portName;                 // printed after text 1175 ("COM1:")
  bool idleTimeout = false;             // text 1169
  std::vector<std::string> lineErrors;  // the line error texts
  bool userAbort = false;               // Ctrl-C, or OK in the abort question
  bool timeoutAbort = false;            // Abort in the transmit timeout box
  bool diskFull = false;
  bool interrupted = false;       // vx was told to stop (a signal)
  bool sinkFailed = false;        // received lines could not be written
  std::string linkError;          // the program broke the link rules
  std::vector<std::string> said;  // lines the program wrote on its standard error

  // What may have changed what the machine got or what was stored.
  uint32_t xoffResumes = 0;                // sending went on after the X-Off timeout, without XON
  uint32_t repeats = 0;                    // block frames sent again after the machine's NAK
  bool unfinishedLine = false;             // a receive ended inside a line, which was stored as it was
  std::vector<std::string> framesLeftOut;  // receive: frames not stored after an abort
};

class Session {
 public:
  Session(const SessionOptions& options, Screen& screen, const Texts& texts, LineSource* source,
          LineSink* sink, std::function<double()> clock);

  void OnFrame(const Frame& f);
  void OnKey(const Key& k);
  // vx was told to stop: Ctrl-C to the program, and an answer that ends the
  // transfer for a box or pause that waits.
  void OnInterrupt();
  // More input for a waiting HM_GET_LINE.
  void LinesReady();
  // The link rules were broken (by the program, or the reader found so).
  void LinkBroken(const std::string& why);
  // A line the program wrote on its standard error: shown at once, and kept
  // for the verdict at the end.
  void OnProgramLine(const std::string& line);

  // Frames to send to the program, in order; taking them empties the list.
  std::vector<Frame> TakeOutgoing();

  bool WaitingForLine() const { return pendingLine_ >= 0; }
  bool WaitingForPerson() const { return pendingBox_ || pendingPause_; }
  int ctrlCPresses() const { return ctrlC_; }
  const SessionEnd& end() const { return end_; }
  const Progress& progress() const { return progress_; }
  // The status line text for now (with the keys that work at this point).
  std::string Status() const;

 private:
  void OnSend(const Frame& f);
  void OnBox(const Frame& f);
  void AnswerBox(int16_t button);
  void AnswerPause(const Key& k);
  void AnswerGetLine();
  void PostEnter();

  SessionOptions o_;
  Screen& screen_;
  const Texts& texts_;
  LineSource* source_;
  LineSink* sink_;
  std::function<double()> clock_;
  Progress progress_;
  Transcript view_;
  SessionEnd end_;
  std::vector<Frame> out_;
  long pendingLine_ = -1;  // buffer size of a waiting HM_GET_LINE
  uint32_t linesGiven_ = 0;
  uint32_t linesTaken_ = 0;
  std::optional<uint16_t> pendingBox_;  // style of a waiting box
  bool pendingPause_ = false;
  bool keyAwaited_ = false;       // a fatal report waits for a key
  bool promptAfterText_ = false;  // the idle timeout's text is followed by a call for a key
  bool lineErrorNext_ = false;    // the next print is a line error text
  bool portNameNext_ = false;
  bool inLine_ = false;  // receive: characters came since the last line was stored
  int ctrlC_ = 0;
};

}  // namespace vx
