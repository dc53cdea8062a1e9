// The host's answers to recorded frames of a program run: one REPLY for
// every SEND and BOX, texts by number, keys and pauses with and without a
// person, host lines in both directions, and what the end of the run says.
#include "frontend/session.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

#include "protocol/host_link.h"

namespace vx {
namespace {

struct ScriptedLines : LineSource {
  std::deque<std::pair<Result, std::string>> script;
  Result Next(size_t maxLen, std::string* line) override {
    if (script.empty()) return End;
    auto [r, text] = script.front();
    if (r == Wait) return Wait;
    script.pop_front();
    *line = text.substr(0, maxLen);
    return r;
  }
};

struct CollectedLines : LineSink {
  std::vector<std::string> lines;
  bool fail = false;
  bool Put(const std::string& line) override {
    lines.push_back(line);
    return !fail;
  }
};

class SessionTest : public ::testing::Test {
 protected:
  void Start(bool interactive, bool receive = false, uint16_t onTimeout = hostproto::kIdAbort) {
    SessionOptions o;
    o.interactive = interactive;
    o.receive = receive;
    o.onTimeoutButton = onTimeout;
    o.total = {3, 18};
    texts = std::make_unique<Texts>(interactive);
    session = std::make_unique<Session>(o, screen, *texts, &source, &sink, [this] { return now; });
  }
  Frame Make(uint8_t kind, uint16_t msg, uint16_t wParam, uint32_t lParam = 0, std::string payload = "") {
    Frame f;
    f.kind = kind;
    f.msg = msg;
    f.wParam = wParam;
    f.lParam = lParam;
    f.payload = std::move(payload);
    return f;
  }
  std::vector<Frame> Send(uint16_t msg, uint16_t wParam = 0, uint32_t lParam = 0, std::string payload = "") {
    session->OnFrame(Make(hostproto::kSend, msg, wParam, lParam, std::move(payload)));
    return session->TakeOutgoing();
  }
  std::vector<Frame> Box(uint16_t style, const std::string& caption, const std::string& text) {
    session->OnFrame(Make(hostproto::kBox, 0, style, 0, caption + std::string(1, '\0') + text));
    return session->TakeOutgoing();
  }
  void Print(uint16_t msg, uint16_t attr, const std::string& text) {
    session->OnFrame(Make(hostproto::kPrint, msg, attr, 0, text));
  }
  std::vector<Frame> Type(uint8_t ch) {
    session->OnKey(CharKey(ch));
    return session->TakeOutgoing();
  }
  static void ExpectReply(const std::vector<Frame>& out, uint32_t result) {
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, hostproto::kReply);
    EXPECT_EQ(out[0].lParam, result);
  }

  double now = 100;
  Screen screen{ScreenOptions{}};
  ScriptedLines source;
  CollectedLines sink;
  std::unique_ptr<Texts> texts;
  std::unique_ptr<Session> session;
};

TEST_F(SessionTest, ASendFromAFileIsAnsweredShownAndCounted) {
  Start(false);
  ExpectReply(Send(hostproto::kHello, 0x4242), 0);
  ExpectReply(Send(hostproto::kTransferStart, 0), 0);
  std::vector<Frame> text = Send(hostproto::kGetText, 1164);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].aux & 1, 1);
  EXPECT_EQ(text[0].payload, texts->Get(1164));
  Print(hostproto::kPrintText, 0, text[0].payload);
  Print(hostproto::kPrintText, 0, "[OK!]");
  Print(hostproto::kPrintAttr, 0xF2, "    1");
  Print(hostproto::kPrintAttr, 0xF2, ": ");
  now = 101;
  for (char c : std::string("G1\n")) Print(hostproto::kPrintAttr, 0xF0, std::string(1, c));
  Print(hostproto::kPrintTape, 0x21, "\n\xB3");
  session->OnFrame(Make(hostproto::kBeep, 0, 0xFFFF));
  ExpectReply(Send(hostproto::kTransferEnd, 0, 18), 0);
  EXPECT_NE(screen.Take().find("[OK!]\n    1: G1\n\u2502"), std::string::npos);
  EXPECT_EQ(session->progress().line(), 1u);
  EXPECT_EQ(session->progress().chars(), 3u);
  const SessionEnd& e = session->end();
  EXPECT_TRUE(e.hello && e.started && e.ended);
  EXPECT_FALSE(e.aborted);
  EXPECT_EQ(e.count, 18u);
}

