// The host link: the one Unix stream connection from this program to the host
// window named on its command line, and the frames that travel on it.
//
// Frames are a 16-byte little-endian header and at most 4096 payload bytes.
// Outgoing frames go through a buffer that is flushed whenever the socket takes
// more, so a PRINT never waits for the host to draw; a SEND or BOX waits for
// its REPLY. Every wait is one ppoll over the link, the stop-signal pipe and
// the open comm devices, so the line and the host are served together. While
// waiting, POST frames go to the hidden window's queue in arrival order.
//
// Once the host closes the link or breaks the frame rules, the link is lost for
// the rest of the run: it is closed and every later request fails at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"
#include "protocol/host_link.h"

namespace hostlink {

// The frames and numbers of the wire protocol (protocol/host_link.h), as this
// layer uses them.
using hostproto::kBeep;
using hostproto::kBox;
using hostproto::kHeaderBytes;
using hostproto::kHostTextBytes;
using hostproto::kMaxPayload;
using hostproto::kPost;
using hostproto::kPrint;
using hostproto::kReply;
using hostproto::kSend;
using hostproto::kVersion;
using FrameHeader = hostproto::Header;

// The runtime directory as the environment names it: $VARNOLIX_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/varnolix, else /tmp/varnolix-UID (an empty variable counts as
// unset). False when it does not fit in cap bytes.
bool RuntimeDir(char* path, size_t cap);
// RUNDIR/wnd-HHHH.sock for a handle; false when it does not fit.
bool EndpointPath(uint16_t handle, char* path, size_t cap);
// Creates the directory with mode 0700 when it is missing, then accepts it only
// when it is a directory owned by this user that group and others cannot enter.
bool PrepareRuntimeDir(const char* path);

enum class LinkState {
  kNone,    // never connected: Open may be tried
  kUp,      // connected
  kLost,    // the host closed it or broke the rules
  kClosed,  // closed by this side when the hidden window went away
};
LinkState State();
// The host handle of the connection, 0 before the first one.
uint16_t Handle();

// Connects to the host window with this handle and checks the directory and
// the peer's uid. True when the link is up; only one link per run.
bool Open(uint16_t handle);
// Hands over what is still buffered (for at most 5 s, and unless a stop signal
// ends that wait) and closes the link.
void Close();
// Drops the link without flushing and forgets all state; for tests.
void Reset();

struct Reply {
  uint32_t result;  // the REPLY's lParam
  uint16_t aux;
  uint32_t length;
  uint8_t payload[kMaxPayload];
};

// Queues a frame that gets no answer (PRINT, BEEP). Waits only when the
// outgoing buffer is full. False when the frame was not queued: no link, the
// link was lost, or a stop signal ended the wait for room.
// After the first stop signal every wait for the host ends 2 s after that
// signal at the latest, as if a signal had ended it.
bool SendOneWay(const FrameHeader& header, const void* payload);
// Sends a SEND or BOX frame and waits for its REPLY. False, with reply
// untouched, when there is no link, the link is lost, or a stop signal comes
// during the wait (or the 2 s after the first one are over); the late REPLY of
// a wait that a signal ended is taken and dropped when it comes.
bool Request(const FrameHeader& header, const void* payload, Reply* reply);

// Queues the Ctrl-C of a stop signal that came since the last look.
void ServeStopSignals();
// One wait: a ppoll on the link, the stop-signal pipe and the comm devices for
// at most timeoutNs (-1: no limit; 0: just look), cut short by the comm layer's
// next deadline; then the comm devices, stop signals and host frames are
// served. True when anything happened (something was ready, or the comm layer
// has a deadline). The comm layer must give a deadline of "now" while bytes it
// has taken from a device wait for the engine: the engine reads one byte per
// look at the queue, so otherwise a burst would drain one byte per idle wait.
bool Wait(int64_t timeoutNs);

}  // namespace hostlink
