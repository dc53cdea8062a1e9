// The comm functions on Linux terminal devices (serial ports, USB adapters,
// pseudo-terminal slaves) and parallel printers.
//
// How it works:
// - Every device is opened non-blocking and in raw mode. The layer keeps its own
//   receive queue of the size OpenComm was given; CommService (called from the
//   program's wait) and every ReadComm/GetCommError move from the fd into it
//   only what the queue has room for. The kernel keeps the rest, so its flow
//   control and overrun counters apply, and a full queue leaves the fd out of
//   the wait until the engine has taken bytes.
// - Line errors arrive marked by the line discipline (PARMRK): FF 00 x is a byte
//   with a parity or framing error, FF 00 00 a break (or a damaged NUL), FF FF a
//   real 0xFF. Where the driver counts errors (TIOCGICOUNT) the counts say which
//   kind it was and add overruns, which have no mark. A byte's errors enter the
//   error word when the byte is read, so the report lines up with the data.
// - TransmitCommChar works like a UART with a holding register: a code is taken
//   while at most one other is still on the line (one shifts out, one waits), on
//   an absolute schedule of character times, and refused while a hold (CTS, DSR,
//   XOFF) is on. So a late wake-up of up to one character time costs the line
//   nothing, and after an XOFF reaches us at most 2 codes follow it. A machine
//   that takes more after its XOFF (VARNOLIX_COMn_XOFF_TOLERANCE=N, 3 to 255)
//   lets the layer keep up to N-1 codes ahead of the line. Codes written to the
//   kernel cannot be recalled, which is why the count ahead is bounded. The
//   driver's own XON/XOFF is off; input XON/XOFF for the receive queue is sent
//   by this layer.
// - A device that goes away (hang-up, I/O error) is noted with its cause; the
//   window layer reports it to the host once and ends the transfer through its
//   abort path, as for a lost host link. What the queue holds stays readable.
// - An OS failure that makes a call fail is also told to the person, once, on
//   standard error (os_error.h); refusals the layer expects (a driver without
//   modem lines or counters) are not.
// - A pseudo-terminal has no line: the kernel keeps 8 data bits and no parity
//   whatever is asked and there are no modem lines (they read as on). The layer
//   accepts that and cuts bytes to the configured data bits itself, as a UART
//   would.
#include <errno.h>
#include <fcntl.h>
#include <linux/lp.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/comm.h"
#include "platform/comm_definition.h"
#include "platform/linux/comm_os.h"
#include "platform/linux/comm_transport.h"
#include "platform/linux/comm_wait.h"
#include "platform/linux/line_marks.h"
#include "platform/linux/os_error.h"
#include "posix/clock.h"
#include "posix/line_rate.h"

namespace {

constexpr int COM_COUNT = 9;
constexpr int LPT_COUNT = 3;
constexpr int DEVICE_COUNT = COM_COUNT + LPT_COUNT;

constexpr int64_t NS_PER_S = 1000000000;
// While the transmitter is held by a modem line there is no fd event for the
// line coming back, so the wait looks again after this long.
constexpr int64_t HOLD_POLL_MIN_NS = 1000000;
constexpr int64_t HOLD_POLL_MAX_NS = 10000000;
// How long CloseComm waits for a stuck transmit queue to make progress, and
// how long it sleeps between tries.
constexpr int64_t CLOSE_DRAIN_NS = 2 * NS_PER_S;
constexpr int CLOSE_RETRY_MS = 10;
// A driver may round the rate; 2 % off is still a working line.
constexpr uint32_t RATE_TOLERANCE_DIVISOR = 50;
// Codes that may be unfinished on the line at once: one shifting out and one
// in the holding register, unless the machine states a larger XOFF tolerance.
constexpr int DEFAULT_IN_FLIGHT = 2;
constexpr int MIN_XOFF_TOLERANCE = 3;
constexpr int MAX_XOFF_TOLERANCE = 255;
// How soon a code refused by a busy driver (its buffer or the UART) is tried
// again, at least.
constexpr int64_t DRIVER_RETRY_MIN_NS = 100000;
// The kernel may end a timed wait this much late to merge wake-ups (50 us by
// default): more than a character time at 230400 baud. 1 us cut the median
// lateness of a 174 us wait from 74 to 23 us on a small virtual machine.
constexpr unsigned long TIMER_SLACK_NS = 1000;

// One received byte and the CE_RXPARITY/CE_FRAME/CE_BREAK bits it came with.
struct RxSlot {
  uint8_t byte;
  uint8_t errors;
};

struct Device {
  int fd = -1;
  CommLink link;                                 // what the operations work on (link.fd is fd)
  const CommTransportOps* ops = &kTtyTransport;  // a terminal, or a server across the network
  bool isNet = false;                            // tcp:// or rfc2217://
  bool isTty = false;
  bool isPty = false;
  bool modemLines = true;     // false once the driver says it has none
  bool hasCounters = false;   // TIOCGICOUNT works
  bool hasLsr = false;        // TIOCSERGETLSR works (native UART)
  bool lost = false;          // the device went away (hangup, I/O error)
  CommOsError lostBy{0, ""};  // the call that found it gone; error 0 for a hang-up
  bool lossTaken = false;     // CommTakeLoss has reported it
  char path[256] = "";        // what OpenComm opened
  DCB dcb{};
  uint8_t dataMask = 0xFF;           // what a byte keeps on a line of dcb.ByteSize bits
  int64_t charNs = 0;                // one character time on the line, from the rate the driver runs at
  int inFlight = DEFAULT_IN_FLIGHT;  // codes that may be unfinished on the line at once
  uint32_t rateOverride = 0;         // bits per second from VARNOLIX_COMn_BAUD; 0 = the DCB's

