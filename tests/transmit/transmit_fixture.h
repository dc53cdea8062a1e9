// Shared set-up of the transmit tests: the fake platform reset, a send
// transfer on COM1 with plain settings, and a scripted machine on the other
// end of the line that reacts to the codes it sees and to the passing time.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "control/host.h"
#include "control/reset.h"
#include "control/state.h"
#include "events/pump.h"
#include "events/timers.h"
#include "filestore/slots.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_calendar.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_comm.h"
#include "platform/fake/fake_files.h"
#include "platform/fake/fake_host.h"
#include "port/ports.h"

namespace transmit_test {

inline std::string Bytes(std::initializer_list<int> codes) {
  std::string out;
  for (int c : codes) out.push_back(char(c));
  return out;
}

inline std::string Feed(int n) { return std::string(size_t(n), '\0'); }

// The machine at the other end of COM1. Actions run once: after the n-th code
// has left the line, or on the first idle pass at or after a clock time.
class Machine {
 public:
  void AfterCodes(size_t count, std::function<void()> action) {
    byCount_.push_back({count, std::move(action), false});
  }
  void At(uint32_t ms, std::function<void()> action) { byTime_.push_back({ms, std::move(action), false}); }
  // Milliseconds of the fake clock at which each code left the line.
  const std::vector<uint32_t>& SentAt() const { return sentAt_; }

  void Attach(fake::Device& line) {
    line.onTransmit = [this, &line](uint8_t) {
      sentAt_.push_back(fake::clockMs);
      for (auto& a : byCount_)
        if (!a.done && line.output.size() >= a.when) {
          a.done = true;
          a.action();
        }
    };
    fake::AddIdleHook([this] {
      for (size_t i = 0; i < byTime_.size(); ++i)
        if (!byTime_[i].done && fake::clockMs >= byTime_[i].when) {
          byTime_[i].done = true;
          byTime_[i].action();
        }
    });
  }

 private:
  struct Action {
    uint64_t when;
    std::function<void()> action;
    bool done;
  };
  std::vector<Action> byCount_;
  std::vector<Action> byTime_;
  std::vector<uint32_t> sentAt_;
};

class TransmitTest : public ::testing::Test {
 protected:
  static constexpr int16_t kNoConversion = 2;

  void SetUp() override { Fresh(); }

  // A program just started, set up for these tests; also the start of each case
  // in a table of cases.
  virtual void Fresh() {
    fake::ResetAll();
    ResetEngine();
    StopwatchReset();

    transferState.hostWnd = fake::host.handle;
    transferState.portIndex = 0;
    transferState.direction = 0;
    transferState.lineMode = 0;
    transferState.codeSet = kNoConversion;
    transferState.firstCharPending = 1;
    transferSettings.txTimeout = 200;    // ticks: long enough never to fire unless a test wants it
    transferSettings.xoffTimeout = 200;  // ticks
    transferSettings.idleTimeout = 200;  // ticks

    PortSetLine(0, 9600, 0, 1, 8);  // stored; applied when the port opens
    ASSERT_EQ(PortOpen(0, 8192, 256, 0x0100), 0);
    machine = Machine();
    machine.Attach(Line());
  }

  void TearDown() override {
    if (transferState.dataSlot > 0) FileClose(transferState.dataSlot);
    transferState.dataSlot = 0;
    PortCloseAll();
  }

  fake::Device& Line() { return fake::Com(1); }
  std::string Sent() { return Line().Sent(); }

  // Lines to send come from a data file with these contents.
  void UseDataFile(std::string_view contents) {
    fake::SetFile("data.nc", contents);
    transferState.hostLines = 0;
    transferState.dataSlot = FileOpen("data.nc", 0);
    ASSERT_GT(transferState.dataSlot, 0);
  }

  static void SetText(char (&field)[16], const char* text) {
    size_t i = 0;
    for (; i < sizeof field - 1 && text[i] != 0; ++i) field[i] = text[i];
    field[i] = 0;
  }

  // The HM_PRINT_TAPE / HM_PRINT_ATTR pieces with one attribute, in order.
  static std::vector<std::string> Pieces(UINT message, WPARAM attribute) {
    std::vector<std::string> out;
    for (const auto& m : fake::host.messages)
      if (m.message == message && m.wParam == attribute) out.push_back(m.text);
    return out;
  }

  Machine machine;
};

}  // namespace transmit_test
