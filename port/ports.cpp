// The port table and the character operations on its devices. Configuring a
// port means writing its settings as a device definition text ("COM2:9600,e,7,1"),
// letting BuildCommDCB turn that into a DCB, setting the handshake fields from
// the entry's flags and applying the block with SetCommState. Reads and writes
// go one character at a time and leave the device's error word and status in
// the entry.
#include "port/ports.h"

#include <cstring>

#include "platform/comm.h"
#include "text/format.h"

namespace {
// Closed, 1024/512-byte queues, 9600 baud, 8 data bits, no parity, one stop bit.
constexpr PortEntry INITIAL_ENTRY = {-1, 1024, 512, 9600, 0x08, 0x00, 0, {0, 0, 0}};
}  // namespace

PortEntry portTable[PORT_COUNT] = {INITIAL_ENTRY, INITIAL_ENTRY, INITIAL_ENTRY, INITIAL_ENTRY, INITIAL_ENTRY,
                                   INITIAL_ENTRY, INITIAL_ENTRY, INITIAL_ENTRY, INITIAL_ENTRY};
int16_t lptIds[LPT_COUNT] = {-1, -1, -1};

namespace {

// Room limit of an LPT device's transmit queue, in characters.
constexpr uint16_t LPT_ROOM = 120;
// Parallel-device errors that end a write at once.
constexpr uint16_t PARALLEL_ERRORS = CE_PTO | CE_IOE | CE_DNS | CE_OOP;

bool IsCom(int16_t port) { return port >= 0 && port < PORT_COUNT; }

// LPT device number 0..2 of a negative port number; -1 when there is none.
int16_t LptIndex(int16_t port) {
  int16_t device = int16_t(-1 - port);
  return device < LPT_COUNT ? device : int16_t(-1);
}

// "COMn" or "LPTn" without a colon.
void DeviceName(char* name, const char* kind, int16_t number) {
  std::memcpy(name, kind, 3);
  name[3] = char('1' + number);
  name[4] = '\0';
}

// GetCommError into the entry: the word goes to lastError, the COMSTAT to comStat.
uint16_t RefreshEntry(PortEntry& entry) {
  COMSTAT stat{entry.comStat.status, entry.comStat.cbInQue, entry.comStat.cbOutQue};
  uint16_t word = uint16_t(GetCommError(entry.commId, &stat));
  entry.comStat = {stat.status, stat.cbInQue, stat.cbOutQue};
  entry.lastError = word;
  return word;
}

}  // namespace

void PortReset() {
  for (PortEntry& entry : portTable) entry = INITIAL_ENTRY;
  for (int16_t& id : lptIds) id = -1;
}

int16_t PortSetLine(int16_t port, uint16_t baud, int16_t parity, int16_t stop, int16_t bits) {
  if (!IsCom(port)) return -1;
  PortEntry& entry = portTable[port];
  entry.baudRate = baud;
  if (bits < 5 || bits > 8) bits = 8;
  // The line-mode word is written whole: the data bits, and every handshake on.
  entry.format = uint8_t(bits);
  entry.flags = 0;
  if (parity == 0) entry.format |= LF_EVEN;
  if (parity == 1) entry.format |= LF_ODD;
  if (stop == 2) entry.format |= LF_TWO_STOP;
  return PortConfigure(port);
}

int16_t PortOpen(int16_t port, uint16_t inQueue, uint16_t outQueue, uint16_t flagsWord) {
  PortClose(port);
  char name[5];
  if (port < 0) {
    int16_t device = LptIndex(port);
    if (device < 0) return -1;
    DeviceName(name, "LPT", device);
    lptIds[device] = OpenComm(name, inQueue, outQueue);
    return lptIds[device];
  }
  if (!IsCom(port)) return -1;
  PortEntry& entry = portTable[port];
  DeviceName(name, "COM", port);
  entry.commId = OpenComm(name, inQueue, outQueue);
  entry.inQueueSize = inQueue;
  entry.outQueueSize = outQueue;
  entry.flags = uint8_t(flagsWord >> 8);
  return PortConfigure(port);
}