  // Receive queue (ring).
  std::unique_ptr<RxSlot[]> rx;
  uint32_t rxSize = 0, rxHead = 0, rxCount = 0;
  int16_t pushedBack = -1;
  LineMarkDecoder marks;
  uint16_t pendingKinds = 0;  // error kinds counted by the driver, for the next marked bytes
  struct serial_icounter_struct counts {};
  uint16_t errorWord = 0;
  bool inputHeld = false;  // XOFF sent / RTS and DTR dropped for a filling queue

  // Transmit queue (ring) of WriteComm, and TransmitCommChar's schedule.
  std::unique_ptr<uint8_t[]> tx;
  uint32_t txSize = 0, txHead = 0, txCount = 0;
  bool xoffHeld = false;       // an XOFF came (fOutX) or SETXOFF
  int64_t lineFreeNs = 0;      // when the last transmitted code has left the line
  int64_t slotNs = -1;         // a refused code may go then: the wait wakes for it once
  int64_t driverRetryNs = -1;  // waiting for the driver's buffer or the UART to empty
  bool holdWait = false;       // TransmitCommChar's last attempt was held by CTS or DSR
  bool queueHeld = false;      // the WriteComm queue waits for a hold to end
  bool readAgain = false;      // the engine took bytes: its next wait looks at the queue at once
};

Device devices[DEVICE_COUNT];
CommOsError lastOsError{0, ""};
uint32_t progress = 0;  // CommProgress: codes transmitted, read and queued for writing

void NoteOsError(const char* call) { lastOsError = {errno, call}; }

// Words for a port that another program holds (its lock or TIOCEXCL).
constexpr const char* kHeldByAnother = "held by another program";

// Devices lost since CommTakeLoss last found none: the program's every look at
// its queue asks, so the usual answer is found without walking the table.
int lossesUntold = 0;

// The device can never come back: an end of file (error 0) or an I/O error.
void MarkLost(Device& d, int error, const char* call) {
  if (error != 0) lastOsError = {error, call};
  if (d.lost) return;
  d.lost = true;
  ++lossesUntold;
  d.lostBy = {error, call};
  const char* hungUp = d.isNet ? "the server closed the connection" : "the device hung up";
  ReportOsError(call, d.path, error, error == 0 ? hungUp : nullptr);
}

// A failure that makes the call fail: noted, and told to the person.
void FailedOsCall(const Device& d, const char* call) {
  NoteOsError(call);
  ReportOsError(call, d.path, lastOsError.error);
}

int DeviceIndex(int16_t id) {
  if (id >= 0 && id < COM_COUNT) return id;
  if (id >= LPT_ID_BASE && id < LPT_ID_BASE + LPT_COUNT) return COM_COUNT + (id - LPT_ID_BASE);
  return -1;
}

Device* OpenDevice(int16_t id) {
  int index = DeviceIndex(id);
  if (index < 0 || devices[index].fd < 0) return nullptr;
  return &devices[index];
}

bool IsLpt(const Device& d) { return &d >= &devices[COM_COUNT]; }

// $VARNOLIX_COMn / $VARNOLIX_LPTn, else /dev/ttyS(n-1) / /dev/lp(n-1).
void DevicePath(int16_t id, char* path, size_t size) {
  bool lpt = id >= LPT_ID_BASE;
  int n = lpt ? id - LPT_ID_BASE + 1 : id + 1;
  char variable[32];
  std::snprintf(variable, sizeof variable, "VARNOLIX_%s%d", lpt ? "LPT" : "COM", n);
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] != '\0') {
    std::snprintf(path, size, "%s", value);
  } else {
    std::snprintf(path, size, lpt ? "/dev/lp%d" : "/dev/ttyS%d", n - 1);
  }
}

// The rate $VARNOLIX_COMn_BAUD names for COMn: 0 when unset, -1 (reported)
// when it is no rate.
constexpr uint32_t MAX_LINE_RATE = 4000000;
int64_t RateOverride(int16_t id) {
  if (id >= LPT_ID_BASE) return 0;
  char variable[32];
  std::snprintf(variable, sizeof variable, "VARNOLIX_COM%d_BAUD", id + 1);
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return 0;
  uint32_t rate = 0;
  const char* p = value;
  while (*p >= '0' && *p <= '9' && rate <= MAX_LINE_RATE) rate = rate * 10 + uint32_t(*p++ - '0');
  if (*p != '\0' || rate == 0 || rate > MAX_LINE_RATE) {
    lastOsError = {0, variable};
    ReportOsError(variable, value, 0, "not a line rate (a whole number of baud, 1 to 4000000)");
    return -1;
  }
  return rate;
}

// Unix98 pty slaves have majors 136..143; the old BSD slaves 3.
bool IsPseudoTerminal(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  unsigned major = major(info.st_rdev);
  return (major >= 136 && major <= 143) || major == 3;
}

// The driver has no such operation (a pty's modem lines, a USB adapter's LSR).
bool NotSupported(int error) { return error == ENOTTY || error == EINVAL; }

// A write that failed this way will never work again: the device or the
// connection is gone.
bool DeviceGone(int error) {
  return error == EIO || error == EPIPE || error == ECONNRESET || error == ETIMEDOUT || error == EPROTO;
}

