// Ports across the network: tcp://HOST:PORT (a device server that relays
// bytes and nothing else) and rfc2217://HOST:PORT (Telnet with the
// COM-PORT-OPTION, whose line settings this side sets).
//
// How it works:
// - The name is resolved, a lock on the server's address and port is taken,
//   and a non-blocking connect waits at most CONNECT_WAIT_MS. The lock is an
//   abstract unix socket bound to "varnolix-port/ADDRESS/PORT": one name for
//   the whole computer whoever runs the transfer, with no file to leave
//   behind or to be refused by permissions, and gone when its holder ends
//   however it ends. (A second connection would, on many servers, throw the
//   first one off.)
// - The socket is the fd the program's wait polls. Reads decode Telnet and
//   hand out data in the line discipline's marked form (0xFF doubled); writes
//   encode (IAC doubled) into a buffer that the socket takes as it can, so an
//   accepted byte is never lost to a short write. TCP_NODELAY: each code the
//   layer paces leaves at once instead of waiting to be gathered.
// - Line settings are asked for all at once and then waited on together;
//   an answer with another value than asked is a refusal. The server may
//   leave DTR and RTS unanswered (a server on a pseudo-terminal has none),
//   which refuses nothing.
// - At close what is buffered goes out; an RFC 2217 server is then asked to
//   purge only its receive buffer, so the end of a program that is still
//   leaving its transmit buffer is never cut off.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/linux/comm_transport.h"
#include "platform/linux/os_error.h"
#include "platform/linux/telnet.h"
#include "posix/clock.h"

struct NetPort {
  bool rfc2217 = false;
  int lockFd = -1;
  telnet::ComPortClient client;
  // Data decoded but not yet handed out, in marked form.
  uint8_t in[2 * 1024] = {};
  size_t inHead = 0, inLen = 0;
  // Encoded bytes the socket has not taken yet.
  uint8_t out[4 * 1024] = {};
  size_t outLen = 0;
  bool closed = false;  // the server ended the connection
  int failure = 0;      // errno that ended it; EPROTO for bytes that make no sense
  uint8_t xonChar = 0x11, xoffChar = 0x13;
  char what[256] = "";  // the port's name, for messages
};

