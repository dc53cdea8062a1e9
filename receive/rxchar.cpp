// Character reception. Every received byte passes PollChar (the read and the
// idle timeout), then the step that adds it into the block check, tests the
// port's line error word and decodes it by codeSet. ReceiveChar repeats the
// step with the event pump between passes until a character with a non-zero
// decoded value comes; ReceiveCheckChar stops at the very next byte instead.
#include "receive/rxchar.h"

#include "control/host.h"
#include "control/state.h"
#include "events/pump.h"
#include "events/timers.h"
#include "platform/window.h"
#include "port/lineerror.h"
#include "port/ports.h"
#include "transmit/codes.h"

namespace {
constexpr uint16_t kLineErrorMask = 0x1FF;  // CE_RXOVER .. CE_TXFULL
constexpr uint16_t kIdleTimeoutText = 1169;

// Reports the line error bits that the last read left in the port entry.
void TestLineError() {
  uint16_t errors = uint16_t(PortLastError(transferState.portIndex)) & kLineErrorMask;
  if (errors != 0) ReportLineError(errors);
}

uint16_t Decode(uint16_t raw) {
  switch (transferState.codeSet) {
    case 0: return EiaDecode(raw);
    case 1: return IsoDecode(raw);
    default: return raw;
  }
}

// Every raw byte goes into the block check.
void AddToCheck(uint16_t raw) { transferState.rxCheck = int16_t(transferState.rxCheck ^ (raw & 0xFF)); }

// One poll. *raw receives what PollChar returned (0 = nothing came).
uint16_t Step(uint16_t* raw) {
  *raw = 0;
  if (transferState.abortRequested) return 0;
  uint16_t ch = PollChar();
  *raw = ch;
  if (ch == 0) {
    TestLineError();
    return 0;
  }
  AddToCheck(ch);
  // A byte with a line error is still decoded and returned; the report has
  // aborted the transfer, so the caller stops after it.
  TestLineError();
  return Decode(ch) & 0x7F;
}

// The wait shared by ReceiveChar and ReceiveCheckChar: polls until a byte
// comes that decodes to a character (anyByte false) or any byte at all
// (anyByte true). Returns the decoded character or the raw value; 0 on abort.
uint16_t Wait(bool anyByte) {
  if (transferState.abortRequested) return 0;
  transferState.lastActivity = TickCount();
  transferState.waitingForChar = 1;
  uint16_t result = 0;
  for (;;) {
    // The idle timeout is the only clock here; before the first character
    // there is none, and the wait sleeps until the line or a key wakes it.
    if (transferState.firstCharPending == 0)
      WakeAtTick(transferState.lastActivity + transferSettings.idleTimeout);
    else
      WakeOnEventsOnly();
    PumpEvents();
    if (transferState.abortRequested) {
      result = 0;
      break;
    }
    uint16_t raw = 0;
    uint16_t decoded = Step(&raw);
    result = anyByte ? raw : decoded;
    if (result != 0) break;
  }
  transferState.waitingForChar = 0;
  return result;
}
}  // namespace

uint16_t ReceiveChar() { return Wait(false); }

uint16_t ReceiveCheckChar() { return Wait(true); }

uint16_t ReceiveStep() {
  uint16_t raw = 0;
  return Step(&raw);
}

uint16_t ReceiveLeftover() {
  uint16_t raw = PortReadChar(transferState.portIndex);
  if (raw != 0) AddToCheck(raw);
  return raw;
}

uint16_t ReceiveDecode(uint16_t raw) { return Decode(raw) & 0x7F; }

uint16_t PollChar() {
  if (transferState.abortRequested) return 0;
  uint16_t ch = PortReadChar(transferState.portIndex);
  if (transferState.waitingForChar == 0) return ch;
  uint32_t nowTicks = TickCount();
  if (ch != 0) {
    // Any byte keeps the line alive, tape feed and flagged bytes included.
    transferState.lastActivity = nowTicks;
    transferState.firstCharPending = 0;
    return ch;
  }
  if (transferState.firstCharPending != 0) return 0;
  if (uint32_t(nowTicks - transferState.lastActivity) < transferSettings.idleTimeout) return 0;
  MessageBeep(0xFFFF);
  HostPrint(HostText(kIdleTimeoutText));
  WaitKey();
  HostPrint("\n");
  transferState.abortRequested = 1;
  return 0;
}