// ---- modem lines ----

void SetLine(Device& d, int bit, bool on) {
  if (!d.isTty || !d.modemLines) return;
  if (d.ops->setModemLine(d.link, bit, on) != 0) {
    if (NotSupported(errno))
      d.modemLines = false;
    else
      NoteOsError("TIOCMBIS/TIOCMBIC");
  }
}

// CTS and DSR; a device without modem lines reads as both on.
void ReadLines(Device& d, bool* cts, bool* dsr) {
  *cts = *dsr = true;
  if (!d.isTty || !d.modemLines) return;
  int bits = 0;
  if (d.ops->getModemLines(d.link, &bits) != 0) {
    if (NotSupported(errno))
      d.modemLines = false;
    else
      NoteOsError("TIOCMGET");
    return;
  }
  *cts = (bits & TIOCM_CTS) != 0;
  *dsr = (bits & TIOCM_DSR) != 0;
}

// CSTF_* holds that stop the transmitter now. A device that went away holds
// nothing: it is reported as gone and the transfer ends, instead of waiting
// for modem lines that cannot come back.
BYTE Holds(Device& d) {
  if (d.lost) return 0;
  BYTE status = d.xoffHeld ? CSTF_XOFFHOLD : 0;
  if (d.dcb.fOutxCtsFlow || d.dcb.fOutxDsrFlow) {
    bool cts, dsr;
    ReadLines(d, &cts, &dsr);
    if (d.dcb.fOutxCtsFlow && !cts) status |= CSTF_CTSHOLD;
    if (d.dcb.fOutxDsrFlow && !dsr) status |= CSTF_DSRHOLD;
  }
  return status;
}

// ---- receive side ----

// Stops the machine while the queue is nearly full: XOFF (fInX), RTS and DTR
// low (fRtsflow, fDtrflow). The kernel's own IXOFF thresholds are fixed and know
// nothing of this queue, so the layer sends XOFF/XON itself.
void HoldInput(Device& d) {
  d.inputHeld = true;
  if (d.dcb.fInX && d.ops->inputFlow(d.link, true) != 0) NoteOsError("tcflow");
  if (d.dcb.fRtsflow) SetLine(d, TIOCM_RTS, false);
  if (d.dcb.fDtrflow) SetLine(d, TIOCM_DTR, false);
}

void ReleaseInput(Device& d) {
  d.inputHeld = false;
  if (d.dcb.fInX && d.ops->inputFlow(d.link, false) != 0) NoteOsError("tcflow");
  if (d.dcb.fRtsflow && !d.dcb.fRtsDisable) SetLine(d, TIOCM_RTS, true);
  if (d.dcb.fDtrflow && !d.dcb.fDtrDisable) SetLine(d, TIOCM_DTR, true);
}

bool InputFlowOn(const Device& d) { return d.dcb.fInX || d.dcb.fRtsflow || d.dcb.fDtrflow; }

// One byte off the line into the receive queue.
void Enqueue(Device& d, uint8_t byte, uint8_t errors) {
  byte &= d.dataMask;
  if (errors != 0 && d.dcb.fPeChar) byte = uint8_t(d.dcb.PeChar);
  if (errors == 0) {
    if (byte == 0 && d.dcb.fNull) return;
    if (d.dcb.fOutX && byte == uint8_t(d.dcb.XoffChar)) {
      d.xoffHeld = true;
      return;
    }
    if (d.dcb.fOutX && byte == uint8_t(d.dcb.XonChar)) {
      d.xoffHeld = false;
      return;
    }
  }
  if (d.rxCount == d.rxSize) {
    d.errorWord |= CE_RXOVER;
    return;
  }
  d.rx[(d.rxHead + d.rxCount) % d.rxSize] = {byte, errors};
  ++d.rxCount;
  if (InputFlowOn(d) && !d.inputHeld && d.rxSize - d.rxCount <= d.dcb.XoffLim) HoldInput(d);
}

// The kind of a marked byte: what the driver counted, else a guess from the
// byte (a NUL is a break) and the parity setting.
uint8_t MarkedErrors(Device& d, uint8_t byte) {
  uint16_t kinds = d.pendingKinds & (CE_RXPARITY | CE_FRAME);
  if (byte == 0 && (d.pendingKinds & CE_BREAK)) kinds = CE_BREAK;
  d.pendingKinds &= uint16_t(~kinds);
  if (kinds == 0) kinds = byte == 0 ? CE_BREAK : (d.dcb.fParity ? CE_RXPARITY : CE_FRAME);
  return uint8_t(kinds);
}

void ReceiveRaw(Device& d, uint8_t raw) {
  uint8_t out[2];
  bool marked[2];
  int n = d.marks.Feed(raw, out, marked);
  for (int i = 0; i < n; ++i) Enqueue(d, out[i], marked[i] ? MarkedErrors(d, out[i]) : 0);
}

// Differences of the driver's error counters since the last look: overruns go
// to the error word at once, the other kinds wait for their marked bytes.
void SampleCounters(Device& d) {
  if (!d.hasCounters) return;
  struct serial_icounter_struct now {};
  if (ioctl(d.fd, TIOCGICOUNT, &now) != 0) return;
  if (now.overrun != d.counts.overrun || now.buf_overrun != d.counts.buf_overrun) {
    d.errorWord |= CE_OVERRUN;
  }
  if (now.parity != d.counts.parity) d.pendingKinds |= CE_RXPARITY;
  if (now.frame != d.counts.frame) d.pendingKinds |= CE_FRAME;
  if (now.brk != d.counts.brk) d.pendingKinds |= CE_BREAK;
  d.counts = now;
}