namespace {

constexpr int CONNECT_WAIT_MS = 3000;
constexpr int ANSWER_WAIT_MS = 3000;
constexpr int CLOSE_DRAIN_MS = 2000;
constexpr int CLOSE_END_MS = 500;
constexpr int READ_CHUNK_BYTES = 512;

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// HOST and PORT of "scheme://HOST:PORT" ([HOST] for an IPv6 address).
bool SplitName(const char* path, bool* rfc2217, char* host, size_t hostSize, char* port, size_t portSize) {
  const char* rest;
  if (StartsWith(path, "tcp://")) {
    *rfc2217 = false;
    rest = path + 6;
  } else if (StartsWith(path, "rfc2217://")) {
    *rfc2217 = true;
    rest = path + 10;
  } else {
    return false;
  }
  const char* colon = std::strrchr(rest, ':');
  if (colon == nullptr || colon == rest) return false;
  const char* hostStart = rest;
  size_t hostLen = size_t(colon - rest);
  if (rest[0] == '[' && colon[-1] == ']') {
    ++hostStart;
    hostLen -= 2;
  }
  size_t portLen = std::strlen(colon + 1);
  if (hostLen == 0 || hostLen >= hostSize || portLen == 0 || portLen > 5 || portLen >= portSize) return false;
  unsigned number = 0;
  for (const char* p = colon + 1; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + unsigned(*p - '0');
  }
  if (number == 0 || number > 65535) return false;
  std::memcpy(host, hostStart, hostLen);
  host[hostLen] = '\0';
  std::memcpy(port, colon + 1, portLen + 1);
  return true;
}

// The lock for the server's address and port; -1 with errno (EWOULDBLOCK
// when another transfer holds it).
int TakeLock(const struct addrinfo* a) {
  char address[INET6_ADDRSTRLEN] = "", service[8] = "";
  if (getnameinfo(a->ai_addr, a->ai_addrlen, address, sizeof address, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un name {};
  name.sun_family = AF_UNIX;
  // An abstract name starts with a NUL byte.
  int length =
      std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "varnolix-port/%s/%s", address, service);
  socklen_t size = socklen_t(offsetof(struct sockaddr_un, sun_path) + 1 + size_t(length));
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&name), size) != 0) {
    int error = errno == EADDRINUSE ? EWOULDBLOCK : errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A non-blocking connect that waits until the deadline; the socket or -1
// with errno.
int Connect(const struct addrinfo* a, int64_t deadlineNs) {
  int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
  if (fd < 0) return -1;
  if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    for (;;) {
      int64_t leftMs = (deadlineNs - posix::MonotonicNowNs()) / 1000000;
      if (leftMs <= 0) {
        close(fd);
        errno = ETIMEDOUT;
        return -1;
      }
      struct pollfd p = {fd, POLLOUT, 0};
      int n = poll(&p, 1, int(leftMs));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      close(fd);
      errno = error != 0 ? error : EIO;
      return -1;
    }
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return fd;
}

// Sends what the socket takes of the buffer, with the negotiation's replies
// put after what is already in it: one stream, so a reply never lands inside
// a request or a doubled 0xFF that the socket took only half of. false once
// the connection has failed.
bool SendPending(CommLink& link) {
  NetPort& n = *link.net;
  telnet::ComPortClient& c = n.client;
  size_t replies = c.pendingBytes() < sizeof n.out - n.outLen ? c.pendingBytes() : sizeof n.out - n.outLen;
  std::memcpy(n.out + n.outLen, c.pending(), replies);
  n.outLen += replies;
  c.Consume(replies);
  while (n.outLen > 0) {
    ssize_t sent = send(link.fd, n.out, n.outLen, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      n.failure = errno;
      return false;
    }
    std::memmove(n.out, n.out + sent, n.outLen - size_t(sent));
    n.outLen -= size_t(sent);
  }
  return true;
}

// Reads what the socket has, up to room for the decoded data; false when the
// connection has ended or failed (n.closed, n.failure).
bool Receive(CommLink& link) {
  NetPort& n = *link.net;
  if (n.inHead > 0 && n.inLen > 0) std::memmove(n.in, n.in + n.inHead, n.inLen);
  if (n.inLen == 0 || n.inHead > 0) n.inHead = 0;
  for (;;) {
    // Each raw byte gives at most two marked ones.
    size_t room = (sizeof n.in - n.inLen) / 2;
    if (room == 0) return true;
    uint8_t raw[READ_CHUNK_BYTES];
    ssize_t got = recv(link.fd, raw, room < sizeof raw ? room : sizeof raw, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got < 0) {
      n.failure = errno;
      return false;
    }
    if (got == 0) {
      n.closed = true;
      return false;
    }
    for (ssize_t i = 0; i < got; ++i) {
      uint8_t data = raw[i];
      if (n.rfc2217 && !n.client.Feed(raw[i], &data)) continue;
      n.in[n.inLen++] = data;
      if (data == 0xFF) n.in[n.inLen++] = 0xFF;
    }
    if (n.client.error() != nullptr) {
      if (n.failure == 0) ReportOsError("rfc2217", n.what, 0, n.client.error());
      n.failure = EPROTO;
      return false;
    }
    // Replies to what the server asked go out at once.
    if (n.client.pendingBytes() > 0 && !SendPending(link)) return false;
  }
}

ssize_t NetRead(CommLink& link, uint8_t* buffer, size_t size) {
  NetPort& n = *link.net;
  bool alive = true;
  if (n.inLen == 0) alive = Receive(link);
  if (n.inLen > 0) {
    // A doubled 0xFF may be split: the layer's decoder keeps its place.
    size_t take = n.inLen < size ? n.inLen : size;
    if (take > 0) {
      std::memcpy(buffer, n.in + n.inHead, take);
      n.inHead += take;
      n.inLen -= take;
      if (n.inLen == 0) n.inHead = 0;
      return ssize_t(take);
    }
  }
  if (!alive) {
    if (n.closed) return 0;
    errno = n.failure;
    return -1;
  }
  errno = EAGAIN;
  return -1;
}

ssize_t NetWrite(CommLink& link, const uint8_t* buffer, size_t size) {
  NetPort& n = *link.net;
  if (n.failure != 0 || n.closed) {
    errno = n.failure != 0 ? n.failure : EPIPE;
    return -1;
  }
  size_t taken = 0;
  bool binary = !n.rfc2217 || n.client.binaryOut();
  while (taken < size && n.outLen + 2 <= sizeof n.out) {
    uint8_t byte = buffer[taken++];
    n.out[n.outLen++] = byte;
    if (n.rfc2217 && byte == telnet::IAC) n.out[n.outLen++] = telnet::IAC;
    if (!binary && byte == '\r') n.out[n.outLen++] = 0;
  }
  if (!SendPending(link)) {
    errno = n.failure;
    return -1;
  }
  if (taken == 0) {
    errno = EAGAIN;
    return -1;
  }
  return ssize_t(taken);
}

// A raw relay has no modem lines: they read as on, as on a pseudo-terminal.
int NetGetModemLines(CommLink& link, int* bits) {
  NetPort& n = *link.net;
  *bits = 0;
  uint8_t state = n.rfc2217 ? n.client.modemState() : uint8_t(telnet::MODEM_CTS | telnet::MODEM_DSR);
  if (state & telnet::MODEM_CTS) *bits |= TIOCM_CTS;
  if (state & telnet::MODEM_DSR) *bits |= TIOCM_DSR;
  if (state & telnet::MODEM_CD) *bits |= TIOCM_CD;
  return 0;
}

void Request(NetPort& n, uint8_t command, uint32_t value) {
  if (n.outLen + 16 > sizeof n.out) return;  // a full buffer: the connection is failing anyway
  n.outLen += telnet::ComPortClient::Request(command, value, n.out + n.outLen);
}

int NetSetModemLine(CommLink& link, int bit, bool on) {
  NetPort& n = *link.net;
  if (!n.rfc2217) return 0;
  if (bit == TIOCM_DTR) Request(n, telnet::SET_CONTROL, on ? telnet::DTR_ON : telnet::DTR_OFF);
  if (bit == TIOCM_RTS) Request(n, telnet::SET_CONTROL, on ? telnet::RTS_ON : telnet::RTS_OFF);
  SendPending(link);
  return 0;
}

// The stop or start character goes out in the data, as tcflow sends it.
int NetInputFlow(CommLink& link, bool stop) {
  uint8_t code = stop ? link.net->xoffChar : link.net->xonChar;
  return NetWrite(link, &code, 1) == 1 ? 0 : -1;
}

int NetOutQueue(CommLink& link, int* bytes) {
  int unsent = 0;
  if (ioctl(link.fd, TIOCOUTQ, &unsent) != 0) unsent = 0;  // SIOCOUTQ: not yet acknowledged
  *bytes = unsent + int(link.net->outLen);
  return 0;
}

void NetClose(CommLink& link) {
  NetPort& n = *link.net;
  int64_t giveUpNs = posix::MonotonicNowNs() + int64_t(CLOSE_DRAIN_MS) * 1000000;
  // What is buffered goes out, and the server has it before the purge.
  for (;;) {
    if (!SendPending(link) || n.closed) break;
    int unsent = 0;
    if (ioctl(link.fd, TIOCOUTQ, &unsent) != 0) unsent = 0;
    if ((n.outLen == 0 && unsent == 0) || posix::MonotonicNowNs() >= giveUpNs) break;
    poll(nullptr, 0, 5);
  }
  if (n.rfc2217 && n.failure == 0 && !n.closed) {
    Request(n, telnet::PURGE_DATA, telnet::PURGE_RECEIVE);
    SendPending(link);
  }
  // An end with unread bytes would reset the connection, and a reset may
  // throw away what the server has not read yet: end in order, reading what
  // still comes until the server ends too (CLOSE_END_MS at most).
  shutdown(link.fd, SHUT_WR);
  int64_t endNs = posix::MonotonicNowNs() + int64_t(CLOSE_END_MS) * 1000000;
  for (int64_t leftMs = CLOSE_END_MS; leftMs > 0; leftMs = (endNs - posix::MonotonicNowNs()) / 1000000) {
    struct pollfd p = {link.fd, POLLIN, 0};
    if (poll(&p, 1, int(leftMs)) <= 0) break;
    uint8_t discard[READ_CHUNK_BYTES];
    if (recv(link.fd, discard, sizeof discard, MSG_DONTWAIT) <= 0) break;
  }
  close(link.fd);
  if (n.lockFd >= 0) close(n.lockFd);
  delete link.net;
  link.net = nullptr;
  link.fd = -1;
}

// Waits for the socket's bytes until done() or the deadline; false when the
// connection fails or the time is up.
template <typename Done>
bool WaitFor(CommLink& link, int64_t deadlineNs, Done done) {
  NetPort& n = *link.net;
  for (;;) {
    // Data that comes meanwhile is kept, as far as there is room.
    if (!Receive(link) || !SendPending(link)) return false;
    if (done()) return true;
    int64_t leftMs = (deadlineNs - posix::MonotonicNowNs()) / 1000000;
    if (leftMs <= 0) return false;
    struct pollfd p = {link.fd, short(POLLIN | (n.outLen > 0 || n.client.pendingBytes() > 0 ? POLLOUT : 0)),
                       0};
    poll(&p, 1, int(leftMs));
  }
}

int16_t Refuse(NetPort& n, const char* call, int error, const char* reason, int16_t code) {
  ReportOsError(call, n.what, error, reason);
  errno = error;
  return code;
}

}  // namespace

