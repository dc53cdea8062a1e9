// Preparing the settings record: both layouts, the legacy conversion for each
// direction, the timeouts in ticks, and records that are short, damaged or
// random. The record is filled by offset, as the file lays it out.
#include "control/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "control/reset.h"
#include "control/state.h"

namespace {

class PrepareSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngine(); }

  static uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(&transferSettings); }
  static void Put16(size_t offset, uint16_t value) { std::memcpy(Bytes() + offset, &value, 2); }
  static void Put32(size_t offset, uint32_t value) { std::memcpy(Bytes() + offset, &value, 4); }
  static void PutText(size_t offset, const char* text) {
    std::memcpy(Bytes() + offset, text, std::strlen(text) + 1);
  }

  // A current-layout file: the signature and a resolved set of fields.
  static void WriteCurrent(uint16_t xoffSeconds, uint16_t idleSeconds) {
    Put32(0x8E, 0x22158089);
    Put16(0x88, 999);  // txTimeout, ticks
    Put16(0x92, 3);    // port COM4
    Put16(0x94, 9600);
    Put16(0x9C, xoffSeconds);
    Put16(0xC2, idleSeconds);
    Put16(0x18, 7);  // a legacy port that must not be taken
  }

  // The legacy pairs of the receive example: element 0 send, 1 receive.
  static void WriteLegacyPairs() {
    Put16(0x18, 0), Put16(0x1A, 1);  // portPair
    Put16(0x00, 3), Put16(0x02, 5);  // baudPair
    Put16(0x08, 0), Put16(0x0A, 1);  // stopPair
    Put16(0x0C, 3), Put16(0x0E, 2);  // dataBitsPair
    Put16(0x10, 0), Put16(0x12, 1);  // codeSetPair
  }
};

TEST_F(PrepareSettingsTest, CurrentLayoutTurnsSecondsIntoTicksAndKeepsItsFields) {
  WriteCurrent(10, 30);
  PrepareSettings(276);
  EXPECT_EQ(transferSettings.xoffTimeout, 180);
  EXPECT_EQ(transferSettings.idleTimeout, 540);
  EXPECT_EQ(transferSettings.txTimeout, 999);
  EXPECT_EQ(transferSettings.port, 3);
  EXPECT_EQ(transferSettings.baud, 9600);
}

TEST_F(PrepareSettingsTest, TimeoutsInTicksWrapAt16Bits) {
  struct Case {
    bool current;
    uint16_t seconds;    // xoffTimeout and idleTimeout of a current file
    uint16_t txTimeout;  // ticks, of a legacy file
    uint16_t ticks;
  };
  const Case cases[] = {
      {true, 3640, 0, 65520}, {true, 3641, 0, 2},    // 65538 keeps its low 16 bits
      {true, 0, 0, 0},        {false, 0, 180, 180},  // legacy: 10 s, then into ticks like a current record
      {false, 0, 100, 90},                           // the conversion drops the remainder of the seconds
      {false, 0, 17, 0},      {false, 0, 65535, 65520},
  };
  for (const Case& c : cases) {
    ResetEngine();
    if (c.current) WriteCurrent(c.seconds, c.seconds);
    Put16(0x88, c.txTimeout);
    PrepareSettings(276);
    EXPECT_EQ(transferSettings.xoffTimeout, c.ticks) << c.seconds << " s / " << c.txTimeout << " ticks";
    EXPECT_EQ(transferSettings.idleTimeout, c.ticks) << c.seconds << " s / " << c.txTimeout << " ticks";
  }
}

TEST_F(PrepareSettingsTest, LegacyPairsFollowTheDirection) {
  struct Case {
    int16_t direction;
    int32_t bytesRead;
    int16_t port;
    uint16_t baud;
    uint8_t stopBits;
    uint8_t dataBitsCode;
    uint8_t lineCodeSet;
  };
  const Case cases[] = {
      {1, 142, 1, 5, 2, 3, 1},  // receive: COM2, 38400, two stop bits, 7 data bits, ISO
      {0, 142, 0, 3, 0, 4, 0},  // send: COM1, 9600, one stop bit, 8 data bits, EIA
      {1, 276, 1, 5, 2, 3, 1},  // a full-size file without the signature
  };
  for (const Case& c : cases) {
    ResetEngine();
    transferState.direction = c.direction;
    WriteLegacyPairs();
    Put16(0x92, 6);  // stale resolved fields are overwritten
    Put16(0x94, 6);
    PrepareSettings(c.bytesRead);
    EXPECT_EQ(transferSettings.port, c.port) << c.direction;
    EXPECT_EQ(transferSettings.baud, c.baud) << c.direction;
    EXPECT_EQ(transferSettings.stopBits, c.stopBits) << c.direction;
    EXPECT_EQ(transferSettings.dataBitsCode, c.dataBitsCode) << c.direction;
    EXPECT_EQ(transferSettings.lineCodeSet, c.lineCodeSet) << c.direction;
    EXPECT_EQ(transferSettings.parity, 0) << c.direction;
    EXPECT_EQ(transferSettings.handshakeOff, 0) << c.direction;
  }
}