// Raw bytes the fd may hand over now: no more than the queue can surely take
// after the line marks are undone. 0 for a full queue.
uint32_t RawRoom(const Device& d) {
  uint32_t room = d.marks.RawFor(d.rxSize - d.rxCount);
  // A one-entry queue after a lone FF would never move again: take the next
  // byte anyway (a second data byte it completes is an overflow).
  if (room == 0 && d.rxCount == 0) room = 1;
  return room;
}

// Moves what the fd has into the receive queue, as far as it has room; the
// kernel keeps the rest. A printer port has no receive queue and is not read;
// a terminal used as one is read and its bytes dropped.
void Drain(Device& d) {
  if (d.fd < 0 || d.lost || !d.isTty) return;
  for (;;) {
    uint8_t buffer[512];
    size_t want = sizeof buffer;
    if (d.rxSize > 0) {
      uint32_t room = RawRoom(d);
      if (room == 0) return;
      if (room < want) want = room;
    }
    ssize_t n = d.ops->read(d.link, buffer, want);
    if (n > 0 && d.rxSize == 0) continue;
    if (n > 0) {
      SampleCounters(d);  // the counts already include these bytes
      for (ssize_t i = 0; i < n; ++i) ReceiveRaw(d, buffer[i]);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of file or an I/O error: the other side hung up or the device is gone.
    MarkLost(d, n < 0 ? errno : 0, "read");
    return;
  }
}

// ---- transmit side ----

// Writes as much of the WriteComm queue as the device takes, unless a hold is on.
void Flush(Device& d) {
  d.queueHeld = false;
  while (d.txCount > 0 && !d.lost) {
    d.queueHeld = d.isTty && Holds(d) != 0;
    if (d.queueHeld) return;
    uint32_t run = d.txSize - d.txHead;
    if (run > d.txCount) run = d.txCount;
    ssize_t n = d.ops->write(d.link, &d.tx[d.txHead], run);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (DeviceGone(errno))
        MarkLost(d, errno, "write");
      else if (errno != EAGAIN && errno != EWOULDBLOCK)
        FailedOsCall(d, "write");
      return;
    }
    d.txHead = (d.txHead + uint32_t(n)) % d.txSize;
    d.txCount -= uint32_t(n);
  }
}

// LPT status lines as error bits (a printer port that has them).
uint16_t PrinterErrors(Device& d) {
  if (!IsLpt(d) || d.isTty) return 0;
  int status = 0;
  if (ioctl(d.fd, LPGETSTATUS, &status) != 0) return 0;
  if (status & LP_POUTPA) return CE_OOP;
  if (!(status & LP_PSELECD)) return CE_DNS;
  if (!(status & LP_PERRORP)) return CE_IOE;
  return 0;
}

// ---- line settings ----

struct StandardRate {
  uint32_t rate;
  speed_t code;
};
constexpr StandardRate STANDARD_RATES[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},   {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600},
};

speed_t StandardCode(uint32_t rate) {
  for (const StandardRate& s : STANDARD_RATES)
    if (s.rate == rate) return s.code;
  return B0;
}

constexpr tcflag_t IFLAG_RAW_OFF =
    IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL;
constexpr tcflag_t IFLAG_ON = INPCK | PARMRK;
constexpr tcflag_t LFLAG_RAW_OFF = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t CFLAG_FORMAT = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// Raw mode with the DCB's character format; the speed is set apart.
void MakeRaw(struct termios& t, const DCB& dcb) {
  t.c_iflag = (t.c_iflag & ~IFLAG_RAW_OFF) | IFLAG_ON;
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~LFLAG_RAW_OFF;
  t.c_cflag &= ~(CFLAG_FORMAT | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL;
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= sizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // 1.5 stop bits exist only with 5 data bits, where the UART makes them of CSTOPB.
  if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_cc[VSTART] = cc_t(dcb.XonChar);
  t.c_cc[VSTOP] = cc_t(dcb.XoffChar);
}

// IE_* code for what the device kept differently, 0 when it took everything.
int16_t CompareState(const Device& d, const struct termios& want, const struct termios& got) {
  // A pty keeps 8 data bits and no parity whatever it is told.
  tcflag_t format = d.isPty ? tcflag_t(CSTOPB) : CFLAG_FORMAT;
  if ((want.c_cflag & CSIZE) != (got.c_cflag & CSIZE) && !d.isPty) return IE_BYTESIZE;
  if ((want.c_cflag & format) != (got.c_cflag & format)) return IE_DEFAULT;
  const tcflag_t cflags = CREAD | CLOCAL | CRTSCTS;
  const tcflag_t iflags = IFLAG_RAW_OFF | IFLAG_ON;
  if ((want.c_cflag & cflags) != (got.c_cflag & cflags)) return IE_DEFAULT;
  if ((want.c_iflag & iflags) != (got.c_iflag & iflags)) return IE_DEFAULT;
  if ((want.c_lflag & LFLAG_RAW_OFF) != (got.c_lflag & LFLAG_RAW_OFF)) return IE_DEFAULT;
  if ((want.c_oflag & OPOST) != (got.c_oflag & OPOST)) return IE_DEFAULT;
  return 0;
}

bool RateClose(uint32_t asked, uint32_t got) {
  uint32_t diff = asked > got ? asked - got : got - asked;
  return diff <= asked / RATE_TOLERANCE_DIVISOR;
}

// One character on the line at rateBaud: start bit, data bits, parity bit and
// stop bits, counted in half bits for 1.5 stop bits.
int64_t CharacterNs(const DCB& dcb, uint32_t rateBaud) {
  int64_t halfBits = 2 * int64_t(1 + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1 : 0));
  halfBits += dcb.StopBits == TWOSTOPBITS ? 4 : dcb.StopBits == ONE5STOPBITS ? 3 : 2;
  return halfBits * NS_PER_S / (2 * int64_t(rateBaud));
}

