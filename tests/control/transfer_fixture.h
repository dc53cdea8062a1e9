// Shared by the entry and driver tests: fresh doubles and program state, a
// settings file written as real record bytes, and a user who answers every
// fatal report's wait for a key.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/driver.h"
#include "control/entry.h"
#include "control/host.h"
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
#include "tests/system/support/settings_record.h"

class TransferTest : public ::testing::Test {
 protected:
  static constexpr const char* kSettingsFile = "MILL.SET";
  static constexpr const char* kDataFile = "PART7.NC";

  void SetUp() override { Fresh(); }

  // A program just started, set up for these tests; also the start of each case
  // in a table of cases.
  virtual void Fresh() {
    EXPECT_FALSE(fake::ranAway) << "a wait never ended";  // of a case before, in a loop
    fake::ResetAll();
    ResetEngine();
    answeredAt_ = 0;
  }
  void TearDown() override {
    EXPECT_FALSE(fake::ranAway) << "a wait never ended";
    PortCloseAll();
  }

  // A current record: COM1, 9600 baud, 8 data bits, no parity, no conversion,
  // CTS and DSR handshakes off, line mode 0, idle timeout 1 s.
  static TransferSettings Settings() { return systest::SettingsRecord::Quick().fields; }
  static void WriteSettings(const TransferSettings& s, const char* path = kSettingsFile) {
    fake::SetFile(path, std::string(reinterpret_cast<const char*>(&s), sizeof s));
  }

  // The user presses a key (k) whenever the program has printed something and
  // is idle: that ends the wait of a fatal report, and means nothing elsewhere.
  void AnswerReports() {
    fake::AddIdleHook([this] {
      const auto& m = fake::host.messages;
      if (!m.empty() && m.size() != answeredAt_ && m.back().message == HM_PRINT && fake::QueueLength() == 0) {
        answeredAt_ = m.size();
        fake::PostChar('k', 0x25);
      }
    });
  }

  static std::vector<UINT> Without(std::vector<UINT> seq, std::initializer_list<UINT> drop) {
    std::erase_if(seq, [&](UINT m) { return std::find(drop.begin(), drop.end(), m) != drop.end(); });
    return seq;
  }
  // The host messages of the frame: no prints, texts or echoes.
  static std::vector<UINT> Frame() {
    return Without(fake::host.Sequence(), {HM_PRINT, HM_PRINT_ATTR, HM_PRINT_TAPE, HM_GET_TEXT});
  }
  static const fake::HostMessage& Last() { return fake::host.messages.back(); }

 private:
  size_t answeredAt_ = 0;
};
