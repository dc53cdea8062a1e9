// The transfer driver. RunTransfer: clear the state, greet the host, load and
// prepare the settings, open the data file, announce the start, run on the
// port, close the data file and report the end. RunOnPort: configure and open
// the port, run the send modes or the receive engine, deliver a line left half
// received when a hold ended the transfer, close the port.
//
// Failures the host is told about: a settings file that cannot be opened
// (report, key, HM_TRANSFER_END 1), a port that cannot be opened (report, key,
// HM_TRANSFER_END 1) and a receive whose data file lost lines (HM_TRANSFER_END
// 1). A data file that cannot be opened ends the transfer without a word.
#include "control/driver.h"

#include <cstring>

#include "control/entry.h"
#include "control/host.h"
#include "control/settings.h"
#include "control/state.h"
#include "events/pump.h"
#include "events/timers.h"
#include "filestore/slots.h"
#include "port/ports.h"
#include "receive/engine.h"
#include "transmit/modes.h"
#include "transmit/sendchar.h"

uint16_t openFlags = kOpenFlagsDefault;

namespace {
constexpr const char* kComNames[PORT_COUNT] = {
    "COM1:", "COM2:", "COM3:", "COM4:", "COM5:", "COM6:", "COM7:", "COM8:", "COM9:"};
constexpr const char* kLptNames[LPT_COUNT] = {"LPT1:", "LPT2:", "LPT3:"};

constexpr UINT kStandardBeep = 0xFFFF;
constexpr WPARAM kQueryCode = 12257;
constexpr uint16_t kTextSettingsFailed = 14;
constexpr uint16_t kTextPressAKey = 1168;
constexpr uint16_t kTextPortFailed = 1175;
constexpr uint16_t kReceiveQueueBig = 32000;  // bytes; retried with the small one
constexpr uint16_t kReceiveQueueSmall = 8192;
constexpr uint16_t kTransmitQueue = 256;
constexpr int16_t kEventEndReceive = 1;  // end-of-transfer control codes
constexpr int16_t kEventEndSend = 3;

bool Receiving() { return transferState.direction == 1; }

uint32_t TransferCount() { return Receiving() ? transferState.lineCount : transferState.sentCount; }

// A name the entry point could not hold: it is given as the empty text with the
// whole name kept aside, and is never opened.
bool NameRefused(const char* name, const LongName& whole) {
  return name == nullptr || (name[0] == '\0' && whole.length != 0);
}

// Prints a file name; a name too long for its buffer is printed whole, in pieces.
void PrintName(const char* name, const LongName& whole) {
  if (name[0] != '\0' || whole.length == 0) {
    HostPrint(name);
    return;
  }
  char piece[128];
  for (uint32_t done = 0; done < whole.length;) {
    uint32_t n = whole.length - done < sizeof piece - 1 ? whole.length - done : sizeof piece - 1;
    std::memcpy(piece, whole.text + done, n);
    piece[n] = '\0';
    HostPrint(piece);
    done += n;
  }
}

void SendToHost(UINT message, WPARAM wParam, LPARAM lParam) {
  if (transferState.hostWnd != 0) {
    SendMessage(transferState.hostWnd, message, wParam, lParam);
  }
}

// Hands on the characters left in rxLine as a last line.
void DeliverLastLine() {
  int16_t length = transferState.rxLen;
  if (length < 0 || length > int16_t(sizeof transferState.rxLine - 1)) {
    length = length < 0 ? 0 : int16_t(sizeof transferState.rxLine - 1);  // stay inside rxLine
  }
  transferState.rxLine[length] = '\0';
  if (transferState.hostLines != 0) {
    if (transferState.hostWnd != 0) {
      transferState.lineCount = static_cast<uint32_t>(
          SendMessage(transferState.hostWnd, HM_PUT_LINE, 0, reinterpret_cast<LPARAM>(transferState.rxLine)));
    }
    return;
  }
  char line[sizeof transferState.rxLine + 2];  // room for CR LF after a full line
  std::memcpy(line, transferState.rxLine, length);
  line[length] = '\r';
  line[length + 1] = '\n';
  FileWrite(transferState.dataSlot, line, static_cast<uint16_t>(length + 2));
  transferState.lineCount += 1;
}
}  // namespace

const char* PortName(int16_t port) {
  if (port >= 0 && port < PORT_COUNT) {
    return kComNames[port];
  }
  if (port < 0 && port >= -LPT_COUNT) {
    return kLptNames[-port - 1];
  }
  return "";
}