// $VARNOLIX_COMn_XOFF_TOLERANCE: how many codes may be unfinished on the line
// at once. Unset: the holding register's 2. A value that is not a whole
// number from 3 to 255 is told on standard error and the safe default kept.
int InFlightLimit(int16_t id) {
  char variable[40];
  std::snprintf(variable, sizeof variable, "VARNOLIX_COM%d_XOFF_TOLERANCE", id + 1);
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return DEFAULT_IN_FLIGHT;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(value, &end, 10);
  if (errno == 0 && *end == '\0' && n >= MIN_XOFF_TOLERANCE && n <= MAX_XOFF_TOLERANCE) return int(n);
  ReportOsError(variable, value, 0, "not a whole number from 3 to 255, so at most 2 codes follow an XOFF");
  return DEFAULT_IN_FLIGHT;
}

void RestoreState(Device& d, const struct termios& old, uint32_t oldRate) {
  tcsetattr(d.fd, TCSANOW, &old);
  if (oldRate != 0 && posix::ReadLineRate(d.fd) != oldRate) posix::SetLineRate(d.fd, oldRate);
}

// Applies dcb to the device and reads it back; on any refusal the device keeps
// its previous state. 0 or an IE_* code.
int16_t ApplyState(Device& d, const DCB& dcb) {
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return IE_BYTESIZE;
  if (dcb.BaudRate == 0) return IE_BAUDRATE;
  // The record's 16 bits cannot name 115200 baud: the environment can.
  uint32_t rate = d.rateOverride != 0 ? d.rateOverride : uint32_t(dcb.BaudRate);
  if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return IE_DEFAULT;
  if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return IE_DEFAULT;

  if (d.isNet) {
    int16_t refused = NetApplyLine(d.link, dcb, rate);
    if (refused != 0) {
      lastOsError = {errno, "rfc2217"};
      return refused;
    }
  } else if (d.isTty) {
    struct termios old {};
    if (tcgetattr(d.fd, &old) != 0) {
      FailedOsCall(d, "tcgetattr");
      return IE_HARDWARE;
    }
    uint32_t oldRate = posix::ReadLineRate(d.fd);
    struct termios want = old;
    MakeRaw(want, dcb);
    // A pseudo-terminal keeps 8 data bits and no parity, and the C library may
    // fail tcsetattr with EINVAL when asked for anything else: ask it for what
    // it keeps (the layer cuts the data bits itself).
    if (d.isPty) want.c_cflag = (want.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
    speed_t code = StandardCode(rate);
    if (code != B0) {
      cfsetispeed(&want, code);
      cfsetospeed(&want, code);
    }
    if (tcsetattr(d.fd, TCSANOW, &want) != 0) {
      FailedOsCall(d, "tcsetattr");
      RestoreState(d, old, oldRate);
      return IE_HARDWARE;
    }
    if (code == B0 && !posix::SetLineRate(d.fd, rate)) {
      FailedOsCall(d, "TCSETS2");
      RestoreState(d, old, oldRate);
      return IE_BAUDRATE;
    }
    struct termios got {};
    if (tcgetattr(d.fd, &got) != 0) {
      FailedOsCall(d, "tcgetattr");
      RestoreState(d, old, oldRate);
      return IE_HARDWARE;
    }
    int16_t refused = CompareState(d, want, got);
    if (refused == 0 && !RateClose(rate, posix::ReadLineRate(d.fd))) refused = IE_BAUDRATE;
    if (refused != 0) {
      lastOsError = {0, "read back"};
      // The driver took the call but kept something else: no errno says so.
      char kept[96];
      if (refused == IE_BAUDRATE) {
        std::snprintf(kept, sizeof kept, "the device does not take %u baud (it runs at %u)", unsigned(rate),
                      unsigned(posix::ReadLineRate(d.fd)));
      } else if (refused == IE_BYTESIZE) {
        std::snprintf(kept, sizeof kept, "the device does not take %u data bits", unsigned(dcb.ByteSize));
      } else {
        std::snprintf(kept, sizeof kept, "the device kept other parity, stop bits or handshake");
      }
      ReportOsError("tcsetattr", d.path, 0, kept);
      RestoreState(d, old, oldRate);
      return refused;
    }
    SetLine(d, TIOCM_DTR, !dcb.fDtrDisable && !(d.inputHeld && dcb.fDtrflow));
    SetLine(d, TIOCM_RTS, !dcb.fRtsDisable && !(d.inputHeld && dcb.fRtsflow));
  }

  d.dcb = dcb;
  d.dataMask = uint8_t((1u << dcb.ByteSize) - 1);
  // Pace at the rate the line really runs at: the driver's rounding, or a rate
  // the record's 16-bit field cannot name.
  uint32_t driverRate = d.isTty && !d.isNet ? posix::ReadLineRate(d.fd) : 0;
  d.charNs = CharacterNs(dcb, driverRate != 0 ? driverRate : rate);
  return 0;
}

// A real driver (not a pty) may hold codes the schedule thinks are gone: a
// USB adapter's buffer (TIOCOUTQ) or a UART's FIFO and shift register, which
// only the transmitter-empty bit shows. The code waits while the driver holds
// as many as the line may have ahead, or while the UART is still busy when the
// schedule says the line is free (it runs behind the schedule).
bool DriverCanTake(Device& d, int64_t now) {
  int queued = 0;
  bool busy = d.ops->outQueue(d.link, &queued) == 0 && queued >= d.inFlight - 1;
  if (!busy && d.hasLsr && now >= d.lineFreeNs) {
    unsigned lsr = 0;
    busy = ioctl(d.fd, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT);
  }
  if (!busy) return true;
  d.driverRetryNs = now + (d.charNs / 8 > DRIVER_RETRY_MIN_NS ? d.charNs / 8 : DRIVER_RETRY_MIN_NS);
  return false;
}

void Forget(Device& d) { d = Device{}; }

}  // namespace