const CommTransportOps kNetTransport = {NetRead,      NetWrite,    NetGetModemLines, NetSetModemLine,
                                        NetInputFlow, NetOutQueue, NetClose};

bool IsNetworkPortName(const char* path) {
  return StartsWith(path, "tcp://") || StartsWith(path, "rfc2217://");
}

int16_t OpenNetPort(const char* path, CommLink& link, const char** call) {
  bool rfc2217 = false;
  char host[256], service[8];
  if (!SplitName(path, &rfc2217, host, sizeof host, service, sizeof service)) {
    *call = "port name";
    ReportOsError("open", path, 0, "not a network port (tcp://HOST:PORT or rfc2217://HOST:PORT)");
    errno = 0;
    return IE_BADID;
  }
  auto* n = new (std::nothrow) NetPort;
  if (n == nullptr) {
    *call = "new";
    errno = ENOMEM;
    return IE_MEMORY;
  }
  n->rfc2217 = rfc2217;
  std::snprintf(n->what, sizeof n->what, "%s", path);
  auto fail = [&](const char* failed, int error, const char* reason, int16_t code) {
    *call = failed;
    if (n->lockFd >= 0) close(n->lockFd);
    delete n;
    char words[320];
    if (reason == nullptr) reason = error != 0 ? std::strerror(error) : "failed";
    // No ": " in the words: a reader of the line takes the last one for the end of what failed.
    std::snprintf(words, sizeof words, "%s (host %s port %s)", reason, host, service);
    ReportOsError(failed, path, error, words);
    errno = error;
    return code;
  };

  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  int resolved = getaddrinfo(host, service, &hints, &found);
  if (resolved != 0) {
    int error = resolved == EAI_SYSTEM ? errno : 0;
    return fail("getaddrinfo", error, resolved == EAI_SYSTEM ? nullptr : gai_strerror(resolved), IE_BADID);
  }
  n->lockFd = TakeLock(found);
  if (n->lockFd < 0) {
    int error = errno;
    freeaddrinfo(found);
    return fail("lock", error, error == EWOULDBLOCK ? "held by another program" : nullptr, IE_OPEN);
  }
  int64_t deadlineNs = posix::MonotonicNowNs() + int64_t(CONNECT_WAIT_MS) * 1000000;
  int fd = -1, error = 0;
  for (struct addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = Connect(a, deadlineNs);
    if (fd < 0) error = errno;
  }
  freeaddrinfo(found);
  if (fd < 0)
    return fail("connect", error, error == ETIMEDOUT ? "no answer within 3 s" : nullptr, IE_HARDWARE);

  link.fd = fd;
  link.net = n;
  link.path = n->what;
  if (!rfc2217) return 0;

  // Options, then both buffers emptied of what an earlier user left.
  n->client.Start();
  bool agreed = WaitFor(link, posix::MonotonicNowNs() + int64_t(ANSWER_WAIT_MS) * 1000000,
                        [&] { return n->client.comPortAccepted() || n->client.comPortRefused(); });
  const char* reason = n->client.error() != nullptr ? n->client.error()
                       : n->closed                  ? "the server closed the connection"
                       : n->failure != 0            ? std::strerror(n->failure)
                       : !agreed                    ? "no COM-PORT-OPTION answer within 3 s"
                       : n->client.comPortRefused() ? "the server refuses the COM-PORT-OPTION (RFC 2217)"
                                                    : nullptr;
  if (reason != nullptr) {
    close(fd);
    link = CommLink{};
    return fail("rfc2217", 0, reason, IE_HARDWARE);
  }
  // Modem and line state the layer uses: CTS, DSR, CD; overrun, parity, framing, break.
  Request(*n, telnet::SET_MODEMSTATE_MASK, telnet::MODEM_CTS | telnet::MODEM_DSR | telnet::MODEM_CD);
  Request(*n, telnet::SET_LINESTATE_MASK,
          telnet::LINE_OVERRUN | telnet::LINE_PARITY | telnet::LINE_FRAMING | telnet::LINE_BREAK);
  Request(*n, telnet::PURGE_DATA, telnet::PURGE_BOTH);
  SendPending(link);
  n->inLen = n->inHead = 0;
  return 0;
}

