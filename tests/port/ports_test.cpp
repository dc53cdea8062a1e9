// The port table on the fake devices: line settings turned into a device
// definition and a DCB, the open/close life of an entry, and the character
// operations with their result encodings.
#include "port/ports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "control/reset.h"
#include "platform/comm.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_comm.h"

namespace {

// The port table is packed, so a field may sit at an odd address; gtest binds
// references to what it compares, and such a reference is undefined: the
// fields are compared by value.
template <typename T>
T Value(T field) {
  return field;
}

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A program just started, set up for these tests; also the start of each case
  // in a table of cases.
  virtual void Fresh() {
    fake::ResetAll();
    ResetEngine();
  }
  // COM1 opened as a transfer opens it: default line, CTS and DSR on.
  void OpenCom1(uint16_t flagsWord = 0x0100) {
    // Parity code 2 and stop code 1 give no parity and one stop bit, as the entry's format 0x08
    // and the "n,8,1" definition in the first test show. The default word 0x0100 switches off only
    // XON/XOFF for output (fOutX 0, entry flags 0x01). A failed ASSERT here ends only this helper,
    // so the calling test goes on after it.
    PortSetLine(0, 9600, 2, 1, 8);
    ASSERT_EQ(PortOpen(0, 32000, 256, flagsWord), 0);
  }
  // Port number 0 is COM1: entry n maps to fake::Com(n + 1), as the definitions "COM1:..." and
  // "COM2:..." show.
  fake::Device& com1 = fake::Com(1);
};

TEST_F(PortTest, TransferOpenAppliesLineAndHandshakes) {
  // Set on the still closed port: stored, nothing applied.
  EXPECT_EQ(PortSetLine(0, 9600, 2, 1, 8), -1);
  EXPECT_EQ(Value(portTable[0].baudRate), 9600);
  EXPECT_EQ(portTable[0].format, 0x08);
  EXPECT_TRUE(fake::definitions.empty());

  EXPECT_EQ(PortOpen(0, 32000, 256, 0x0100), 0);
  EXPECT_EQ(Value(portTable[0].commId), 0);
  EXPECT_EQ(Value(portTable[0].inQueueSize), 32000);
  EXPECT_EQ(Value(portTable[0].outQueueSize), 256);
  // The high byte of the flags word carries switches: 0x01 here comes from 0x0100, and 0x8000
  // later gives PF_KEEP_OPEN.
  EXPECT_EQ(portTable[0].flags, 0x01);
  EXPECT_EQ(com1.inQueueSize, 32000);
  ASSERT_EQ(fake::definitions.size(), 1u);
  EXPECT_EQ(fake::definitions[0], "COM1:9600,n,8,1");

  const DCB& d = com1.dcb;
  EXPECT_EQ(d.Id, 0);
  EXPECT_EQ(d.BaudRate, 9600);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  EXPECT_EQ(d.fOutX, 0);
  EXPECT_EQ(d.fInX, 1);
  EXPECT_EQ(d.fOutxCtsFlow, 1);
  EXPECT_EQ(d.fRtsflow, 1);
  EXPECT_EQ(d.fOutxDsrFlow, 1);
  EXPECT_EQ(d.fDtrflow, 1);
  EXPECT_EQ(d.fParity, 0);
  EXPECT_EQ(d.fBinary, 1);
  EXPECT_EQ(d.fRtsDisable, 0);
  EXPECT_EQ(d.fDtrDisable, 0);
  EXPECT_EQ(d.fNull, 0);
  EXPECT_EQ(d.XonChar, 0x11);
  EXPECT_EQ(d.XoffChar, 0x13);
  // The XON limit follows the input queue: 32000 - 32 = 31968 here, and 8192 - 32 = 8160 in the
  // smaller-queue test.
  EXPECT_EQ(d.XonLim, 31968);
  EXPECT_EQ(d.XoffLim, 16);
  EXPECT_EQ(d.CtsTimeout, 30000);
  EXPECT_EQ(d.DsrTimeout, 30000);
  EXPECT_EQ(d.PeChar, '?');
  EXPECT_EQ(uint8_t(d.EofChar), 0xFF);
  EXPECT_EQ(uint8_t(d.EvtChar), 0xFF);
}

