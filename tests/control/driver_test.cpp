// The transfer driver: the frame of messages around a send and a receive, the
// failure exits (settings file, data file, port), the port set-up from the
// settings, and the last line delivered when a hold ended a receive.
#include <algorithm>
#include <cstring>

#include "tests/control/transfer_fixture.h"

namespace {

// The port table is packed, so a field may sit at an odd address; gtest binds
// references to what it compares, and such a reference is undefined: the
// fields are compared by value.
template <typename T>
T Value(T field) {
  return field;
}

class Driver : public TransferTest {};

TEST_F(Driver, SendFromAFileIsFramedByStartAndEnd) {
  WriteSettings(Settings());
  fake::SetFile(kDataFile, "AB\nCD\n");
  hiddenWnd = 0x0E07;
  int32_t count = RunTransfer(0, 0, kDataFile, kSettingsFile, fake::host.handle);

  EXPECT_EQ(Frame(), (std::vector<UINT>{HM_HELLO, HM_TRANSFER_START, HM_TRANSFER_END}));
  EXPECT_EQ(fake::host.messages[0].wParam, 0x0E07);
  std::string sent = fake::Com(1).Sent();
  EXPECT_NE(sent.find("AB"), std::string::npos);
  EXPECT_NE(sent.find("CD"), std::string::npos);
  EXPECT_EQ(Last().wParam, 0);
  EXPECT_EQ(Last().lParam, int64_t(sent.size()));  // every code handed over went out
  EXPECT_EQ(count, int32_t(sent.size()));
  EXPECT_FALSE(fake::Com(1).open);
  EXPECT_EQ(fake::OpenFileCount(), 0);
}

TEST_F(Driver, ReceiveIntoAFileEndsByItsIdleTimeout) {
  WriteSettings(Settings());
  fake::Com(1).Feed("N1\nN2\n");
  AnswerReports();
  int32_t count = RunTransfer(1, 0, kDataFile, kSettingsFile, fake::host.handle);

  EXPECT_EQ(Frame(), (std::vector<UINT>{HM_HELLO, HM_TRANSFER_START, HM_TRANSFER_END}));
  EXPECT_EQ(Last().wParam, 1);  // the idle timeout ends a receive as an abort
  EXPECT_EQ(Last().lParam, 2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(fake::FileContents(kDataFile), "N1\r\nN2\r\n");
  EXPECT_FALSE(fake::Com(1).open);
  EXPECT_EQ(fake::OpenFileCount(), 0);
}

TEST_F(Driver, MissingSettingsFileIsReportedAfterAKey) {
  fake::host.texts[14] = "Cannot open ";
  fake::host.texts[1168] = "Press a key.";
  uint32_t endedAt = 0;
  fake::host.answer = [&](const fake::HostMessage& m, LRESULT*, std::string*) {
    if (m.message == HM_TRANSFER_END) endedAt = fake::clockMs;
    return false;
  };
  fake::AddIdleHook([] {
    if (fake::clockMs == 700) fake::PostChar('k');
  });
  int32_t result = RunTransfer(0, 0, kDataFile, "NONE.SET", fake::host.handle);

  EXPECT_EQ(result, -1);
  EXPECT_EQ(fake::host.Printed(), "\nCannot open NONE.SET\nPress a key.");
  EXPECT_EQ(fake::host.beeps, std::vector<UINT>{0xFFFF});
  EXPECT_EQ(Frame(), (std::vector<UINT>{HM_HELLO, HM_TRANSFER_END}));
  EXPECT_EQ(Last().wParam, 1);
  EXPECT_EQ(Last().lParam, 0);
  EXPECT_GE(endedAt, 700u);  // the end waited for the key
  EXPECT_EQ(fake::Com(1).openCount, 0);
}

TEST_F(Driver, DataFileThatCannotBeOpenedEndsSilently) {
  WriteSettings(Settings());
  // Send: the file does not exist.
  EXPECT_EQ(RunTransfer(0, 0, "NONE.NC", kSettingsFile, fake::host.handle), -2);
  EXPECT_EQ(fake::host.Sequence(), std::vector<UINT>{HM_HELLO});
  // Receive: the file cannot be created (no memory for its window).
  Fresh();
  WriteSettings(Settings());
  fake::FailAllocationsAfter(1);
  EXPECT_EQ(RunTransfer(1, 0, kDataFile, kSettingsFile, fake::host.handle), -1);
  EXPECT_EQ(fake::host.Sequence(), std::vector<UINT>{HM_HELLO});
  EXPECT_EQ(fake::Com(1).openCount, 0);
  EXPECT_EQ(fake::OpenFileCount(), 0);
}

TEST_F(Driver, SmallerReceiveQueueWhenTheBigOneIsRefused) {
  WriteSettings(Settings());
  fake::SetFile(kDataFile, "X\n");
  fake::Com(1).openMaxInQueue = 10000;
  RunTransfer(0, 0, kDataFile, kSettingsFile, fake::host.handle);
  EXPECT_EQ(fake::Com(1).inQueueSize, 8192);
  EXPECT_EQ(Last().message, HM_TRANSFER_END);
  EXPECT_EQ(Last().wParam, 0);
  EXPECT_NE(fake::Com(1).Sent().find('X'), std::string::npos);
  EXPECT_TRUE(fake::host.beeps.empty());
}

TEST_F(Driver, PortThatCannotBeOpenedIsReportedClosedAndEndsAsAborted) {
  struct Case {
    int16_t port;
    const char* name;
    bool configurable;  // false: the device opens but refuses its settings
  };
  const Case cases[] = {{8, "COM9:", false}, {8, "COM9:", true}, {0, "COM1:", true}};
  for (const Case& c : cases) {
    Fresh();
    TransferSettings s = Settings();
    s.port = c.port;
    WriteSettings(s);
    fake::SetFile(kDataFile, "X\n");
    fake::Device& device = fake::Com(c.port + 1);
    if (c.configurable) {
      device.exists = false;
    } else {
      device.refuseState = true;
    }
    AnswerReports();
    int32_t count = RunTransfer(0, 0, kDataFile, kSettingsFile, fake::host.handle);

    EXPECT_EQ(fake::host.Printed(), std::string("#1175") + c.name) << c.name;
    EXPECT_EQ(fake::host.beeps.size(), 1u);
    EXPECT_EQ(Last().message, HM_TRANSFER_END);
    EXPECT_EQ(Last().wParam, 1);
    EXPECT_EQ(Last().lParam, 0);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(device.open);
    EXPECT_LT(Value(portTable[c.port].commId), 0);
    EXPECT_TRUE(device.output.empty());
    EXPECT_EQ(fake::OpenFileCount(), 0);
  }
}

TEST_F(Driver, PortNamesForTheReport) {
  const std::pair<int16_t, const char*> names[] = {{0, "COM1:"},  {7, "COM8:"}, {8, "COM9:"}, {-1, "LPT1:"},
                                                   {-3, "LPT3:"}, {9, ""},      {-4, ""}};
  for (auto [port, name] : names) {
    EXPECT_STREQ(PortName(port), name) << port;
  }
}

TEST_F(Driver, PortIsSetUpFromTheSettings) {
  struct Case {
    uint8_t handshakeOff;
    uint16_t baud;
    uint8_t dataBitsCode;
    uint16_t openFlags;
    uint16_t rate;
    uint8_t dataBits;
  };
  const Case cases[] = {
      {0x03, 3, 4, 0x0D00, 9600, 8},
      {0x02, 1200, 3, 0x0900, 1200, 7},
      {0x01, 5, 4, 0x0500, 38400, 8},
      {0x00, 0, 4, 0x0100, 1200, 8},
  };
  for (const Case& c : cases) {
    Fresh();
    TransferSettings s = Settings();
    s.handshakeOff = c.handshakeOff;
    s.baud = c.baud;
    s.dataBitsCode = c.dataBitsCode;
    WriteSettings(s);
    fake::SetFile(kDataFile, "");
    RunTransfer(0, 0, kDataFile, kSettingsFile, fake::host.handle);
    EXPECT_EQ(openFlags, c.openFlags) << int(c.handshakeOff);
    EXPECT_EQ(Value(portTable[0].baudRate), c.rate) << c.baud;
    EXPECT_EQ(portTable[0].format & LF_DATA_MASK, c.dataBits) << int(c.dataBitsCode);
    EXPECT_EQ(Last().wParam, 0);
  }
}

TEST_F(Driver, StartOptionsAndTheQueryBeforeAPunchSend) {
  struct Case {
    uint16_t command;
    uint16_t lineMode;
    uint16_t displayFlags;
    WPARAM startOptions;
    bool query;
  };
  const Case cases[] = {
      {0, 2, 0x0001, 0, true},  {0, 2, 0x0023, 3, true},  {0, 2, 0x0002, 1, false},
      {0, 1, 0x0001, 0, false}, {0, 0, 0x0020, 2, false}, {1, 2, 0x0001, 0, false},
  };
  for (const Case& c : cases) {
    Fresh();
    TransferSettings s = Settings();
    s.sendMode = c.lineMode;
    s.receiveMode = c.lineMode;
    s.displayFlags = c.displayFlags;
    WriteSettings(s);
    fake::SetFile(kDataFile, "");
    fake::Com(1).Feed("\x11N1\n");  // XON for a mode 1 send; a line for a receive
    AnswerReports();
    RunTransfer(c.command, 0, kDataFile, kSettingsFile, fake::host.handle);

    std::vector<UINT> frame = Without(Frame(), {HM_PAUSE});
    ASSERT_GE(frame.size(), 3u);
    EXPECT_EQ(frame[1], HM_TRANSFER_START);
    auto start = std::find_if(fake::host.messages.begin(), fake::host.messages.end(),
                              [](const auto& m) { return m.message == HM_TRANSFER_START; });
    EXPECT_EQ(start->wParam, c.startOptions) << c.displayFlags;
    auto query = std::find_if(fake::host.messages.begin(), fake::host.messages.end(),
                              [](const auto& m) { return m.message == HM_QUERY; });
    EXPECT_EQ(query != fake::host.messages.end(), c.query) << c.command << " " << c.lineMode;
    if (c.query) {
      EXPECT_EQ(frame[2], HM_QUERY);  // right after the port is open
      EXPECT_EQ(query->wParam, 12257);
      EXPECT_EQ(query->lParam, 0);
    }
    EXPECT_EQ(frame.back(), HM_TRANSFER_END);
  }
}

// A receive that ends while its closing event code is held: the characters
// left in the line are delivered as a last line before the port closes.
TEST_F(Driver, HeldEndOfReceiveDeliversTheUnfinishedLine) {
  struct Case {
    const char* endString;
    int16_t hostLines;
    std::string file;  // what the data file holds afterwards
    std::vector<std::string> putLines;
    int64_t count;
  };
  const Case cases[] = {
      {"M30", 0, "N1\r\nM30\r\n", {}, 2},
      {"%", 0, "N1\r\n%\r\n", {}, 2},  // the line was stored already: nothing left
      {"M30", 1, "", {"N1", "M30"}, 2},
  };
  for (const Case& c : cases) {
    Fresh();
    TransferSettings s = Settings();
    s.receiveMode = 1;      // ends with DC4
    s.handshakeOff = 0x00;  // CTS is watched, and the machine holds it off
    std::strcpy(s.rxEndString, c.endString);
    std::strcpy(s.rxEndCopy, c.endString);
    WriteSettings(s);
    fake::Com(1).cts = false;
    fake::Com(1).Feed("N1\n");
    fake::Com(1).Feed(c.endString);
    AnswerReports();
    RunTransfer(1, c.hostLines, c.hostLines ? nullptr : kDataFile, kSettingsFile, fake::host.handle);

    EXPECT_EQ(fake::host.boxes.size(), 1u) << c.endString;  // the transmit timeout gave up
    EXPECT_EQ(fake::FileContents(kDataFile), c.file) << c.endString;
    std::vector<std::string> put;
    for (const auto& m : fake::host.messages) {
      if (m.message == HM_PUT_LINE) put.push_back(m.text);
    }
    EXPECT_EQ(put, c.putLines);
    EXPECT_EQ(Last().message, HM_TRANSFER_END);
    EXPECT_EQ(Last().lParam, c.count) << c.endString;
    EXPECT_TRUE(fake::Com(1).output.empty());  // the held DC4 never went out
    EXPECT_FALSE(fake::Com(1).open);
  }
}

// A receive that ends by its end string ends normally, unless the data file
// could not take every line.
TEST_F(Driver, ReceiveThatLostLinesToAFullDiskEndsAsFailed) {
  for (long space : {-1L, 100L}) {
    Fresh();
    TransferSettings s = Settings();
    std::strcpy(s.rxEndString, "%");
    std::strcpy(s.rxEndCopy, "%");
    WriteSettings(s);
    std::string lines, stored;
    for (int i = 0; i < 40; ++i) {
      std::string line = "N" + std::to_string(1000 + i) + " G01 X10 Y20";
      lines += line + "\n";
      stored += line + "\r\n";
    }
    stored += "%\r\n";
    fake::Com(1).Feed(lines + "%");
    fake::SetDiskSpace(space);
    AnswerReports();
    int32_t count = RunTransfer(1, 0, kDataFile, kSettingsFile, fake::host.handle);
    EXPECT_EQ(count, 41) << space;
    EXPECT_EQ(Last().message, HM_TRANSFER_END);
    if (space < 0) {
      EXPECT_EQ(fake::FileContents(kDataFile), stored);
      EXPECT_EQ(Last().wParam, 0);
    } else {
      EXPECT_NE(fake::FileContents(kDataFile), stored);
      EXPECT_EQ(fake::host.boxes.size(), 1u);  // the disk-full warning
      EXPECT_EQ(Last().wParam, 1);
    }
  }
}
}  // namespace