int32_t RunTransfer(uint16_t command, int16_t hostLines, const char* dataFile, const char* settingsFile,
                    HWND hostWnd) {
  ClearTransfer();
  transferState.hostWnd = hostWnd;
  transferState.direction = (command & 1) != 0 ? 1 : 0;
  transferState.hostLines = hostLines;
  SendToHost(HM_HELLO, hiddenWnd, 0);

  int16_t slot = NameRefused(settingsFile, longSettingsName) ? -1 : FileOpen(settingsFile, 0);
  transferState.dataSlot = slot;
  if (slot <= 0) {
    HostPrint("\n");
    HostPrint(HostText(kTextSettingsFailed));
    PrintName(settingsFile != nullptr ? settingsFile : "", longSettingsName);
    HostPrint("\n");
    HostPrint(HostText(kTextPressAKey));
    MessageBeep(kStandardBeep);
    WaitKey();
    SendToHost(HM_TRANSFER_END, 1, 0);
    return -1;
  }
  int32_t bytesRead = FileRead(slot, &transferSettings, SETTINGS_SIZE);
  FileClose(slot);
  PrepareSettings(bytesRead);

  if (hostLines == 0) {
    bool refused = NameRefused(dataFile, longDataName);
    if (!Receiving()) {
      transferState.dataSlot = refused ? -1 : FileOpen(dataFile, 0);
      if (transferState.dataSlot <= 0) {
        return -2;
      }
    } else {
      transferState.dataSlot = refused ? -1 : FileCreate(dataFile, 0);
      if (transferState.dataSlot <= 0) {
        return -1;
      }
    }
  }
  transferState.sentCount = 0;
  echoFlags = transferSettings.echoOptions;

  WPARAM options = 0;
  if ((transferSettings.displayFlags & 0x0002) != 0) {
    options |= 0x01;
  }
  if ((transferSettings.displayFlags & 0x0020) != 0) {
    options |= 0x02;
  }
  SendToHost(HM_TRANSFER_START, options, 0);

  RunOnPort();

  WPARAM aborted = transferState.abortRequested != 0 ? 1 : 0;
  if (hostLines == 0) {
    int16_t dataSlot = transferState.dataSlot;
    FileClose(dataSlot);
    // Lines that did not reach the disk (it filled up) make the receive a failure.
    if (Receiving() && dataSlot >= 1 && dataSlot <= fileSlotCount &&
        (fileSlots[dataSlot - 1].flags & writeError) != 0) {
      aborted = 1;
    }
  }
  uint32_t count = TransferCount();
  SendToHost(HM_TRANSFER_END, aborted, static_cast<LPARAM>(count));
  return static_cast<int32_t>(count);
}

void RunOnPort() {
  StopwatchReset();
  const TransferSettings& s = transferSettings;
  openFlags = kOpenFlagsDefault;
  if ((s.handshakeOff & 0x01) != 0) {
    openFlags = 0x0500;
  }
  if ((s.handshakeOff & 0x02) != 0) {
    openFlags += 0x0800;
  }
  transferState.firstCharPending = 1;
  transferState.portIndex = s.port;
  transferState.lineMode = static_cast<int16_t>(Receiving() ? s.receiveMode : s.sendMode);
  transferState.codeSet = s.lineCodeSet;

  uint16_t baud = uint16_t(BaudRateOf(s.baud));
  PortSetLine(transferState.portIndex, baud, s.parity, s.stopBits,
              static_cast<int16_t>(uint16_t(s.dataBitsCode + 4)));

  int16_t port = transferState.portIndex;
  if (PortOpen(port, kReceiveQueueBig, kTransmitQueue, openFlags) != 0 &&
      PortOpen(port, kReceiveQueueSmall, kTransmitQueue, openFlags) != 0) {
    HostPrint(HostText(kTextPortFailed));
    HostPrint(PortName(port));
    MessageBeep(kStandardBeep);
    WaitKey();
    // Leave nothing half open, and tell the host that nothing was transferred.
    PortClose(port);
    transferState.abortRequested = 1;
    return;
  }
  transferState.rxLen = 0;
  transferState.abortRequested = 0;

  if (!Receiving() && transferState.lineMode == 2 && (s.displayFlags & 0x0001) != 0) {
    SendToHost(HM_QUERY, kQueryCode, 0);
  }
  if (Receiving()) {
    ReceiveLines();
  } else {
    SendLines();
  }

  if (transferState.holdPending == 1) {
    if (Receiving() && transferState.rxLen != 0) {
      DeliverLastLine();
    }
    transferState.holdPending = 0;
    SendEventCode(Receiving() ? kEventEndReceive : kEventEndSend);
  }
  PortClose(port);
}
