// The host's side of one program run; see session.h.
#include "frontend/session.h"

#include "protocol/host_link.h"

namespace vx {

namespace {

// A pause without a person is answered with this code; its low byte 0x0D is what AnswerPause reads
// as "going on", so the transfer simply continues.
constexpr uint16_t ENTER_CODE = 0x1C0D;  // what a pause without a person answers

// Only the five button ids a box can be answered with get a name; any other value shows as "?".
std::string ButtonName(int16_t b) {
  switch (b) {
    case hostproto::kIdOk: return "OK";
    case hostproto::kIdCancel: return "Cancel";
    case hostproto::kIdAbort: return "Abort";
    case hostproto::kIdRetry: return "Retry";
    case hostproto::kIdIgnore: return "Ignore";
  }
  return "?";
}

}  // namespace

Session::Session(const SessionOptions& options, Screen& screen, const Texts& texts, LineSource* source,
                 LineSink* sink, std::function<double()> clock)
    : o_(options),
      screen_(screen),
      texts_(texts),
      source_(source),
      sink_(sink),
      clock_(std::move(clock)),
      progress_(options.receive, options.total),
      // Received lines that go to standard output are not shown again beside it.
      view_(screen,
            {options.receive, options.tapeRows, sink != nullptr && !screen.terminal(), options.receiveMode}) {
}

// Swapping with an empty vector leaves out_ empty, so each queued frame is handed over exactly
// once and in the order it was queued.
std::vector<Frame> Session::TakeOutgoing() {
  std::vector<Frame> out;
  out.swap(out_);
  return out;
}

// Once a link error is recorded, every later frame is ignored. Only send, box, beep and print
// frames are accepted; a print is first scanned for the counters in end_ and then drawn, except
// tape rows, which go straight to the view.
void Session::OnFrame(const Frame& f) {
  if (!end_.linkError.empty()) return;
  switch (f.kind) {
    case hostproto::kSend: OnSend(f); break;
    case hostproto::kBox: OnBox(f); break;
    case hostproto::kBeep: screen_.Beep(); break;
    case hostproto::kPrint: {
      if (f.msg == hostproto::kPrintTape) {
        view_.Print(f.msg, f.wParam, f.payload);
        break;
      }
      // Progress counts the echoed bytes. inLine_ turns true only when a byte of 0x20 or above
      // arrives, so an echo made only of control codes leaves it as it was.
      if (f.msg == hostproto::kPrintAttr && f.wParam == hostproto::kAttrReceived) {
        progress_.Echoed(f.payload.size(), clock_());
        // Control characters a mode drops are echoed too, but never stored.
        for (char c : f.payload) inLine_ = inLine_ || uint8_t(c) >= 0x20;
      }
      // A line number is printed when a line is stored, so it ends the current line; a payload of
      // exactly "-" is counted as a repeat only when sending.
      if (f.msg == hostproto::kPrintAttr && f.wParam == hostproto::kAttrLineNumber) {
        progress_.LineNumberText(f.payload);
        inLine_ = false;
        // A send shows "-N" after the line number of a frame sent again.
        if (!o_.receive && f.payload == "-") ++end_.repeats;
      }
      if (f.msg == hostproto::kPrintText) {
        if (f.payload.find("X-Off Timeout! Auto-Resume") != std::string::npos) ++end_.xoffResumes;
        if (f.payload.rfind("\n## The frame after line ", 0) == 0) {
          std::string what = f.payload.substr(4);
          if (!what.empty() && what.back() == '\n') what.pop_back();
          end_.framesLeftOut.push_back(what);
        }
        // The text is recorded before the flag is recomputed, so the "\n##line " heading itself is
        // never recorded; only the text print right after it is.
        if (lineErrorNext_) end_.lineErrors.push_back(f.payload);
        lineErrorNext_ = f.payload.rfind("\n##line ", 0) == 0;
        // Any text print clears the flag, so only the first text after text 1175 is taken as the
        // port name.
        if (portNameNext_) end_.portName = f.payload;
        portNameNext_ = false;
      }
      view_.Print(f.msg, f.wParam, f.payload);
      // The call for a key follows the idle timeout's text once, right after that text is drawn.
      if (f.msg == hostproto::kPrintText && promptAfterText_) {
        promptAfterText_ = false;
        screen_.Own(" Press a key to end it.", Style::Prompt);
      }
      break;
    }
    default: LinkBroken("the program sent a frame of kind " + std::to_string(f.kind));
  }
}

// Each send is answered by the Reply at the end with result. Get-line, an interactive pause and
// get-text return early; they reply themselves or reply later.
void Session::OnSend(const Frame& f) {
  uint32_t result = 0;
  switch (f.msg) {
    case hostproto::kHello: end_.hello = true; break;
    case hostproto::kTransferStart:
      end_.started = true;
      progress_.Started(clock_());
      break;
    case hostproto::kTransferEnd:
      end_.ended = true;
      progress_.Ended(clock_());
      end_.aborted = f.wParam != 0;
      end_.count = f.lParam;
      view_.Settle();
      // The engine stores the line it was in however the reception ended.
      end_.unfinishedLine = o_.receive && end_.aborted && inLine_ && f.lParam > 0;
      break;
    case hostproto::kPutLine:
      // Only the first failed Put posts Ctrl-C. Later lines skip the sink but are still counted
      // and acknowledged: the third line taken replies 3.
      if (sink_ && !end_.sinkFailed && !sink_->Put(f.payload)) {
        // Nowhere to put what arrives: end the transfer rather than lose it.
        end_.sinkFailed = true;
        out_.push_back(PostKey(CharKey(0x03)));
      }
      result = ++linesTaken_;
      progress_.LineHandedOver(linesTaken_);
      break;
    case hostproto::kGetLine:
      // The value becomes the maxLen given to Next: a wParam of 81 allows 80 bytes, and a wParam
      // of 0 allows 255.
      pendingLine_ = f.wParam > 0 ? f.wParam - 1 : 255;
      AnswerGetLine();
      return;
    case hostproto::kPause:
      if (!o_.interactive) {
        result = ENTER_CODE;
        break;
      }
      // No reply is sent now; AnswerPause sends it when a key arrives.
      pendingPause_ = true;
      view_.Settle();
      screen_.NewLine();
      screen_.Own(
          "Paused. Enter: go on; any other key: 18 more codes, then pause again; "
          "Esc or F10: abort (asks first); Ctrl-C: abort now. ",
          Style::Prompt);
      return;
    case hostproto::kGetText: {
      // The text is the reply, with 0 as its value; the flags below only record which text was
      // asked for.
      uint16_t n = f.wParam;
      out_.push_back(ReplyText(0, texts_.Get(n)));
      if (n == 14) end_.settingsFailed = true;
      if (n == hostproto::kTextIdleTimeout) end_.idleTimeout = true;
      if (n == hostproto::kTextNoPort) {
        end_.portFailed = true;
        portNameNext_ = true;
      }
      // Fatal reports wait for a key; without a person it comes at once. The
      // idle timeout is how a reception ends: a person is asked only when
      // something went wrong that they should read first.
      if (hostproto::WaitsForKey(n)) {
        // An idle timeout with nothing else noted (no line errors, sink failure, full disk or
        // standard error lines) ends without asking anyone.
        bool quietEnd = n == hostproto::kTextIdleTimeout && end_.lineErrors.empty() && !end_.sinkFailed &&
                        !end_.diskFull && end_.said.empty();
        if (o_.interactive && !quietEnd) {
          keyAwaited_ = true;
          promptAfterText_ = n == hostproto::kTextIdleTimeout;
        } else {
          PostEnter();
        }
      }
      return;
    }
    default: break;  // HM_QUERY, HM_SEND_BEGIN, HM_RECEIVE_BEGIN: noted, nothing to do
  }
  out_.push_back(Reply(result));
}

// Called for a new get-line and again whenever input arrives. Wait keeps pendingLine_ set, so the
// loop keeps polling standard input. End replies 0, and a line replies with the running count and
// the text. Without a source it behaves as End.
void Session::AnswerGetLine() {
  if (pendingLine_ < 0) return;
  std::string line;
  LineSource::Result r = source_ ? source_->Next(size_t(pendingLine_), &line) : LineSource::End;
  if (r == LineSource::Wait) return;
  pendingLine_ = -1;
  if (r == LineSource::End) {
    out_.push_back(Reply(0));
    return;
  }
  ++linesGiven_;
  progress_.LineHandedOver(linesGiven_);
  out_.push_back(ReplyText(linesGiven_, line));
}

void Session::LinesReady() { AnswerGetLine(); }

// The payload is the caption, a NUL, then the text; without a NUL the whole payload is the caption
// and the text is empty. The low four bits of wParam choose the button set.
void Session::OnBox(const Frame& f) {
  size_t nul = f.payload.find('\0');
  std::string caption = f.payload.substr(0, nul);
  std::string text = nul == std::string::npos ? "" : f.payload.substr(nul + 1);
  uint16_t buttons = f.wParam & 0x0F;
  std::string choices = buttons == hostproto::kBoxOkCancel ? "OK (Enter or y) or Cancel (Esc or n)? "
                        : buttons == hostproto::kBoxAbortRetryIgnore ? "Abort (a), Retry (r) or Ignore (i)? "
                                                                     : "(Enter) ";
  view_.Settle();
  screen_.NewLine();
  screen_.Own("[" + caption + "] ", Style::Prompt);
  screen_.Program(text, Style::Prompt);
  screen_.Own("  " + choices, Style::Prompt);
  if (text.find("DISK FULL") != std::string::npos) end_.diskFull = true;
  // The whole wParam is kept. With a person the box stays pending until OnKey or OnInterrupt
  // answers it.
  pendingBox_ = f.wParam;
  if (o_.interactive) return;
  // Without a person: OK, and the configured answer for the timeout question.
  int16_t button =
      buttons == hostproto::kBoxAbortRetryIgnore ? int16_t(o_.onTimeoutButton) : hostproto::kIdOk;
  screen_.Own(ButtonName(button) + " (no terminal to ask)", Style::Note);
  AnswerBox(button);
}

// Requires a pending box. OK in the OK/Cancel box counts as a user abort, because that box asks
// whether to abort.
void Session::AnswerBox(int16_t button) {
  uint16_t buttons = *pendingBox_ & 0x0F;
  pendingBox_.reset();
  if (buttons == hostproto::kBoxOkCancel && button == hostproto::kIdOk) end_.userAbort = true;
  if (buttons == hostproto::kBoxAbortRetryIgnore && button == hostproto::kIdAbort) end_.timeoutAbort = true;
  if (o_.interactive) screen_.Own(ButtonName(button), Style::Prompt);
  screen_.Own("\n", Style::Plain);
  out_.push_back(Reply(uint32_t(button)));
}

// The reply carries the pump code itself. Low byte 0x03 is shown as abort and recorded, a high
// byte of 0x01 or 0x44 is shown as "abort?", and low byte 0x0D means going on.
void Session::AnswerPause(const Key& k) {
  pendingPause_ = false;
  uint16_t code = PumpKeyCode(k);
  std::string what = (code & 0xFF) == 0x03                          ? "abort"
                     : ((code >> 8) == 0x01 || (code >> 8) == 0x44) ? "abort?"
                     : (code & 0xFF) == 0x0D                        ? "going on"
                                                                    : "one step";
  if ((code & 0xFF) == 0x03) end_.userAbort = true;
  screen_.Own(KeyName(k) + ": " + what + "\n", Style::Prompt);
  out_.push_back(Reply(code));
}

void Session::PostEnter() { out_.push_back(PostKey(CharKey(0x0D))); }

// A pending box takes the key first, then a pending pause; otherwise the key is posted to the
// program. In a box, a key that matches no button leaves the box waiting, but Ctrl-C is still
// counted.
void Session::OnKey(const Key& k) {
  bool ctrlC = k.type == Key::Char && k.code == 0x03;
  if (pendingBox_) {
    uint16_t buttons = *pendingBox_ & 0x0F;
    // Lowercasing lets 'Y' and 'y' act alike. Keys that are not characters give 0 and match no
    // button.
    int ch = k.type == Key::Char ? tolower(k.code) : 0;
    int16_t button = 0;
    if (buttons == hostproto::kBoxOkCancel) {
      if (ch == 0x0D || ch == 'y' || ch == 'o') button = hostproto::kIdOk;
      if (ch == 0x1B || ch == 'n' || ch == 'c') button = hostproto::kIdCancel;
      if (ctrlC) button = hostproto::kIdOk;  // the question is whether to abort
    } else if (buttons == hostproto::kBoxAbortRetryIgnore) {
      if (ch == 'a' || ctrlC) button = hostproto::kIdAbort;
      if (ch == 'r') button = hostproto::kIdRetry;
      if (ch == 'i') button = hostproto::kIdIgnore;
    } else if (ch == 0x0D || ch == 0x1B || ch == ' ' || ctrlC) {
      button = hostproto::kIdOk;
    }
    if (button) AnswerBox(button);
    if (ctrlC) ++ctrlC_, end_.userAbort = true;
    return;
  }
  if (pendingPause_) {
    AnswerPause(k);
    return;
  }
  if (ctrlC) {
    ++ctrlC_;
    end_.userAbort = true;
  }
  keyAwaited_ = false;
  out_.push_back(PostKey(k));
}

// Ctrl-C is always posted. Then a waiting box is answered with Abort (Abort/Retry/Ignore) or OK, a
// waiting pause with Ctrl-C, and a waiting get-line with 0, so that nothing is left blocking.
void Session::OnInterrupt() {
  end_.interrupted = true;
  ++ctrlC_;
  out_.push_back(PostKey(CharKey(0x03)));
  if (pendingBox_) {
    uint16_t buttons = *pendingBox_ & 0x0F;
    AnswerBox(buttons == hostproto::kBoxAbortRetryIgnore ? hostproto::kIdAbort : hostproto::kIdOk);
  }
  if (pendingPause_) AnswerPause(CharKey(0x03));
  if (pendingLine_ >= 0) {
    pendingLine_ = -1;
    out_.push_back(Reply(0));
  }
}

// Only the first cause is kept.
void Session::LinkBroken(const std::string& why) {
  if (end_.linkError.empty()) end_.linkError = why;
}

void Session::OnProgramLine(const std::string& line) {
  // The program says each cause once; a flood is not worth keeping.
  constexpr size_t kKeptLines = 20;
  // Every line is shown, but only the first 20 are kept for the verdict.
  if (end_.said.size() < kKeptLines) end_.said.push_back(line);
  view_.Settle();
  screen_.NewLine();
  screen_.Program(line + "\n", Style::Warning);
}

// The checks run in priority order: a key awaited, then a pause, then a box, then not yet started;
// only after that come progress and the keys for the direction.
std::string Session::Status() const {
  if (keyAwaited_) return "press a key to end the transfer";
  if (pendingPause_) return "paused: Enter goes on, other keys step, Esc or F10 asks to abort, Ctrl-C aborts";
  if (pendingBox_) return "waiting for your answer";
  if (!end_.started) return "starting...";
  std::string s = progress_.Status(clock_());
  s += o_.receive ? "   Esc: abort" : "   Esc: abort  Space: step  Ctrl-S: pause";
  return s;
}

}  // namespace vx