CommOsError CommLastOsError() { return lastOsError; }

int16_t OpenComm(const char* device, UINT inQueueBytes, UINT outQueueBytes) {
  if (device == nullptr || std::strlen(device) != 4) return IE_BADID;
  int16_t id = CommIdOfName(device);
  int index = DeviceIndex(id);
  if (index < 0) return IE_BADID;
  Device& d = devices[index];
  if (d.fd >= 0) return IE_OPEN;
  bool lpt = id >= LPT_ID_BASE;
  if (!lpt && inQueueBytes == 0) return IE_MEMORY;

  int64_t rateOverride = RateOverride(id);
  if (rateOverride < 0) return IE_BAUDRATE;
  char path[256];
  DevicePath(id, path, sizeof path);
  // A server across the network: connected, locked and its options agreed.
  if (!lpt && IsNetworkPortName(path)) {
    const char* call = "";
    int16_t refused = OpenNetPort(path, d.link, &call);
    if (refused != 0) {
      lastOsError = {errno, call};
      return refused;
    }
    d.ops = &kNetTransport;
    d.isNet = true;
  }
  int fd = d.isNet ? d.link.fd : open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    NoteOsError("open");
    // A terminal in exclusive mode (TIOCEXCL) refuses every other open with EBUSY.
    ReportOsError("open", path, errno, errno == EBUSY ? kHeldByAnother : nullptr);
    switch (errno) {
      case ENOENT:
      case ENXIO:
      case ENODEV:
      case ENOTDIR: return IE_BADID;
      case EBUSY: return IE_OPEN;
      case ENOMEM: return IE_MEMORY;
      default: return IE_HARDWARE;
    }
  }
  d.fd = d.link.fd = fd;
  std::snprintf(d.path, sizeof d.path, "%s", path);
  d.link.path = d.path;
  // A network port is a line like a terminal's, with no driver behind it.
  d.isTty = d.isNet || isatty(fd) != 0;
  auto fail = [&](int16_t code) {
    d.ops->close(d.link);
    Forget(d);
    return code;
  };
  if (!lpt && !d.isTty) {
    errno = ENOTTY;
    NoteOsError("isatty");
    ReportOsError("isatty", path, ENOTTY, "not a serial device");
    return fail(IE_HARDWARE);
  }
  // Two locks, because each misses a case: TIOCEXCL refuses every later open of
  // the terminal, but root passes it; flock is only advisory, but every transfer
  // takes it, root's too, and it also works on a printer. The lock comes first:
  // a device another transfer holds is left without touching its TIOCEXCL,
  // which belongs to the terminal and not to this descriptor.
  if (!d.isNet && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    NoteOsError("flock");
    if (errno == EWOULDBLOCK) {
      ReportOsError("flock", path, errno, kHeldByAnother);
      close(fd);
      Forget(d);
      return IE_OPEN;
    }
  }
  if (d.isTty && !d.isNet && ioctl(fd, TIOCEXCL) != 0) NoteOsError("TIOCEXCL");

  d.rxSize = inQueueBytes;
  d.txSize = outQueueBytes;
  if (d.rxSize > 0) d.rx.reset(new (std::nothrow) RxSlot[d.rxSize]);
  if (d.txSize > 0) d.tx.reset(new (std::nothrow) uint8_t[d.txSize]);
  if ((d.rxSize > 0 && d.rx == nullptr) || (d.txSize > 0 && d.tx == nullptr)) {
    errno = ENOMEM;
    NoteOsError("new");
    return fail(IE_MEMORY);
  }

  d.isPty = !d.isNet && IsPseudoTerminal(fd);
  d.rateOverride = uint32_t(rateOverride);
  if (!lpt) {
    d.inFlight = InFlightLimit(id);
    prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NS);  // the program's waits pace the line
  }
  if (d.isTty && !d.isNet) {
    d.hasCounters = ioctl(fd, TIOCGICOUNT, &d.counts) == 0;
    unsigned lsr = 0;
    d.hasLsr = ioctl(fd, TIOCSERGETLSR, &lsr) == 0;
  }
  // Until SetCommState: 9600 baud, 8 data bits, no parity, one stop bit, no handshakes.
  DCB start{};
  start.Id = BYTE(id);
  start.BaudRate = 9600;
  start.ByteSize = 8;
  start.Parity = NOPARITY;
  start.StopBits = ONESTOPBIT;
  start.fBinary = 1;
  start.XonChar = 0x11;
  start.XoffChar = 0x13;
  if (ApplyState(d, start) != 0) return fail(IE_DEFAULT);
  return id;
}

