// The comm functions over the fake devices of fake_comm.h. Nothing here takes
// time: a transmitted code is on the line (output) as soon as it is accepted,
// and a fed byte is in the receive queue at once. The test decides when a code
// counts as still in flight (busy) and when the machine answers (onTransmit).
#include <cstring>

#include "platform/comm.h"
#include "platform/comm_definition.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_comm.h"

namespace fake {

namespace {
Device coms[9];
Device lpts[3];
}  // namespace

std::vector<std::string> definitions;

Device& Com(int n) { return coms[n - 1]; }
Device& Lpt(int n) { return lpts[n - 1]; }

bool InputWaiting() {
  for (const Device& d : coms)
    if (d.open && (!d.input.empty() || d.pushedBack >= 0)) return true;
  return false;
}

void Device::Feed(std::string_view bytes) {
  for (char c : bytes) Feed(uint8_t(c), 0);
}

void Device::Feed(uint8_t byte, uint16_t lineErrors) {
  // An open device has a receive queue of inQueueSize bytes: more is lost.
  if (open && input.size() >= inQueueSize) {
    errors |= CE_RXOVER;
    return;
  }
  input.push_back({byte, lineErrors});
}

std::string Device::Sent() const { return std::string(output.begin(), output.end()); }

void ResetComm() {
  for (Device& d : coms) d = Device{};
  for (Device& d : lpts) d = Device{};
  definitions.clear();
}

}  // namespace fake

namespace {

// The device behind a comm id, or null when there is none.
fake::Device* DeviceOf(int16_t id) {
  if (id >= 0 && id < 9) return &fake::coms[id];
  if (id >= LPT_ID_BASE && id < LPT_ID_BASE + 3) return &fake::lpts[id - LPT_ID_BASE];
  return nullptr;
}

// The device behind id when it is open, or null.
fake::Device* OpenDevice(int16_t id) {
  fake::Device* d = DeviceOf(id);
  return d != nullptr && d->open ? d : nullptr;
}

// CSTF_* holds that stop the transmitter now.
BYTE Holds(const fake::Device& d) {
  BYTE status = 0;
  if (!d.cts && d.dcb.fOutxCtsFlow) status |= CSTF_CTSHOLD;
  if (!d.dsr && d.dcb.fOutxDsrFlow) status |= CSTF_DSRHOLD;
  if (d.xoffHeld) status |= CSTF_XOFFHOLD;
  return status;
}

}  // namespace

int16_t OpenComm(const char* device, UINT inQueueBytes, UINT outQueueBytes) {
  if (device == nullptr || std::strlen(device) != 4) return IE_BADID;
  int16_t id = CommIdOfName(device);
  fake::Device* d = DeviceOf(id);
  if (d == nullptr || !d->exists) return IE_BADID;
  if (d->open) return IE_OPEN;
  if (d->failOpens > 0) {
    --d->failOpens;
    return d->failCode;
  }
  if (inQueueBytes > d->openMaxInQueue) return IE_MEMORY;
  d->open = true;
  d->inQueueSize = inQueueBytes;
  d->outQueueSize = outQueueBytes;
  d->pushedBack = -1;
  ++d->openCount;
  return id;
}

int16_t CloseComm(int16_t id) {
  fake::Device* d = OpenDevice(id);
  if (d == nullptr) return -1;
  d->open = false;
  d->pushedBack = -1;
  ++d->closeCount;
  return 0;
}

int16_t BuildCommDCB(const char* definition, DCB* dcb) {
  if (definition != nullptr) fake::definitions.emplace_back(definition);
  return ParseCommDefinition(definition, dcb);
}

int16_t GetCommState(int16_t id, DCB* dcb) {
  fake::Device* d = OpenDevice(id);
  if (d == nullptr || dcb == nullptr) return -1;
  *dcb = d->dcb;
  return 0;
}

int16_t SetCommState(const DCB* dcb) {
  if (dcb == nullptr) return -1;
  fake::Device* d = OpenDevice(dcb->Id);
  if (d == nullptr) return IE_BADID;
  if (dcb->ByteSize < 5 || dcb->ByteSize > 8) return IE_BYTESIZE;
  if (dcb->BaudRate == 0) return IE_BAUDRATE;
  if (d->refuseState) return IE_DEFAULT;
  d->dcb = *dcb;
  ++d->stateCount;
  return 0;
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  fake::Device* d = OpenDevice(id);
  if (d == nullptr) {
    if (stat != nullptr) *stat = COMSTAT{0, 0, 0};
    return int16_t(CE_MODE);
  }
  if (stat != nullptr) {
    stat->status = Holds(*d);
    stat->cbInQue = UINT(d->input.size() + (d->pushedBack >= 0 ? 1 : 0));
    stat->cbOutQue = d->outQueued;
  }
  uint16_t word = d->errors;
  d->errors = 0;
  return int16_t(word);
}

int16_t ReadComm(int16_t id, void* buffer, int16_t count) {
  fake::Device* d = OpenDevice(id);
  if (d == nullptr || buffer == nullptr || count <= 0) return 0;
  if (d->emptyReads > 0) {
    --d->emptyReads;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int16_t n = 0;
  if (d->pushedBack >= 0) {
    out[n++] = uint8_t(d->pushedBack);
    d->pushedBack = -1;
  }
  while (n < count && !d->input.empty()) {
    fake::RxByte rx = d->input.front();
    d->input.pop_front();
    out[n++] = rx.byte;
    if (rx.errors != 0) {
      // The byte's errors join the error word; the read stops at it.
      d->errors |= rx.errors;
      return int16_t(-n);
    }
  }
  return n;
}

int16_t WriteComm(int16_t id, const void* buffer, int16_t count) {
  fake::Device* d = OpenDevice(id);
  if (d == nullptr || buffer == nullptr || count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int16_t n = 0;
  while (n < count && d->outQueued < d->outQueueSize) {
    d->output.push_back(in[n]);
    if (d->onTransmit) d->onTransmit(in[n]);
    ++n;
  }
  if (n == count) return n;
  d->errors |= CE_TXFULL;  // the queue had no room for the rest
  return int16_t(-n);
}

int16_t TransmitCommChar(int16_t id, char code) {
  fake::Device* d = OpenDevice(id);
  if (d == nullptr) return -1;
  if (Holds(*d) != 0 || d->busy) return -1;
  d->output.push_back(uint8_t(code));
  if (d->onTransmit) d->onTransmit(uint8_t(code));
  return 0;
}

int16_t UngetCommChar(int16_t id, char code) {
  fake::Device* d = OpenDevice(id);
  if (d == nullptr || d->pushedBack >= 0) return -1;
  d->pushedBack = uint8_t(code);
  return 0;
}

LONG EscapeCommFunction(int16_t id, int16_t function) {
  fake::Device* d = OpenDevice(id);
  if (d == nullptr) return -1;
  d->escapes.push_back(function);
  switch (function) {
    case SETXOFF: d->xoffHeld = true; break;
    case SETXON: d->xoffHeld = false; break;
    case SETRTS: d->rts = true; break;
    case CLRRTS: d->rts = false; break;
    case SETDTR: d->dtr = true; break;
    case CLRDTR: d->dtr = false; break;
    case RESETDEV: break;
    default: return -1;
  }
  return 0;
}
