// Handshaked transmission of single codes. SendChar hands one code at a time
// to the device (TransmitCommChar refuses it while a hold is on or the previous
// code is still in flight) and keeps trying: it names the hold to the user,
// asks Abort/Retry/Ignore once the refusal outlasts txTimeout, and, with the
// line poll on, reads the line between attempts and after the code, so that
// an XOFF stops the next code and ACK/NAK are kept for whoever waits for them.
// No code conversion happens here: the caller hands over the line code.
#include "transmit/sendchar.h"

#include "control/host.h"
#include "control/state.h"
#include "events/pump.h"
#include "events/timers.h"
#include "platform/comm.h"
#include "platform/window.h"
#include "port/ports.h"
#include "receive/rxchar.h"
#include "text/datetime.h"
#include "text/format.h"
#include "transmit/tape.h"

namespace {

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

// The three holds that TransmitCommChar's refusal can name.
constexpr int16_t HOLD_MASK = CSTF_CTSHOLD | CSTF_DSRHOLD | CSTF_XOFFHOLD;

// Codes per event, two per event: lineMode 1, then lineMode 2.
constexpr uint8_t eventCodes[8] = {0x00, 0x11, 0x14, 0x13, 0x11, 0x12, 0x13, 0x14};

// What one pass of the line poll did.
constexpr int16_t POLL_READ = 0x01;  // a value came from the line
constexpr int16_t POLL_FLOW = 0x02;  // it was XOFF or XON and has been handled

bool Aborted() { return transferState.abortRequested != 0; }

// The line poll runs in mode 1 whatever softFlow says.
bool LinePollOn() {
  int16_t dir = transferState.direction != 0 ? 1 : 0;
  return transferSettings.softFlow[dir] != 0 || transferState.lineMode == 1;
}

// One look at the line while sending: XOFF holds until XON (or the X-Off
// timeout), XON releases. An ACK or NAK is the machine's answer to a block:
// it goes into *answer (when that holds none yet), and SendChar hands it back
// to the port only when it is done, so that the passes in between read past it
// (an XOFF behind it is still seen) and echo it once instead of on every pass.
int16_t LinePoll(uint8_t* answer) {
  int16_t port = transferState.portIndex;
  uint16_t ch = PortReadChar(port);
  int16_t done = 0;
  if (ch != 0) {
    EchoReceived(ch & 0xFF);
    done |= POLL_READ;
  }
  switch (ch & 0x7F) {
    case XOFF:
      PortEscape(port, SETXOFF);
      if (WaitXon() == 1) {
        // In block mode the machine answered a block while it held us: keep
        // that answer and finish the XOFF wait.
        uint16_t held = ReceiveChar() & 0x7F;
        WaitXon();
        if (*answer == 0) *answer = uint8_t(held);
      }
      PortEscape(port, SETXON);
      done |= POLL_FLOW;
      break;
    case XON:
      PortEscape(port, SETXON);
      done |= POLL_FLOW;
      break;
    case ACK:
    case NAK:
      if (*answer == 0) *answer = uint8_t(ch & 0x7F);
      break;
    default: break;
  }
  return done;
}

// Gives a kept answer back to the port for whoever reads next.
uint16_t HandBack(uint8_t answer, uint16_t result) {
  if (answer != 0) PortUngetChar(transferState.portIndex, answer);
  return result;
}

// Host text 1170, the holds named by the status byte, " at " and the time.
void ReportHold(int16_t status) {
  HostPrint(HostText(1170));
  if (status & CSTF_CTSHOLD) HostPrint("[WaitCTS]");
  if (status & CSTF_DSRHOLD) HostPrint("[WaitDSR]");
  if (status & CSTF_XOFFHOLD) HostPrint("[WaitXON]");
  HostPrint(" at ");
  HostPrint(TimeText(nullptr));
}

}  // namespace