int16_t PortConfigure(int16_t port) {
  if (!IsCom(port) || portTable[port].commId < 0) return -1;
  PortEntry& entry = portTable[port];

  // "COMn:baud,parity,data,stop"; odd is tested last, so it wins over even.
  char text[24];
  DeviceName(text, "COM", port);
  std::strcat(text, ":");
  std::strcat(text, FormatDec16(entry.baudRate, 0));
  char parity = 'n';
  if (entry.format & LF_EVEN) parity = 'e';
  if (entry.format & LF_ODD) parity = 'o';
  const char tail[] = {',', parity,
                       ',', char('0' + (entry.format & LF_DATA_MASK)),
                       ',', (entry.format & LF_TWO_STOP) ? '2' : '1',
                       '\0'};
  std::strcat(text, tail);

  DCB dcb{};
  if (BuildCommDCB(text, &dcb) < 0) return -1;
  const uint8_t flags = entry.flags;
  dcb.fBinary = 1;
  dcb.fRtsDisable = 0;
  dcb.fParity = (entry.format & (LF_EVEN | LF_ODD)) ? 1 : 0;
  dcb.fOutxCtsFlow = (flags & PF_NO_CTS) ? 0 : 1;
  dcb.fOutxDsrFlow = (flags & PF_NO_DSR) ? 0 : 1;
  dcb.fDtrDisable = 0;
  dcb.fOutX = (flags & PF_NO_XON_OUT) ? 0 : 1;
  dcb.fInX = (flags & PF_NO_XON_IN) ? 0 : 1;
  dcb.fNull = 0;
  dcb.fDtrflow = (flags & PF_NO_DSR) ? 0 : 1;
  dcb.fRtsflow = (flags & PF_NO_CTS) ? 0 : 1;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.XonLim = uint16_t(entry.inQueueSize - 32);
  dcb.XoffLim = 16;
  dcb.CtsTimeout = 30000;
  dcb.DsrTimeout = 30000;
  dcb.PeChar = 0x3F;
  dcb.EofChar = char(0xFF);
  dcb.EvtChar = char(0xFF);
  if (SetCommState(&dcb) < 0) return -1;
  return int16_t(RefreshEntry(entry));
}

int16_t PortClose(int16_t port) {
  if (port < 0) {
    int16_t device = LptIndex(port);
    if (device < 0 || lptIds[device] < 0) return -1;
    CloseComm(lptIds[device]);
    lptIds[device] = -1;
    return 0;
  }
  if (!IsCom(port) || portTable[port].commId < 0) return -1;
  PortEntry& entry = portTable[port];
  CloseComm(entry.commId);
  entry.commId = -1;
  entry.flags &= uint8_t(~PF_KEEP_OPEN);
  return 0;
}

void PortCloseAll() {
  for (int16_t port = -1; port >= -LPT_COUNT; --port) PortClose(port);
  for (int16_t port = 0; port < PORT_COUNT; ++port) {
    if (!(portTable[port].flags & PF_KEEP_OPEN)) PortClose(port);
  }
}

int16_t PortSetHandshake(int16_t port, uint16_t flagsWord) {
  if (!IsCom(port) || portTable[port].commId < 0) return -1;
  PortEntry& entry = portTable[port];
  DCB dcb{};
  if (GetCommState(entry.commId, &dcb) < 0) return -1;
  dcb.fOutxCtsFlow = dcb.fRtsflow = (flagsWord & 0x0400) ? 0 : 1;
  dcb.fOutxDsrFlow = dcb.fDtrflow = (flagsWord & 0x0800) ? 0 : 1;
  dcb.fOutX = (flagsWord & 0x0100) ? 0 : 1;
  dcb.fInX = (flagsWord & 0x0200) ? 0 : 1;
  if (SetCommState(&dcb) < 0) return -1;
  return int16_t(RefreshEntry(entry));
}