TEST_F(SessionTest, WithoutAPersonNothingWaits) {
  Start(false, false, hostproto::kIdRetry);
  // A fatal report: the text, then the key it waits for, at once.
  std::vector<Frame> out = Send(hostproto::kGetText, 1168);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, hostproto::kReply);
  EXPECT_EQ(out[1].kind, hostproto::kPost);
  EXPECT_EQ(out[1].msg, hostproto::kWmChar);
  EXPECT_EQ(out[1].wParam, 0x0D);
  ExpectReply(Box(hostproto::kBoxAbortRetryIgnore | hostproto::kIconStop, "Line Status Code: 8001",
                  "Time out happens in TransmitCommChar()"),
              hostproto::kIdRetry);
  ExpectReply(Send(hostproto::kPause), 0x1C0D);
  ExpectReply(Box(hostproto::kBoxOk, "DISK I/O Error!", "## DISK FULL!"), hostproto::kIdOk);
  ExpectReply(Box(hostproto::kBoxOkCancel | hostproto::kIconQuestion, texts->Get(12), texts->Get(13)),
              hostproto::kIdOk);
  EXPECT_TRUE(session->end().diskFull);
  EXPECT_TRUE(session->end().userAbort);
  EXPECT_NE(screen.Take().find("[Line Status Code: 8001] Time out happens"), std::string::npos);
}

TEST_F(SessionTest, APersonAnswersPausesAndBoxesWithKeys) {
  Start(true);
  EXPECT_TRUE(Send(hostproto::kPause).empty());
  EXPECT_TRUE(session->WaitingForPerson());
  ExpectReply(Type(' '), 0x3920);  // one more step
  EXPECT_TRUE(Send(hostproto::kPause).empty());
  ExpectReply(Type(0x1B), 0x011B);  // Esc: the program asks whether to abort
  EXPECT_TRUE(
      Box(hostproto::kBoxOkCancel | hostproto::kIconQuestion, texts->Get(12), texts->Get(13)).empty());
  EXPECT_TRUE(Type('x').empty());  // not an answer to this box
  ExpectReply(Type(0x1B), hostproto::kIdCancel);
  EXPECT_FALSE(session->end().userAbort);
  // Between questions keys are posted as typed.
  std::vector<Frame> out = Type(0x13);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, hostproto::kPost);
  EXPECT_EQ(out[0].wParam, 0x13);
  // A fatal report waits for the person's key.
  EXPECT_EQ(Send(hostproto::kGetText, 1168).size(), 1u);
  EXPECT_EQ(session->Status(), "press a key to end the transfer");
  Type(0x03);
  Type(0x03);
  EXPECT_EQ(session->ctrlCPresses(), 2);
  EXPECT_TRUE(session->end().userAbort);
}

TEST_F(SessionTest, TheIdleTimeoutEndsAReceptionWithoutAKeyUnlessThereIsSomethingToRead) {
  Start(true, true);
  // The normal end: vx gives the key the program waits for.
  std::vector<Frame> out = Send(hostproto::kGetText, hostproto::kTextIdleTimeout);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].kind, hostproto::kPost);
  EXPECT_EQ(out[1].wParam, 0x0D);
  EXPECT_EQ(out[0].payload.find("Press a key"), std::string::npos);
  // After a line error the person reads first and is asked for the key.
  Start(true, true);
  Print(hostproto::kPrintText, 0, "\n##line error: parity\n");
  session->OnProgramLine("varnolix: read /dev/ttyUSB0: Input/output error (EIO)");
  EXPECT_EQ(Send(hostproto::kGetText, hostproto::kTextIdleTimeout).size(), 1u);
  Print(hostproto::kPrintText, 0, texts->Get(hostproto::kTextIdleTimeout));
  EXPECT_EQ(session->Status(), "press a key to end the transfer");
  EXPECT_NE(screen.Take().find("the reception ends. Press a key to end it."), std::string::npos);
}

