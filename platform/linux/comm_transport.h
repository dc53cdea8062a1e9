// What the comm layer asks of the thing behind a port: a terminal device, or
// a serial device server across the network (tcp://HOST:PORT, a raw relay;
// rfc2217://HOST:PORT, Telnet with the COM-PORT-OPTION). The layer keeps its
// queues, holds and pacing the same for all of them and calls these
// operations where it would call the OS; each returns as the system call it
// stands for does (-1 with errno set on failure).
//
// Bytes read come in the form the terminal's line discipline gives them with
// PARMRK (a data 0xFF doubled), so one decoder serves every transport.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/comm.h"

struct NetPort;

struct CommLink {
  int fd = -1;             // what the program's wait polls
  NetPort* net = nullptr;  // a network port's state; nullptr for a device
  const char* path = "";   // the port's name, for messages
};

struct CommTransportOps {
  ssize_t (*read)(CommLink& link, uint8_t* buffer, size_t size);
  ssize_t (*write)(CommLink& link, const uint8_t* buffer, size_t size);
  // TIOCMGET, TIOCMBIS/TIOCMBIC with TIOCM_* bits.
  int (*getModemLines)(CommLink& link, int* bits);
  int (*setModemLine)(CommLink& link, int bit, bool on);
  // tcflow(TCIOFF) / tcflow(TCION): the stop or start character to the other side.
  int (*inputFlow)(CommLink& link, bool stop);
  // Bytes written but not yet on the line (TIOCOUTQ).
  int (*outQueue)(CommLink& link, int* bytes);
  // Closes; a network port first sends what it holds.
  void (*close)(CommLink& link);
};

extern const CommTransportOps kTtyTransport;
extern const CommTransportOps kNetTransport;

// A port name of the network forms.
bool IsNetworkPortName(const char* path);

// Connects to the server named by path (a few seconds at most), takes the lock
// on its host and port, and for RFC 2217 negotiates the options. 0 with link
// filled, else an IE_* code after the one-line error naming host, port and
// reason; errno and *call tell the OS failure (errno 0 when none).
int16_t OpenNetPort(const char* path, CommLink& link, const char** call);

// The line settings on an RFC 2217 server (a raw TCP port has none to set):
// rate, character format and flow control, answered by the server within a
// few seconds. 0 or an IE_* code after the one-line error.
int16_t NetApplyLine(CommLink& link, const DCB& dcb, uint32_t rateBaud);

// Line errors the server has told since the last call, as CE_* bits.
uint16_t NetLineErrors(CommLink& link);