int16_t CloseComm(int16_t id) {
  Device* d = OpenDevice(id);
  if (d == nullptr) return -1;
  // What WriteComm queued still goes out, unless the device stops taking it
  // (a hold or a full driver buffer that does not move for a while).
  int64_t giveUpNs = posix::MonotonicNowNs() + CLOSE_DRAIN_NS;
  while (d->txCount > 0 && !d->lost && posix::MonotonicNowNs() < giveUpNs) {
    uint32_t before = d->txCount;
    Flush(*d);
    if (d->txCount < before)
      giveUpNs = posix::MonotonicNowNs() + CLOSE_DRAIN_NS;
    else
      poll(nullptr, 0, CLOSE_RETRY_MS);
  }
  d->ops->close(d->link);
  Forget(*d);
  return 0;
}

int16_t BuildCommDCB(const char* definition, DCB* dcb) { return ParseCommDefinition(definition, dcb); }

int16_t GetCommState(int16_t id, DCB* dcb) {
  Device* d = OpenDevice(id);
  if (d == nullptr || dcb == nullptr) return -1;
  *dcb = d->dcb;
  // The rate as the driver keeps it, after its rounding.
  if (d->isTty) {
    uint32_t rate = posix::ReadLineRate(d->fd);
    if (rate > 0 && rate <= 0xFFFF) dcb->BaudRate = UINT(rate);
  }
  return 0;
}

int16_t SetCommState(const DCB* dcb) {
  if (dcb == nullptr) return IE_BADID;
  Device* d = OpenDevice(dcb->Id);
  if (d == nullptr) return IE_BADID;
  return ApplyState(*d, *dcb);
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  Device* d = OpenDevice(id);
  if (d == nullptr) {
    if (stat != nullptr) *stat = COMSTAT{0, 0, 0};
    return int16_t(CE_MODE);
  }
  Drain(*d);
  d->errorWord |= PrinterErrors(*d);
  if (d->isNet) d->errorWord |= NetLineErrors(d->link);
  if (stat != nullptr) {
    BYTE status = Holds(*d);
    if (d->inputHeld && d->dcb.fInX) status |= CSTF_XOFFSENT;
    if (posix::MonotonicNowNs() < d->lineFreeNs) status |= CSTF_TXIM;
    stat->status = status;
    uint32_t in = d->rxCount + (d->pushedBack >= 0 ? 1 : 0);
    uint32_t out = d->txCount;
    int pending = 0;
    if (d->isTty && d->ops->outQueue(d->link, &pending) == 0 && pending > 0) out += uint32_t(pending);
    stat->cbInQue = UINT(in > 0xFFFF ? 0xFFFF : in);
    stat->cbOutQue = UINT(out > 0xFFFF ? 0xFFFF : out);
  }
  uint16_t word = d->errorWord;
  d->errorWord = 0;
  return int16_t(word);
}

int16_t ReadComm(int16_t id, void* buffer, int16_t count) {
  Device* d = OpenDevice(id);
  if (d == nullptr || buffer == nullptr || count <= 0) return 0;
  Drain(*d);
  auto* out = static_cast<uint8_t*>(buffer);
  int16_t n = 0;
  bool damaged = false;
  if (d->pushedBack >= 0) {
    out[n++] = uint8_t(d->pushedBack);
    d->pushedBack = -1;
  }
  while (n < count && d->rxCount > 0 && !damaged) {
    RxSlot slot = d->rx[d->rxHead];
    d->rxHead = (d->rxHead + 1) % d->rxSize;
    --d->rxCount;
    out[n++] = slot.byte;
    if (slot.errors != 0) {
      d->errorWord |= slot.errors;
      damaged = true;
    }
  }
  if (d->inputHeld && d->rxCount <= d->dcb.XonLim && d->rxSize - d->rxCount > d->dcb.XoffLim) {
    ReleaseInput(*d);
  }
  d->readAgain = n > 0;
  progress += uint32_t(n);
  return damaged ? int16_t(-n) : n;
}