TEST_F(SessionTest, HostLinesComeFromTheSourceAndGoToTheSink) {
  Start(false);
  source.script = {{LineSource::Wait, ""}};
  EXPECT_TRUE(Send(hostproto::kGetLine, 256).empty());  // waits for input
  EXPECT_TRUE(session->WaitingForLine());
  source.script = {{LineSource::Line, std::string(300, 'x')}, {LineSource::End, ""}};
  session->LinesReady();
  std::vector<Frame> out = session->TakeOutgoing();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].lParam, 1u);
  EXPECT_EQ(out[0].aux & 1, 1);
  EXPECT_EQ(out[0].payload.size(), 255u);          // wParam - 1
  ExpectReply(Send(hostproto::kGetLine, 256), 0);  // no more lines
  ExpectReply(Send(hostproto::kPutLine, 0, 0, "G1"), 1);
  ExpectReply(Send(hostproto::kPutLine, 0, 0, "M30"), 2);
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"G1", "M30"}));
  // When the lines can no longer be written, the transfer is ended.
  sink.fail = true;
  out = Send(hostproto::kPutLine, 0, 0, "lost?");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, hostproto::kPost);
  EXPECT_EQ(out[0].wParam, 0x03);
  EXPECT_TRUE(session->end().sinkFailed);
}

TEST_F(SessionTest, AStopRequestAnswersWhateverWaits) {
  Start(true);
  Box(hostproto::kBoxAbortRetryIgnore, "Line Status Code: 8001", "Time out happens in TransmitCommChar()");
  session->OnInterrupt();
  std::vector<Frame> out = session->TakeOutgoing();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, hostproto::kPost);
  EXPECT_EQ(out[1].lParam, uint32_t(hostproto::kIdAbort));
  Send(hostproto::kPause);
  session->OnInterrupt();
  out = session->TakeOutgoing();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].lParam, 0x2E03u);
  EXPECT_TRUE(session->end().interrupted);
  // A frame only the host may send breaks the link.
  session->OnFrame(Make(hostproto::kPost, hostproto::kWmChar, 3));
  EXPECT_FALSE(session->end().linkError.empty());
}

// What may have changed the data is counted from what the program shows: the
// X-Off timeout's resume, a block's repeat number, a frame left out, and
// characters of a line a reception ended in.
TEST_F(SessionTest, WhatMayHaveChangedTheDataIsCounted) {
  Start(false);
  Send(hostproto::kTransferStart);
  Print(hostproto::kPrintText, 0, "X-Off Timeout! Auto-Resume...");
  for (const char* text : {"    1", ": ", "    1", "-", "1", ": ", "    1", "-", "2", ": "})
    Print(hostproto::kPrintAttr, hostproto::kAttrLineNumber, text);
  Send(hostproto::kTransferEnd, 0, 40);
  EXPECT_EQ(session->end().xoffResumes, 1u);
  EXPECT_EQ(session->end().repeats, 2u);

  for (bool cut : {false, true}) {
    Start(false, true);
    Send(hostproto::kTransferStart);
    for (char c : std::string("G1\x12"))
      Print(hostproto::kPrintAttr, hostproto::kAttrReceived, std::string(1, c));
    Print(hostproto::kPrintAttr, hostproto::kAttrLineNumber, "\n");
    // DC2 is echoed but never stored: alone it leaves no line behind.
    Print(hostproto::kPrintAttr, hostproto::kAttrReceived, cut ? "X" : "\x12");
    Print(hostproto::kPrintText, 0, "\n## The frame after line 1 is not stored: its check failed.\n");
    Send(hostproto::kTransferEnd, 1, 2);
    EXPECT_EQ(session->end().unfinishedLine, cut);
    EXPECT_EQ(session->end().framesLeftOut,
              std::vector<std::string>{"The frame after line 1 is not stored: its check failed."});
  }
}

}  // namespace
}  // namespace vx
