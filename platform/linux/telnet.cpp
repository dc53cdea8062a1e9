// The Telnet and COM-PORT-OPTION client's bookkeeping; see telnet.h.
#include "platform/linux/telnet.h"

#include <cstring>
#include <initializer_list>

namespace telnet {

int ComPortClient::OptionIndex(uint8_t option) {
  switch (option) {
    case OPT_BINARY: return kBinary;
    case OPT_SGA: return kSga;
    case OPT_COM_PORT: return kComPort;
    default: return -1;
  }
}

void ComPortClient::Fail(const char* why) {
  if (error_ == nullptr) error_ = why;
  state_ = kFailed;
}

void ComPortClient::Queue3(uint8_t verb, uint8_t option) {
  if (pendingLen_ + 3 > PENDING_MAX_BYTES) {
    Fail("the server's option negotiation does not settle");
    return;
  }
  pending_[pendingLen_++] = IAC;
  pending_[pendingLen_++] = verb;
  pending_[pendingLen_++] = option;
}

void ComPortClient::Consume(size_t n) {
  if (n >= pendingLen_) {
    pendingLen_ = 0;
    return;
  }
  std::memmove(pending_, pending_ + n, pendingLen_ - n);
  pendingLen_ -= n;
}

void ComPortClient::Start() {
  for (int option : {OPT_COM_PORT, OPT_BINARY, OPT_SGA}) {
    int i = OptionIndex(uint8_t(option));
    us_[i] = kWantYes;
    Queue3(WILL, uint8_t(option));
    if (option == OPT_COM_PORT) continue;  // only the server has a serial port
    him_[i] = kWantYes;
    Queue3(DO, uint8_t(option));
  }
}

// WILL/WONT speak of the server's side (him_), DO/DONT of ours (us_).
void ComPortClient::Negotiate(uint8_t verb, uint8_t option) {
  int i = OptionIndex(option);
  bool positive = verb == WILL || verb == DO;
  bool ours = verb == DO || verb == DONT;
  uint8_t yes = ours ? WILL : DO, no = ours ? WONT : DONT;
  // The server has no business with our serial port: refuse its COM-PORT.
  if (i < 0 || (!ours && i == kComPort)) {
    if (positive) Queue3(no, option);
    return;
  }
  Q& q = ours ? us_[i] : him_[i];
  if (positive) {
    if (q == kNo) Queue3(yes, option);
    q = kYes;
  } else {
    if (q == kYes) Queue3(no, option);
    if (ours && i == kComPort) comPortRefused_ = true;
    q = kNo;
  }
}

void ComPortClient::SubNegotiation() {
  if (subLen_ == 0 || sub_[0] != OPT_COM_PORT) return;  // no other option's sub-negotiation matters
  if (subTooLong_) {
    Fail("a COM-PORT-OPTION sub-negotiation is too long");
    return;
  }
  if (subLen_ < 2) {
    Fail("a COM-PORT-OPTION sub-negotiation has no command");
    return;
  }
  uint8_t command = sub_[1];
  const uint8_t* value = sub_ + 2;
  size_t length = subLen_ - 2;
  if (command < SERVER_OFFSET) return;  // a client's command: not for us
  command = uint8_t(command - SERVER_OFFSET);
  if (command >= COMMAND_COUNT) return;  // a command of a later revision
  if (command == SIGNATURE || command == FLOWCONTROL_SUSPEND || command == FLOWCONTROL_RESUME) {
    if (command == FLOWCONTROL_SUSPEND) suspended_ = true;
    if (command == FLOWCONTROL_RESUME) suspended_ = false;
    ++answerCount_[command];
    return;
  }
  size_t want = command == SET_BAUDRATE ? 4 : 1;
  if (length != want) {
    Fail("a COM-PORT-OPTION answer has the wrong length");
    return;
  }
  uint32_t v = want == 4
                   ? uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3]
                   : value[0];
  // SET-CONTROL answers every kind of control: only the outbound flow's
  // count as its answer, so a late DTR or RTS answer is not taken for it.
  if (command == SET_CONTROL && v > FLOW_OUT_HARDWARE && v < FLOW_OUT_DCD) return;
  if (command == NOTIFY_MODEMSTATE) modemState_ = uint8_t(v);
  if (command == NOTIFY_LINESTATE)
    lineErrors_ |= uint8_t(v & (LINE_OVERRUN | LINE_PARITY | LINE_FRAMING | LINE_BREAK));
  answers_[command] = v;
  ++answerCount_[command];
}

bool ComPortClient::Feed(uint8_t byte, uint8_t* data) {
  switch (state_) {
    case kFailed: return false;
    case kCr:
      state_ = kData;
      // Outside binary mode a CR travels as CR NUL.
      if (byte == 0) return false;
      [[fallthrough]];
    case kData:
      if (byte == IAC) {
        state_ = kIac;
        return false;
      }
      if (byte == '\r' && !binaryIn()) state_ = kCr;
      *data = byte;
      return true;
    case kIac:
      state_ = kData;
      if (byte == IAC) {
        *data = IAC;
        return true;
      }
      if (byte >= WILL) {
        verb_ = byte;
        state_ = kVerb;
      } else if (byte == SB) {
        subLen_ = 0;
        subTooLong_ = false;
        state_ = kSub;
      }
      return false;  // NOP, GA, a data mark, a stray SE: nothing to do
    case kVerb:
      state_ = kData;
      Negotiate(verb_, byte);
      return false;
    case kSub:
      if (byte == IAC) {
        state_ = kSubIac;
        return false;
      }
      break;
    case kSubIac:
      if (byte == SE) {
        state_ = kData;
        SubNegotiation();
        return false;
      }
      if (byte != IAC) {
        Fail("a sub-negotiation is cut short by another command");
        return false;
      }
      state_ = kSub;
      break;
  }
  // A byte of a sub-negotiation.
  if (subLen_ < SUB_MAX_BYTES)
    sub_[subLen_++] = byte;
  else
    subTooLong_ = true;
  return false;
}

size_t ComPortClient::Request(uint8_t command, uint32_t value, uint8_t* out) {
  size_t n = 0;
  out[n++] = IAC;
  out[n++] = SB;
  out[n++] = OPT_COM_PORT;
  out[n++] = command;
  uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  int first = command == SET_BAUDRATE ? 0 : 3;
  for (int i = first; i < 4; ++i) {
    out[n++] = bytes[i];
    if (bytes[i] == IAC) out[n++] = IAC;
  }
  out[n++] = IAC;
  out[n++] = SE;
  return n;
}

}  // namespace telnet