TEST_F(PortTest, LineSettingsBecomeDefinitionAndDcb) {
  struct Case {
    int16_t port;
    uint16_t baud;
    int16_t parity, stop, bits;
    const char* text;
    uint8_t format;
    BYTE parityField, stopField, fParity;
  };
  // The format byte is built as follows: low bits hold the data bits, 0x20 marks two stop bits,
  // 0x40 odd parity and 0x80 even. Parity 0 is even, 1 odd, anything else none. Stop 2 is two
  // stops and anything else one. Data bits 5 to 7 are kept, while 4 and 9 become 8. Example:
  // parity 1, stop 2, bits 5 gives 0x40 | 0x20 | 5 = 0x65.
  const Case cases[] = {
      {1, 9600, 0, 1, 7, "COM2:9600,e,7,1", 0x87, EVENPARITY, ONESTOPBIT, 1},
      {0, 1200, 1, 2, 5, "COM1:1200,o,5,2", 0x65, ODDPARITY, TWOSTOPBITS, 1},
      {8, 65535, 3, 0, 6, "COM9:65535,n,6,1", 0x06, NOPARITY, ONESTOPBIT, 0},
      {2, 38400, -1, 3, 4, "COM3:38400,n,8,1", 0x08, NOPARITY, ONESTOPBIT, 0},
      {3, 31250, 2, 2, 9, "COM4:31250,n,8,2", 0x28, NOPARITY, TWOSTOPBITS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fake::definitions.clear();
    ASSERT_EQ(PortOpen(c.port, 1024, 512, 0x0100), 0);
    // On an open port the settings apply at once, with every handshake on.
    EXPECT_EQ(PortSetLine(c.port, c.baud, c.parity, c.stop, c.bits), 0);
    EXPECT_EQ(portTable[c.port].format, c.format);
    // Setting the line on an open port clears the entry flags, so fOutX is back on even though the
    // open used 0x0100.
    EXPECT_EQ(portTable[c.port].flags, 0);
    // One definition comes from the open, the second from PortSetLine.
    ASSERT_EQ(fake::definitions.size(), 2u);
    EXPECT_EQ(fake::definitions[1], c.text);
    const DCB& d = fake::Com(c.port + 1).dcb;
    EXPECT_EQ(d.BaudRate, c.baud);
    EXPECT_EQ(d.Parity, c.parityField);
    EXPECT_EQ(d.StopBits, c.stopField);
    EXPECT_EQ(d.fParity, c.fParity);
    EXPECT_EQ(d.fOutX, 1);
  }
}

TEST_F(PortTest, OddWinsWhenBothParityBitsAreSet) {
  OpenCom1();
  portTable[0].format = LF_EVEN | LF_ODD | 7;
  EXPECT_EQ(PortConfigure(0), 0);
  EXPECT_EQ(fake::definitions.back(), "COM1:9600,o,7,1");
}

TEST_F(PortTest, FlagsWordSwitchesHandshakesOff) {
  struct Case {
    uint16_t flagsWord;
    BYTE outX, inX, cts, dsr;
  };
  const Case cases[] = {
      {0x0000, 1, 1, 1, 1}, {0x0100, 0, 1, 1, 1}, {0x0500, 0, 1, 0, 1},
      {0x0D00, 0, 1, 0, 0}, {0x0200, 1, 0, 1, 1}, {0x0DFF, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flagsWord);
    ASSERT_EQ(PortOpen(0, 1024, 512, c.flagsWord), 0);
    const DCB& d = com1.dcb;
    EXPECT_EQ(d.fOutX, c.outX);
    EXPECT_EQ(d.fInX, c.inX);
    EXPECT_EQ(d.fOutxCtsFlow, c.cts);
    EXPECT_EQ(d.fRtsflow, c.cts);
    EXPECT_EQ(d.fOutxDsrFlow, c.dsr);
    EXPECT_EQ(d.fDtrflow, c.dsr);
  }
}

TEST_F(PortTest, SmallerQueueOpensWhenTheBigOneIsRefused) {
  PortSetLine(0, 9600, 2, 1, 8);
  // The fake refuses any input queue above 16000, so the 32000 open fails with IE_MEMORY.
  com1.openMaxInQueue = 16000;
  EXPECT_EQ(PortOpen(0, 32000, 256, 0x0100), -1);
  // The failed open leaves its code: the port counts as closed.
  EXPECT_EQ(Value(portTable[0].commId), IE_MEMORY);
  // A negative commId makes the entry closed for configure, read and close alike.
  EXPECT_EQ(PortConfigure(0), -1);
  EXPECT_EQ(PortReadChar(0), 0);
  EXPECT_EQ(PortClose(0), -1);

  EXPECT_EQ(PortOpen(0, 8192, 256, 0x0100), 0);
  EXPECT_EQ(com1.dcb.XonLim, 8160);
  EXPECT_EQ(com1.inQueueSize, 8192);
}

TEST_F(PortTest, OpenReportsTheErrorWordAfterConfiguring) {
  com1.errors = CE_FRAME;
  // The open still succeeds but returns the device's error word, read after the DCB is set; the
  // entry keeps a copy.
  EXPECT_EQ(PortOpen(0, 32000, 256, 0x0100), CE_FRAME);
  EXPECT_EQ(PortLastError(0), CE_FRAME);
  // GetCommError cleared it: the next try is clean.
  EXPECT_EQ(PortOpen(0, 8192, 256, 0x0100), 0);
}

TEST_F(PortTest, RefusedStateLeavesDeviceOpenAndErrorWordAlone) {
  OpenCom1();
  portTable[0].lastError = CE_BREAK;
  // With the device refusing the new state, both calls fail without closing the port or replacing
  // the stored error word.
  com1.refuseState = true;
  EXPECT_EQ(PortSetLine(0, 19200, 2, 1, 8), -1);
  EXPECT_EQ(PortSetHandshake(0, 0x0D00), -1);
  EXPECT_TRUE(com1.open);
  EXPECT_EQ(com1.dcb.BaudRate, 9600);
  EXPECT_EQ(Value(portTable[0].lastError), CE_BREAK);

  // A definition BuildCommDCB cannot read (rate 0) fails the same way.
  com1.refuseState = false;
  EXPECT_EQ(PortSetLine(0, 0, 2, 1, 8), -1);
  EXPECT_EQ(com1.dcb.BaudRate, 9600);
}

TEST_F(PortTest, OpenAndCloseLife) {
  OpenCom1(0x8100);
  EXPECT_EQ(portTable[0].flags, PF_KEEP_OPEN | PF_NO_XON_OUT);
  // Opening an open port closes it first.
  EXPECT_EQ(PortOpen(0, 32000, 256, 0x8100), 0);
  // Reopening the open port costs one close and a second open.
  EXPECT_EQ(com1.openCount, 2);
  EXPECT_EQ(com1.closeCount, 1);

  EXPECT_EQ(PortClose(0), 0);
  EXPECT_FALSE(com1.open);
  EXPECT_EQ(Value(portTable[0].commId), -1);
  // The queue sizes also survive the close, so a later open without new sizes would reuse them.
  EXPECT_EQ(portTable[0].flags, PF_NO_XON_OUT);  // only PF_KEEP_OPEN goes
  EXPECT_EQ(Value(portTable[0].inQueueSize), 32000);
  // A second close finds commId -1 and returns -1 without calling the device.
  EXPECT_EQ(PortClose(0), -1);
  EXPECT_EQ(com1.closeCount, 2);  // no CloseComm for the closed entry

  // Valid numbers run 0..8 for COM and -1..-3 for LPT; 9 and -4 touch no device, as the open
  // counts below confirm.
  EXPECT_EQ(PortOpen(9, 1024, 512, 0), -1);
  EXPECT_EQ(PortOpen(-4, 1024, 512, 0), -1);
  EXPECT_EQ(PortClose(-4), -1);
  EXPECT_EQ(PortClose(9), -1);
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(fake::Com(n).openCount, n == 1 ? 2 : 0);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(fake::Lpt(n).openCount, 0);
}

TEST_F(PortTest, LptDevicesKeepOnlyTheirIds) {
  // An LPT open returns the device id and stores it in lptIds[-port - 1]; no line settings are
  // sent.
  EXPECT_EQ(PortOpen(-1, 0, 0, 0), 0x80);
  EXPECT_EQ(lptIds[0], 0x80);
  EXPECT_TRUE(fake::Lpt(1).open);
  EXPECT_TRUE(fake::definitions.empty());  // nothing configured

  fake::Lpt(3).failOpens = 1;
  // The failed open leaves its error code in lptIds, so the later close sees a negative id and
  // returns -1.
  EXPECT_EQ(PortOpen(-3, 0, 0, 0), IE_OPEN);
  EXPECT_EQ(lptIds[2], IE_OPEN);
  EXPECT_EQ(PortClose(-3), -1);

  EXPECT_EQ(PortClose(-1), 0);
  EXPECT_EQ(lptIds[0], -1);
  EXPECT_FALSE(fake::Lpt(1).open);
}

TEST_F(PortTest, CloseAllSparesKeepOpenPorts) {
  // Flags word 0x8000 sets PF_KEEP_OPEN on COM1, the only entry PortCloseAll leaves open.
  ASSERT_EQ(PortOpen(0, 1024, 512, 0x8000), 0);
  ASSERT_EQ(PortOpen(1, 1024, 512, 0x0000), 0);
  ASSERT_GE(PortOpen(-2, 0, 0, 0), 0);
  PortCloseAll();
  EXPECT_TRUE(fake::Com(1).open);
  EXPECT_FALSE(fake::Com(2).open);
  EXPECT_FALSE(fake::Lpt(2).open);
  EXPECT_EQ(lptIds[1], -1);
}

TEST_F(PortTest, SetHandshakeChangesOnlyTheDeviceHandshakes) {
  OpenCom1();
  com1.dcb.BaudRate = 4800;  // the device's state is the base, not the entry
  // 0x0E00 switches off XON in, CTS and DSR but leaves XON out on; the entry flags keep the 0x01
  // from the open.
  EXPECT_EQ(PortSetHandshake(0, 0x0E00), 0);
  EXPECT_EQ(com1.dcb.BaudRate, 4800);
  EXPECT_EQ(com1.dcb.fOutxCtsFlow, 0);
  EXPECT_EQ(com1.dcb.fRtsflow, 0);
  EXPECT_EQ(com1.dcb.fOutxDsrFlow, 0);
  EXPECT_EQ(com1.dcb.fDtrflow, 0);
  EXPECT_EQ(com1.dcb.fInX, 0);
  EXPECT_EQ(com1.dcb.fOutX, 1);
  EXPECT_EQ(portTable[0].flags, PF_NO_XON_OUT);

  EXPECT_EQ(PortSetHandshake(1, 0), -1);  // closed
  EXPECT_EQ(PortSetHandshake(9, 0), -1);
}

TEST_F(PortTest, StartValuesAndBadNumbers) {
  for (const PortEntry& e : portTable) {
    EXPECT_EQ(Value(e.commId), -1);
    EXPECT_EQ(Value(e.inQueueSize), 1024);
    EXPECT_EQ(Value(e.outQueueSize), 512);
    EXPECT_EQ(Value(e.baudRate), 9600);
    EXPECT_EQ(e.format, 0x08);
    EXPECT_EQ(e.flags, 0);
  }
  for (int16_t id : lptIds) EXPECT_EQ(id, -1);
  // Port 4 is in range but closed, so its values read 0; numbers out of range, and LPT numbers for
  // these calls, give -1.
  EXPECT_EQ(PortLastError(4), 0);
  EXPECT_EQ(PortStatusFlags(4), 0);
  EXPECT_EQ(PortLastError(9), -1);
  EXPECT_EQ(PortStatusFlags(-1), -1);
  EXPECT_EQ(PortEscape(9, SETXOFF), -1);
  EXPECT_EQ(PortPollError(-1), -1);
  EXPECT_EQ(PortSetLine(9, 9600, 2, 1, 8), -1);
  EXPECT_EQ(PortSetLine(-1, 9600, 2, 1, 8), -1);
  EXPECT_EQ(PortConfigure(9), -1);
}

TEST_F(PortTest, ReadCharEncodesNulAndErrors) {
  OpenCom1();
  struct Case {
    uint8_t byte;
    uint16_t errors;
    uint16_t result;
  };
  // The result has the byte in the low 8 bits, NUL reported as 0x0100 so that 0 alone means
  // nothing read, and 0x8000 added for any error word: NUL with CE_BREAK gives 0x8100.
  const Case cases[] = {
      {'A', 0, 0x0041},         {0x00, 0, 0x0100},
      {0xFF, 0, 0x00FF},        {0xFF, CE_RXPARITY, 0x80FF},
      {0x00, CE_BREAK, 0x8100}, {'7', CE_FRAME | CE_OVERRUN, 0x8037},
  };
  // All bytes are queued first; each read then reports the error word that came with its own byte.
  for (const Case& c : cases) com1.Feed(c.byte, c.errors);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(PortReadChar(0), c.result);
    EXPECT_EQ(PortLastError(0), c.errors);
  }
  EXPECT_EQ(PortReadChar(0), 0);
  EXPECT_EQ(PortLastError(0), 0);
  EXPECT_EQ(PortReadChar(9), 0);
  EXPECT_EQ(PortReadChar(1), 0);  // closed
}