TEST_F(PrepareSettingsTest, SignatureCountsOnlyInAFullRecord) {
  transferState.direction = 1;
  WriteLegacyPairs();
  Put32(0x8E, 0x22158089);
  PrepareSettings(275);
  EXPECT_EQ(transferSettings.port, 1);
  const uint32_t magic = transferSettings.layoutMagic;  // a copy: the field is not aligned
  EXPECT_EQ(magic, 0x22158089u);                        // never written

  ResetEngine();
  WriteCurrent(10, 30);
  Put32(0x8E, 0x22158088);
  Put16(0x88, 180);
  PrepareSettings(276);
  EXPECT_EQ(transferSettings.port, 7);  // taken from the legacy pair
  EXPECT_EQ(transferSettings.xoffTimeout, 180);
  EXPECT_EQ(transferSettings.idleTimeout, 180);
}

TEST_F(PrepareSettingsTest, LegacyConversionFillsTheCopies) {
  Put16(0x14, 2);       // legacySendMode
  Put16(0x16, 3);       // legacyReceiveMode
  Put16(0x20, 25);      // charDelay
  Put16(0x22, 40);      // feedCount
  Bytes()[0x24] = '%';  // feedMark
  Bytes()[0x25] = 0x7F;
  PutText(0x26, "^R");
  PutText(0x36, "M30");
  PutText(0x46, "%");
  PutText(0x56, "^M^J");
  PutText(0x66, "M02");
  PutText(0x76, "JOB 42");
  Put16(0x86, 0x2A);    // padChar
  Put16(0x8A, 0x0035);  // displayFlags
  Put16(0x8C, 0x0081);  // sendFlags
  Bytes()[0x96] = 1;    // parity and handshakeOff stay as the file has them
  Bytes()[0x9A] = 3;
  std::memcpy(Bytes() + 0xD8, "0123456789ABCDE", 16);  // a longer stale copy
  PrepareSettings(276);

  const TransferSettings& s = transferSettings;
  EXPECT_EQ(s.sendMode, 2);
  EXPECT_EQ(s.receiveMode, 3);
  EXPECT_EQ(s.charDelayCopy, 25);
  EXPECT_EQ(s.feedCountCopy, 40);
  EXPECT_EQ(s.feedMarkCopy, 0x7F25);
  EXPECT_STREQ(s.rxStartCopy, "^R");
  EXPECT_STREQ(s.rxEndCopy, "M30");
  EXPECT_STREQ(s.txStartCopy, "%");
  EXPECT_STREQ(s.eolCopy, "^M^J");
  EXPECT_STREQ(s.txEndCopy, "M02");
  EXPECT_STREQ(s.headerCopy, "JOB 42");
  EXPECT_EQ(s.padCharCopy, 0x012A);
  EXPECT_EQ(s.echoOptions, 0x0035);
  EXPECT_EQ(s.sendFlagsCopy, 0x0081);
  EXPECT_EQ(s.parity, 1);
  EXPECT_EQ(s.handshakeOff, 3);
}

TEST_F(PrepareSettingsTest, NoPadCharacterGivesNoPadCopy) {
  Put16(0x10E, 0x0155);  // stale
  PrepareSettings(142);
  EXPECT_EQ(transferSettings.padCharCopy, 0);
}

TEST_F(PrepareSettingsTest, EmptyOrFailedReadGivesTheZeroRecordConverted) {
  for (int32_t bytesRead : {0, -1}) {
    ResetEngine();
    transferState.direction = 1;
    PrepareSettings(bytesRead);
    TransferSettings expected{};
    expected.dataBitsCode = 1;  // data bits code 0 of the pair means 5 data bits
    EXPECT_EQ(std::memcmp(&transferSettings, &expected, sizeof expected), 0) << bytesRead;
  }
}

TEST_F(PrepareSettingsTest, StringFieldWithoutNulIsCutTo15Characters) {
  const size_t strings[] = {0x26, 0x36, 0x46, 0x56, 0x66, 0x76};
  const size_t copies[] = {0xA2, 0xB2, 0xC8, 0xD8, 0xE8, 0xF8};
  const std::string fifteen(15, 'X');
  for (bool current : {false, true}) {
    ResetEngine();
    std::memset(Bytes() + 0x26, 'X', 0x86 - 0x26);
    for (size_t at : copies) std::memset(Bytes() + at, 'Y', 16);
    if (current) WriteCurrent(1, 1);
    PrepareSettings(276);
    for (size_t at : strings) {
      EXPECT_EQ(reinterpret_cast<const char*>(Bytes() + at), fifteen) << current << " at " << at;
    }
    const std::string copy = current ? std::string(15, 'Y') : fifteen;
    for (size_t at : copies) {
      EXPECT_EQ(reinterpret_cast<const char*>(Bytes() + at), copy) << current << " at " << at;
    }
  }
}

TEST_F(PrepareSettingsTest, RandomRecordsEndEveryStringInsideItsField) {
  const size_t fields[] = {0x26, 0x36, 0x46, 0x56, 0x66, 0x76, 0xA2, 0xB2, 0xC8, 0xD8, 0xE8, 0xF8};
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    for (size_t i = 0; i < sizeof(TransferSettings); ++i) Bytes()[i] = static_cast<uint8_t>(random());
    if (round % 2 == 0) Put32(0x8E, 0x22158089);
    transferState.direction = static_cast<int16_t>(random());
    const int32_t bytesRead = static_cast<int32_t>(random() % 300) - 10;
    PrepareSettings(bytesRead);
    for (size_t at : fields) {
      EXPECT_NE(std::memchr(Bytes() + at, 0, 16), nullptr) << "round " << round << " at " << at;
    }
  }
}

}  // namespace