uint16_t PortReadChar(int16_t port) {
  if (!IsCom(port) || portTable[port].commId < 0) return 0;
  PortEntry& entry = portTable[port];
  uint8_t byte = 0;
  int16_t n = ReadComm(entry.commId, &byte, 1);
  if (n > 0) {
    RefreshEntry(entry);
    return byte != 0 ? byte : PORT_CHAR_NUL;
  }
  uint16_t word = RefreshEntry(entry);
  if (n == 0) {
    // After an overflow one more read is made; whatever it yields counts as
    // damaged, and lastError keeps CE_RXOVER.
    if (!(word & CE_RXOVER)) return 0;
    n = ReadComm(entry.commId, &byte, 1);
    if (n == 0) return 0;
  }
  return uint16_t(PORT_CHAR_ERROR | (byte != 0 ? byte : PORT_CHAR_NUL));
}

int16_t PortUngetChar(int16_t port, uint8_t ch) {
  if (!IsCom(port)) return 0;
  if (portTable[port].commId < 0) return -1;
  return UngetCommChar(portTable[port].commId, char(ch));
}

int16_t PortTransmitChar(int16_t port, uint8_t ch) {
  if (port < 0) return PortWriteChar(port, ch);
  if (port >= PORT_COUNT) return 0;
  PortEntry& entry = portTable[port];
  if (entry.commId < 0) return -1;
  if (TransmitCommChar(entry.commId, char(ch)) == 0) return 0;
  RefreshEntry(entry);
  return int16_t(0x8000 | entry.comStat.status);
}

int16_t PortWriteChar(int16_t port, uint8_t ch) {
  PortEntry* entry = nullptr;
  int16_t id;
  int32_t room;
  if (port < 0) {
    int16_t device = LptIndex(port);
    if (device < 0) return -1;
    id = lptIds[device];
    room = LPT_ROOM;
  } else {
    if (port >= PORT_COUNT) return 0;
    entry = &portTable[port];
    id = entry->commId;
    room = int32_t(entry->outQueueSize) - 2;
  }
  if (id < 0) return -1;

  COMSTAT local{0, 0, 0};
  uint16_t word = uint16_t(GetCommError(id, &local));
  if (entry != nullptr) {
    entry->lastError = word;
    entry->comStat = {local.status, local.cbInQue, local.cbOutQue};
  }
  if (word & PARALLEL_ERRORS) return int16_t(word);
  if (int32_t(local.cbOutQue) > room) return int16_t(word | CE_TXFULL);

  if (WriteComm(id, &ch, 1) == 1) return 0;
  if (entry != nullptr) return int16_t(RefreshEntry(*entry));
  return GetCommError(id, nullptr);
}

int16_t PortLastError(int16_t port) {
  if (!IsCom(port)) return -1;
  return int16_t(portTable[port].lastError);
}

int16_t PortStatusFlags(int16_t port) {
  if (!IsCom(port)) return -1;
  return portTable[port].comStat.status;
}

int16_t PortEscape(int16_t port, int16_t function) {
  if (!IsCom(port)) return -1;
  return int16_t(EscapeCommFunction(portTable[port].commId, function));
}

int16_t PortQueueCount(int16_t port, int16_t which) {
  if (!IsCom(port) || portTable[port].commId < 0) return 0;
  PortEntry& entry = portTable[port];
  entry.comStat.cbInQue = 0;
  entry.comStat.cbOutQue = 0;
  RefreshEntry(entry);
  return int16_t(which != 0 ? entry.comStat.cbInQue : entry.comStat.cbOutQue);
}

int16_t PortPollError(int16_t port) {
  if (!IsCom(port)) return -1;
  return int16_t(RefreshEntry(portTable[port]));
}
