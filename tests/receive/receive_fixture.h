// Shared set-up of the receive tests: COM1 open on the fake device (the
// machine), the fake host window, a data file to receive into, and two
// scripted peers: a user who presses a key whenever a fatal report waits for
// one, and, where a test asks for it, a host link that drops (Ctrl-C in the
// queue) once the machine has nothing more to send.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/reset.h"
#include "control/state.h"
#include "events/pump.h"
#include "events/timers.h"
#include "filestore/slots.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_comm.h"
#include "platform/fake/fake_files.h"
#include "platform/fake/fake_host.h"
#include "port/ports.h"

class ReceiveTest : public ::testing::Test {
 protected:
  static constexpr const char* kDataFile = "received.nc";

  void SetUp() override { Fresh(); }

  // A program just started, set up for these tests; also the start of each case
  // in a table of cases.
  virtual void Fresh() {
    fake::ResetAll();
    ResetEngine();
    keysPressed_ = 0;
    dropped_ = false;
    TransferState& ts = transferState;
    ts.hostWnd = fake::host.handle;
    ts.direction = 1;
    ts.firstCharPending = 1;
    ts.portIndex = 0;
    ts.codeSet = 2;
    transferSettings.idleTimeout = 2;  // ticks
    ASSERT_EQ(PortOpen(0, 32000, 256, 0x0100), 0);
    ts.dataSlot = FileCreate(kDataFile, 0);
    ASSERT_GT(ts.dataSlot, 0);
    fake::AddIdleHook([this] { PressKeyForReports(); });
  }

  void TearDown() override {
    if (transferState.dataSlot > 0) FileClose(transferState.dataSlot);
    PortCloseAll();
  }

  fake::Device& Machine() { return fake::Com(1); }

  // The data file as received so far (closed first, so that it is complete).
  std::string DataFile() {
    if (transferState.dataSlot > 0) FileClose(transferState.dataSlot);
    transferState.dataSlot = 0;
    return fake::FileContents(kDataFile);
  }

  // The host link drops once the machine's bytes have all been read.
  void DropLinkWhenDrained() {
    fake::AddIdleHook([this] {
      if (!dropped_ && Machine().input.empty()) {
        fake::PostChar(0x03);
        dropped_ = true;
      }
    });
  }

  // Every counter the receive loop showed, as printed ("    0" ...).
  std::vector<std::string> Counters() const {
    std::vector<std::string> shown;
    for (const auto& m : fake::host.messages) {
      if (m.message == 5024 && m.wParam == 0xF2 && m.text != "\n" && m.text != ": ") {
        shown.push_back(m.text);
      }
    }
    return shown;
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  int keysPressed_ = 0;

 private:
  // A fatal report ends with host text 1168 or 1169 and waits for a key.
  void PressKeyForReports() {
    std::string printed = fake::host.Printed();
    int reports = int(Count(printed, "#1168") + Count(printed, "#1169"));
    if (reports > keysPressed_ && fake::QueueLength() == 0) {
      fake::PostChar('k');
      ++keysPressed_;
    }
  }

  bool dropped_ = false;
};