TEST_F(PortTest, ReadAfterOverflowTriesOnceMore) {
  OpenCom1();
  // The first read finds nothing but the word says the queue overflowed: the
  // byte of the second read comes back flagged.
  com1.Feed("Z");
  com1.emptyReads = 1;
  com1.errors = CE_RXOVER;
  // The empty first read plus CE_RXOVER triggers one more read, and its byte 'Z' comes back with
  // 0x8000 set: 0x805A.
  EXPECT_EQ(PortReadChar(0), 0x805A);
  EXPECT_EQ(PortLastError(0), CE_RXOVER);

  // Without a byte for the second read: nothing, and the word stays.
  com1.errors = CE_RXOVER;
  EXPECT_EQ(PortReadChar(0), 0);
  EXPECT_EQ(PortLastError(0), CE_RXOVER);

  // Without CE_RXOVER an empty read is just empty.
  com1.Feed("Q");
  com1.emptyReads = 1;
  EXPECT_EQ(PortReadChar(0), 0);
  // The empty read did not consume 'Q', so the next read returns it.
  EXPECT_EQ(PortReadChar(0), 'Q');
}

TEST_F(PortTest, OverflowingQueueLosesBytesAndFlagsThem) {
  PortSetLine(0, 9600, 2, 1, 8);
  ASSERT_EQ(PortOpen(0, 2, 256, 0x0100), 0);
  com1.Feed("abc");
  // The queue of 2 kept 'a' and 'b' and lost 'c'; the first read returns 'a' unflagged while the
  // word holds CE_RXOVER.
  EXPECT_EQ(PortReadChar(0), 'a');
  EXPECT_EQ(PortLastError(0), CE_RXOVER);
  EXPECT_EQ(PortReadChar(0), 'b');
  EXPECT_EQ(PortReadChar(0), 0);
}