uint16_t SendChar(uint32_t arg) {
  PumpEvents();
  if (Aborted()) return 0;
  const uint16_t code = uint16_t(arg & 0xFFFF);
  const uint16_t shown = uint16_t(arg >> 16);
  const int16_t port = transferState.portIndex;
  const bool pollOn = LinePollOn();

  if (transferState.lineMode != 3 && (transferSettings.displayFlags & 0x0001)) TapeRowDisplay(code, shown);
  transferState.sentCount++;

  bool waitShown = false;
  int16_t lastRefusal = 0;
  uint8_t answer = 0;  // an ACK or NAK the line poll took, handed back at the end
  uint32_t startTicks = TickCount();
  for (;;) {
    int16_t r = PortTransmitChar(port, uint8_t(code & 0xFF));
    if (r == 0) break;
    if ((r & 0x8000) && !(waitShown && r == lastRefusal)) {
      int16_t status = PortStatusFlags(port);
      if (status & HOLD_MASK) {
        ReportHold(status);
        transferState.holdPending = 1;
        waitShown = true;
        lastRefusal = r;
      }
    }
    WakeAtTick(startTicks + transferSettings.txTimeout);
    PumpEvents();
    if (Aborted()) return HandBack(answer, 0);

    uint32_t nowTicks = TickCount();
    if (nowTicks - startTicks >= transferSettings.txTimeout) {
      char caption[32] = "Line Status Code: ";
      const char* hex = FormatHex16(uint16_t(r), -4);
      for (int i = 0; hex[i] != 0 && i < 8; ++i) caption[18 + i] = hex[i];
      int16_t reply =
          MessageBox(0, "Time out happens in TransmitCommChar()", caption, MB_ABORTRETRYIGNORE | MB_ICONSTOP);
      if (reply == IDABORT) {
        transferState.abortRequested = 1;
        return HandBack(answer, 0);
      }
      if (reply == IDRETRY) {
        startTicks = nowTicks;
        waitShown = false;
        continue;
      }
      break;  // Ignore: this code is dropped
    }
    if (!pollOn) continue;

    int16_t polled = LinePoll(&answer);
    // An abort during an XOFF wait lets the line go: the code that was waiting
    // must not follow it onto the line.
    if (Aborted()) return HandBack(answer, 0);
    if (polled & POLL_READ) waitShown = false;
    if (polled & POLL_FLOW) startTicks = TickCount();  // the timeout starts again
  }

  transferState.holdPending = 0;
  if (waitShown) HostPrint(" -- Ok.\n");
  if (pollOn) LinePoll(&answer);
  HandBack(answer, 0);
  if (transferSettings.charDelay != 0) DelayMs(transferSettings.charDelay);
  return code;
}

int16_t WaitXon() {
  if (Aborted()) return 0;
  const int16_t port = transferState.portIndex;
  if (transferState.lineMode != 3) HostPrint(HostText(1164));
  uint32_t startTicks = TickCount();
  for (;;) {
    if (Aborted()) {
      PortEscape(port, SETXON);
      return 0;
    }
    // Pause keys work here even during a receive.
    int16_t savedDirection = transferState.direction;
    transferState.direction = 0;
    WakeAtTick(startTicks + transferSettings.xoffTimeout);
    PumpEvents();
    transferState.direction = savedDirection;

    uint16_t ch = PortReadChar(port);
    if (ch != 0) EchoReceived(ch & 0xFF);
    switch (ch & 0x7F) {
      case XON:
        PortEscape(port, SETXON);
        HostPrint("[OK!]");
        return 0;
      case 0:
        if (TickCount() - startTicks >= transferSettings.xoffTimeout) {
          MessageBeep(0xFFFF);
          HostPrint("X-Off Timeout! Auto-Resume...");
          PortEscape(port, SETXON);
          return 0;
        }
        break;
      case ACK:
      case NAK:
        if (transferState.lineMode == 3) {
          PortUngetChar(port, uint8_t(ch & 0x7F));
          return 1;
        }
        startTicks = TickCount();
        break;
      default:
        // Any other character shows the machine is alive: the timeout starts again.
        startTicks = TickCount();
        break;
    }
  }
}

int16_t WaitAck() {
  if (Aborted()) return 1;
  const int16_t port = transferState.portIndex;
  HostPrint("\n[WAIT ACK]");
  for (;;) {
    uint16_t ch = ReceiveChar() & 0xFF;
    if (Aborted()) return int16_t(ch);
    switch (ch & 0x7F) {
      case NAK: return 0;
      case ACK: return 1;
      case XOFF:
        PortEscape(port, SETXOFF);
        if (WaitXon() == 0) {
          PortEscape(port, SETXON);
          break;
        }
        // The answer came while we were held; it was pushed back.
        ch = ReceiveChar() & 0xFF;
        WaitXon();
        PortEscape(port, SETXON);
        if ((ch & 0x7F) == ACK) return 1;
        if ((ch & 0x7F) == NAK) return 0;
        EchoReceived(ch);
        break;
      default: EchoReceived(ch); break;
    }
  }
}

void SendEventCode(int16_t event) {
  if (Aborted()) return;
  int16_t mode = transferState.lineMode;
  // Only modes 1 and 2 have codes; other modes (0, 3 and anything beyond)
  // and unknown events send nothing rather than read past the table.
  if (mode != 1 && mode != 2) return;
  if (event < 0 || event > 3) return;
  uint8_t code = eventCodes[2 * event + mode - 1];
  if (code != 0) SendChar(uint32_t(code) << 16 | code);
}

void EchoReceived(uint16_t ch) {
  if (echoFlags & 0x0008) return;
  auto show = [](const char* text) {
    if (echoFlags & 0x0010)
      HostPrintAttr(text, ATTR_LINE_INPUT);
    else
      HostPrint(text);
  };
  ch &= 0xFF;
  if (ch >= 0x20 && ch <= 0x7F) {
    char text[2] = {char(ch), 0};
    show(text);
  } else {
    show("<");
    show(FormatHex16(ch, -2));
    show(">");
  }
}