int16_t WriteComm(int16_t id, const void* buffer, int16_t count) {
  Device* d = OpenDevice(id);
  if (d == nullptr || buffer == nullptr || count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int16_t n = 0;
  while (n < count && d->txCount < d->txSize) {
    d->tx[(d->txHead + d->txCount) % d->txSize] = in[n++] & d->dataMask;
    ++d->txCount;
  }
  Flush(*d);
  progress += uint32_t(n);
  if (n == count) return n;
  d->errorWord |= CE_TXFULL;  // the queue had no room for the rest
  return int16_t(-n);
}

int16_t TransmitCommChar(int16_t id, char code) {
  Device* d = OpenDevice(id);
  if (d == nullptr || d->lost) return -1;
  Drain(*d);  // an XOFF that just came holds this code
  BYTE holds = Holds(*d);
  d->holdWait = (holds & (CSTF_CTSHOLD | CSTF_DSRHOLD)) != 0;
  if (holds != 0) return -1;

  // Room ahead of the line: at most inFlight codes unfinished once this one is
  // written. The code becomes due when the oldest of them starts to shift out.
  int64_t now = posix::MonotonicNowNs();
  int64_t aheadNs = int64_t(d->inFlight - 1) * d->charNs;
  if (d->lineFreeNs - now > aheadNs) {
    d->slotNs = d->lineFreeNs - aheadNs;
    return -1;
  }
  d->slotNs = -1;
  // A device server buffers far more than the line may have ahead: our own
  // schedule is all that paces it.
  if (d->isTty && !d->isPty && !d->isNet && !DriverCanTake(*d, now)) return -1;
  d->driverRetryNs = -1;

  uint8_t byte = uint8_t(code) & d->dataMask;
  ssize_t written;
  do {
    written = d->ops->write(d->link, &byte, 1);
  } while (written < 0 && errno == EINTR);
  if (written != 1) {
    // EAGAIN: the driver's buffer is full; try again later like any refusal.
    if (DeviceGone(errno))
      MarkLost(*d, errno, "write");
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
      FailedOsCall(*d, "write");
    return -1;
  }
  // Absolute schedule: a code taken while the line is busy follows the one
  // before it back to back, whenever the wake-up came; one taken on an idle
  // line starts now (a later start on the wire would put more codes ahead
  // than the count allows). Sleeping a relative character time from "now"
  // would drift by every wake-up's lateness.
  int64_t base = d->lineFreeNs > now ? d->lineFreeNs : now;
  d->lineFreeNs = base + d->charNs;
  ++progress;
  return 0;
}

int16_t UngetCommChar(int16_t id, char code) {
  Device* d = OpenDevice(id);
  if (d == nullptr || d->pushedBack >= 0) return -1;
  d->pushedBack = uint8_t(code);
  d->readAgain = true;
  return 0;
}

LONG EscapeCommFunction(int16_t id, int16_t function) {
  Device* d = OpenDevice(id);
  if (d == nullptr) return -1;
  switch (function) {
    case SETXOFF: d->xoffHeld = true; return 0;
    case SETXON: d->xoffHeld = false; return 0;
    case SETRTS: SetLine(*d, TIOCM_RTS, true); return 0;
    case CLRRTS: SetLine(*d, TIOCM_RTS, false); return 0;
    case SETDTR: SetLine(*d, TIOCM_DTR, true); return 0;
    case CLRDTR: SetLine(*d, TIOCM_DTR, false); return 0;
    case RESETDEV:
      if (IsLpt(*d) && !d->isTty && ioctl(d->fd, LPRESET) != 0) {
        FailedOsCall(*d, "LPRESET");
        return -1;
      }
      return 0;
    default: return -1;
  }
}

int CommPollFds(struct pollfd* fds, int max) {
  int count = 0;
  for (Device& d : devices) {
    // A lost device would report POLLHUP on every poll, and a printer port is
    // always "ready" to poll: leave both out (a printer gets a deadline instead).
    if (d.fd < 0 || d.lost || !d.isTty || count >= max) continue;
    // A full queue leaves the fd readable: it stays out until the engine has
    // taken bytes (its read makes the next wait look at once).
    short events = 0;
    if (d.rxSize == 0 || RawRoom(d) > 0) events |= POLLIN;
    if (d.txCount > 0 && !d.queueHeld) events |= POLLOUT;
    if (events != 0) fds[count++] = {d.fd, events, 0};
  }
  return count;
}

int64_t CommNextDeadlineNs() {
  int64_t now = posix::MonotonicNowNs();
  int64_t next = -1;
  auto consider = [&](int64_t at) {
    if (at >= 0 && (next < 0 || at < next)) next = at;
  };
  for (Device& d : devices) {
    if (d.fd < 0) continue;
    // Bytes already in our own queue want reading at once while the engine
    // reads them: the descriptor will not wake the wait for them, and the
    // engine reads one per look. Due once per read, so that a wait for
    // anything else (a key, an answer) sleeps with bytes left unread
    // instead of spinning.
    if (d.readAgain) {
      if (d.rxCount > 0 || d.pushedBack >= 0) consider(now);
      d.readAgain = false;
    }
    if (d.lost) continue;
    // Each due once: the retry that follows sets it again if the code must
    // still wait. A code nobody offers wakes nothing when its line frees.
    if (d.slotNs >= 0) {
      consider(d.slotNs);
      if (d.slotNs <= now) d.slotNs = -1;
    }
    if (d.driverRetryNs >= 0) {
      consider(d.driverRetryNs);
      if (d.driverRetryNs <= now) d.driverRetryNs = -1;
    }
    if (d.holdWait || d.queueHeld || (!d.isTty && d.txCount > 0)) {
      int64_t poll = d.charNs;
      if (poll < HOLD_POLL_MIN_NS) poll = HOLD_POLL_MIN_NS;
      if (poll > HOLD_POLL_MAX_NS) poll = HOLD_POLL_MAX_NS;
      consider(now + poll);
    }
  }
  return next;
}

uint32_t CommProgress() { return progress; }

void CommService() {
  for (Device& d : devices) {
    if (d.fd < 0) continue;
    Drain(d);
    if (d.txCount > 0) Flush(d);
  }
}

bool CommTakeLoss(char* text, size_t size) {
  if (lossesUntold == 0) return false;
  --lossesUntold;
  for (Device& d : devices) {
    if (d.fd < 0 || !d.lost || d.lossTaken) continue;
    d.lossTaken = true;
    int index = int(&d - devices);
    bool lpt = index >= COM_COUNT;
    std::snprintf(text, size, "%s%d (%s) is gone: %s: %s", lpt ? "LPT" : "COM",
                  lpt ? index - COM_COUNT + 1 : index + 1, d.path, d.lostBy.call,
                  d.lostBy.error != 0 ? std::strerror(d.lostBy.error) : "hung up");
    return true;
  }
  lossesUntold = 0;  // the device was closed before its loss was told
  return false;
}