TEST_F(PortTest, UngetHoldsOneByteForTheNextRead) {
  OpenCom1();
  com1.Feed("B");
  EXPECT_EQ(PortUngetChar(0, 0x06), 0);
  // Only one byte can be held back; a second unget fails until a read takes the first.
  EXPECT_EQ(PortUngetChar(0, 0x15), -1);
  EXPECT_EQ(PortReadChar(0), 0x06);
  EXPECT_EQ(PortReadChar(0), 'B');
  // Port 9 gives 0 here, as in the other character calls, where the other calls give -1.
  EXPECT_EQ(PortUngetChar(9, 'x'), 0);
  EXPECT_EQ(PortUngetChar(1, 'x'), -1);
}

TEST_F(PortTest, TransmitNamesTheHoldThatRefusesIt) {
  OpenCom1();
  EXPECT_EQ(PortTransmitChar(0, 'G'), 0);
  EXPECT_EQ(com1.Sent(), "G");

  struct Case {
    const char* what;
    void (*apply)(fake::Device&);
    uint16_t result;
  };
  const Case cases[] = {
      {"cts", [](fake::Device& d) { d.cts = false; }, 0x8000 | CSTF_CTSHOLD},
      {"dsr", [](fake::Device& d) { d.dsr = false; }, 0x8000 | CSTF_DSRHOLD},
      {"xoff", [](fake::Device&) { PortEscape(0, SETXOFF); }, 0x8000 | CSTF_XOFFHOLD},
      {"cts+dsr", [](fake::Device& d) { d.cts = d.dsr = false; }, 0x8000 | CSTF_CTSHOLD | CSTF_DSRHOLD},
      {"busy", [](fake::Device& d) { d.busy = true; }, 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.apply(com1);
    // A refused transmit returns 0x8000 plus the hold bits, and its low byte equals the status
    // flags; a busy device gives 0x8000 alone.
    EXPECT_EQ(uint16_t(PortTransmitChar(0, 'H')), c.result);
    EXPECT_EQ(PortStatusFlags(0), c.result & 0xFF);
    EXPECT_EQ(com1.Sent(), "G");
    // Lines, busy state and XOFF are restored so each case starts from a port that would transmit.
    com1.cts = com1.dsr = true;
    com1.busy = false;
    PortEscape(0, SETXON);
  }
  EXPECT_EQ(PortTransmitChar(0, 'H'), 0);
  EXPECT_EQ(com1.Sent(), "GH");
}

TEST_F(PortTest, SwitchedOffHandshakesDoNotHold) {
  OpenCom1(0x0D00);
  com1.cts = com1.dsr = false;
  EXPECT_EQ(PortTransmitChar(0, 'x'), 0);
  EXPECT_EQ(com1.Sent(), "x");
}

TEST_F(PortTest, TransmitOnClosedOrMissingPort) {
  EXPECT_EQ(PortTransmitChar(0, 'x'), -1);
  // -1 from the closed port also has the refusal bit 0x8000 set, so callers that test only that
  // bit see a refusal.
  EXPECT_NE(PortTransmitChar(0, 'x') & 0x8000, 0);
  EXPECT_EQ(PortTransmitChar(9, 'x'), 0);
  EXPECT_EQ(PortTransmitChar(-4, 'x'), -1);
  // An LPT device takes the queued path.
  ASSERT_GE(PortOpen(-1, 0, 200, 0), 0);
  EXPECT_EQ(PortTransmitChar(-1, 'p'), 0);
  EXPECT_EQ(fake::Lpt(1).Sent(), "p");
}

TEST_F(PortTest, WriteCharStopsAtFullQueueOrParallelError) {
  ASSERT_GE(PortOpen(-1, 0, 200, 0), 0);
  fake::Device& lpt = fake::Lpt(1);
  lpt.outQueued = 121;
  // With a 200-byte queue, 121 queued bytes count as full and 120 leave room.
  EXPECT_EQ(PortWriteChar(-1, 'a'), CE_TXFULL);
  lpt.outQueued = 120;
  EXPECT_EQ(PortWriteChar(-1, 'b'), 0);
  lpt.errors = CE_OOP | CE_FRAME;
  // A parallel error word is returned as it is and nothing is queued, so only 'b' was sent.
  EXPECT_EQ(PortWriteChar(-1, 'c'), CE_OOP | CE_FRAME);
  EXPECT_EQ(lpt.Sent(), "b");

  // A queue smaller than the room limit: the write itself fails, and the word
  // says why.
  ASSERT_GE(PortOpen(-2, 0, 100, 0), 0);
  fake::Lpt(2).outQueued = 100;
  EXPECT_EQ(PortWriteChar(-2, 'd'), CE_TXFULL);
  EXPECT_EQ(fake::Lpt(2).Sent(), "");
  EXPECT_EQ(PortWriteChar(-3, 'e'), -1);  // closed
  EXPECT_EQ(PortWriteChar(-4, 'e'), -1);
  EXPECT_EQ(PortWriteChar(9, 'e'), 0);
}

TEST_F(PortTest, WriteCharOnComKeepsTheWordInTheEntry) {
  OpenCom1();
  // 255 queued of 256 is past the room limit, while 254 still takes a byte.
  com1.outQueued = 255;  // room limit is 256 - 2
  com1.cts = false;
  EXPECT_EQ(PortWriteChar(0, 'a'), CE_TXFULL);
  // The returned CE_TXFULL is not stored; the entry holds the word and the COMSTAT just as read,
  // with the CTS hold in the status flags.
  EXPECT_EQ(PortLastError(0), 0);  // the entry has the word as read, without CE_TXFULL
  EXPECT_EQ(PortStatusFlags(0), CSTF_CTSHOLD);
  EXPECT_EQ(Value(portTable[0].comStat.cbOutQue), 255);
  com1.outQueued = 254;
  EXPECT_EQ(PortWriteChar(0, 'b'), 0);
  EXPECT_EQ(com1.Sent(), "b");
}

TEST_F(PortTest, QueueCountAndPollError) {
  OpenCom1();
  com1.Feed("abc");
  com1.outQueued = 7;
  // The second argument selects the queue: 1 counts input bytes (3 fed), 0 counts output (7
  // queued).
  EXPECT_EQ(PortQueueCount(0, 1), 3);
  EXPECT_EQ(PortQueueCount(0, 0), 7);
  EXPECT_EQ(PortQueueCount(1, 1), 0);
  EXPECT_EQ(PortQueueCount(9, 1), 0);

  com1.errors = CE_FRAME;
  EXPECT_EQ(PortPollError(0), CE_FRAME);
  EXPECT_EQ(PortLastError(0), CE_FRAME);
  // Polling clears the device's word, so a second poll right after reads 0.
  EXPECT_EQ(PortPollError(0), 0);
}

TEST_F(PortTest, EscapeReachesTheDevice) {
  OpenCom1();
  EXPECT_EQ(PortEscape(0, SETXOFF), 0);
  EXPECT_TRUE(com1.xoffHeld);
  EXPECT_EQ(PortEscape(0, SETXON), 0);
  EXPECT_FALSE(com1.xoffHeld);
  // On a closed port the escape still goes to the device, which answers with a negative value.
  EXPECT_LT(PortEscape(1, SETXOFF), 0);  // closed: the device refuses
}

}  // namespace