int16_t NetApplyLine(CommLink& link, const DCB& dcb, uint32_t rateBaud) {
  NetPort& n = *link.net;
  n.xonChar = uint8_t(dcb.XonChar);
  n.xoffChar = uint8_t(dcb.XoffChar);
  if (!n.rfc2217) return 0;
  using namespace telnet;
  uint8_t parity = dcb.Parity == ODDPARITY     ? PARITY_ODD
                   : dcb.Parity == EVENPARITY  ? PARITY_EVEN
                   : dcb.Parity == MARKPARITY  ? PARITY_MARK
                   : dcb.Parity == SPACEPARITY ? PARITY_SPACE
                                               : PARITY_NONE;
  uint8_t stop = dcb.StopBits == TWOSTOPBITS ? STOP_2 : dcb.StopBits == ONE5STOPBITS ? STOP_1_5 : STOP_1;
  // The server never handles XON/XOFF towards the machine: it would swallow
  // the codes the transfer must see. This side obeys them itself.
  uint8_t outFlow = dcb.fOutxCtsFlow ? FLOW_OUT_HARDWARE : dcb.fOutxDsrFlow ? FLOW_OUT_DSR : FLOW_OUT_NONE;
  uint8_t inFlow = dcb.fInX ? FLOW_IN_XONXOFF : dcb.fRtsflow ? FLOW_IN_HARDWARE : FLOW_IN_NONE;
  struct Setting {
    uint8_t command;
    uint32_t value;
    const char* name;
  } const needed[] = {
      {SET_BAUDRATE, rateBaud, "baud rate"},  {SET_DATASIZE, dcb.ByteSize, "data bits"},
      {SET_PARITY, parity, "parity"},         {SET_STOPSIZE, stop, "stop bits"},
      {SET_CONTROL, outFlow, "flow control"},
  };
  uint32_t before[COMMAND_COUNT] = {};
  for (uint8_t c = 0; c < COMMAND_COUNT; ++c) before[c] = n.client.answers(c);
  for (const Setting& s : needed) Request(n, s.command, s.value);
  int64_t deadlineNs = posix::MonotonicNowNs() + int64_t(ANSWER_WAIT_MS) * 1000000;
  WaitFor(link, deadlineNs, [&] {
    for (const Setting& s : needed)
      if (n.client.answers(s.command) == before[s.command]) return false;
    return true;
  });
  if (n.client.error() != nullptr) return Refuse(n, "rfc2217", 0, n.client.error(), IE_HARDWARE);
  if (n.closed || n.failure != 0)
    return Refuse(n, "rfc2217", n.failure, n.closed ? "the server closed the connection" : nullptr,
                  IE_HARDWARE);
  char words[160];
  for (const Setting& s : needed) {
    bool got = n.client.answers(s.command) != before[s.command];
    // The server answers with what it runs: any other value is a refusal.
    uint32_t value = n.client.answer(s.command);
    bool same = s.command == SET_BAUDRATE ? value + value / 50 >= s.value && value <= s.value + s.value / 50
                                          : value == s.value;
    if (got && same) continue;
    if (!got)
      std::snprintf(words, sizeof words, "the server did not answer the request for %s %u within 3 s", s.name,
                    unsigned(s.value));
    else
      std::snprintf(words, sizeof words, "the server refuses %s %u (it keeps %u)", s.name, unsigned(s.value),
                    unsigned(value));
    return Refuse(n, "rfc2217", 0, words,
                  s.command == SET_BAUDRATE   ? IE_BAUDRATE
                  : s.command == SET_DATASIZE ? IE_BYTESIZE
                                              : IE_DEFAULT);
  }
  // Inbound flow only helps this side's own XOFF, and DTR and RTS may have no
  // line behind them: their answers are not waited for. They follow the
  // outbound flow's answer, which they would otherwise be taken for.
  Request(n, SET_CONTROL, inFlow);
  Request(n, SET_CONTROL, dcb.fDtrDisable ? DTR_OFF : DTR_ON);
  Request(n, SET_CONTROL, dcb.fRtsDisable ? RTS_OFF : RTS_ON);
  SendPending(link);
  return 0;
}

uint16_t NetLineErrors(CommLink& link) {
  if (link.net == nullptr || !link.net->rfc2217) return 0;
  uint8_t e = link.net->client.TakeLineErrors();
  uint16_t word = 0;
  if (e & telnet::LINE_OVERRUN) word |= CE_OVERRUN;
  if (e & telnet::LINE_PARITY) word |= CE_RXPARITY;
  if (e & telnet::LINE_FRAMING) word |= CE_FRAME;
  if (e & telnet::LINE_BREAK) word |= CE_BREAK;
  return word;
}
