// The hidden window, its message queue and the calls that reach the host
// window. The program has one window of its own; its handle is a 16-bit value
// that no host in the runtime directory uses. Messages for the host travel over
// the host link (hostlink.h); messages for the own window go to its window
// procedure.
//
// The queue holds, in this order: what the host posted and the Ctrl-C of stop
// signals (a fixed ring, oldest first), then the quit message, then, once the
// link is lost or a comm device has gone, a Ctrl-C that is never used up, so
// that every wait for a key ends and the transfer takes its abort path, while
// the quit message still ends the final message loop. A gone device is first
// named to the host in one line of text.
//
// With nothing waiting, PeekMessage gives up the processor in one ppoll over
// the host link, the stop-signal pipe and the comm devices, which wakes at once
// for anything they bring, and is cut short by the comm layer's next transmit
// slot. A wait the engine announced with WakeBy sleeps until that deadline (to
// the millisecond its tick clock reaches it), at most 2 s, so a quiet line
// costs one wake-up in two seconds. An unannounced look is a poll: the first
// returns at once, and only if they keep coming with nothing happening (a loop
// that watches a clock without announcing it) do they sleep, from 0.5 ms
// growing to 50 ms, under one 55 ms tick.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/linux/comm_wait.h"
#include "platform/linux/hostlink.h"
#include "platform/linux/stop_signals.h"
#include "platform/linux/window_layer.h"
#include "platform/window.h"
#include "posix/clock.h"

namespace {
constexpr int kMaxClasses = 4;
constexpr size_t kClassNameBytes = 64;
// Keys and messages posted while the engine is busy; more than a host sends
// between two looks at the queue.
constexpr int kQueueCapacity = 256;
// The longest announced wait: one wake-up per 2 s while nothing at all is due.
constexpr int64_t kWaitCeilingNs = 2000000000;  // 2 s
constexpr int64_t kNsPerMs = 1000000;
// Unannounced looks in a row with nothing happening: from the second on they
// sleep, from 0.5 ms doubling to 10 ms, and after a second of nothing 50 ms.
constexpr int64_t kIdleWaitMinNs = 500000;        // 0.5 ms
constexpr int64_t kIdleWaitMaxNs = 10000000;      // 10 ms
constexpr int64_t kDeepIdleAfterNs = 1000000000;  // 1 s of nothing
constexpr int64_t kDeepIdleWaitMaxNs = 50000000;  // 50 ms
// Ctrl-C as a keyboard would post it: character 0x03, repeat 1, scan code of C.
constexpr WPARAM kCtrlC = 0x03;
constexpr LPARAM kCtrlCParam = 0x002E0001;
constexpr BYTE kCtrlDown = 0x02;
// Where the own handle search starts: the upper half of the handle space.
constexpr uint16_t kOwnHandleBase = 0x8000;
constexpr int kOwnHandleTries = 256;

struct WindowClass {
  char name[kClassNameBytes];
  WNDPROC procedure;
};
WindowClass classes[kMaxClasses];
int classCount = 0;

HWND ownWnd = 0;
WNDPROC ownProcedure = nullptr;

MSG queue[kQueueCapacity];
int queueHead = 0;
int queueCount = 0;
bool quitPending = false;
WPARAM quitCode = 0;
BYTE handledKeyState = 0;  // modifiers of the message taken last
bool wakeArmed = false;    // the engine announced a deadline for the next wait
DWORD wakeMs = 0;          // that deadline, in GetTickCount ms
bool wakeReached = false;
DWORD wakeReachedMs = 0;        // the last deadline a wait found reached: announced again, it counts as none
int64_t idleWaitNs = 0;         // the next unannounced look's sleep
int64_t idleForNs = 0;          // slept in unannounced looks since anything happened
uint32_t commProgressSeen = 0;  // CommProgress at the last unannounced look
bool deviceGone = false;        // a comm device went away: the transfer ends as on a lost link

MSG MakeMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam, BYTE keyState) {
  MSG msg{};
  msg.hwnd = wnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  msg.keyState = keyState;
  return msg;
}

bool InRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

// The first message that passes the filter; removed when remove says so.
bool FindMessage(MSG* msg, HWND wnd, UINT first, UINT last, UINT remove) {
  const bool take = (remove & PM_REMOVE) != 0;
  for (int i = 0; i < queueCount; ++i) {
    const MSG& entry = queue[(queueHead + i) % kQueueCapacity];
    if ((wnd != 0 && entry.hwnd != wnd) || !InRange(entry.message, first, last)) continue;
    *msg = entry;
    if (take) {
      for (int j = i; j + 1 < queueCount; ++j) {
        queue[(queueHead + j) % kQueueCapacity] = queue[(queueHead + j + 1) % kQueueCapacity];
      }
      --queueCount;
      handledKeyState = msg->keyState;
    }
    return true;
  }
  if (quitPending && InRange(WM_QUIT, first, last)) {
    *msg = MakeMessage(0, WM_QUIT, quitCode, 0, 0);
    if (take) {
      quitPending = false;
      handledKeyState = 0;
    }
    return true;
  }
  if ((hostlink::State() == hostlink::LinkState::kLost || deviceGone) && InRange(WM_CHAR, first, last) &&
      (wnd == 0 || wnd == ownWnd)) {
    *msg = MakeMessage(ownWnd, WM_CHAR, kCtrlC, kCtrlCParam, kCtrlDown);
    if (take) handledKeyState = kCtrlDown;
    return true;
  }
  return false;
}

// How long an announced wait may sleep: until the moment GetTickCount reaches
// the deadline, at most the ceiling; 0 for a deadline already reached.
int64_t AnnouncedWaitNs() {
  const int64_t nowNs = posix::MonotonicNowNs();
  const int64_t nowMs = nowNs / kNsPerMs;
  const int32_t leftMs = static_cast<int32_t>(wakeMs - static_cast<DWORD>(nowMs));
  if (leftMs <= 0) {
    wakeReached = true;
    wakeReachedMs = wakeMs;
    return 0;
  }
  const int64_t untilNs = (nowMs + leftMs) * kNsPerMs - nowNs;
  return untilNs < kWaitCeilingNs ? untilNs : kWaitCeilingNs;
}

// Something happened: the next unannounced look is a poll again.
void NoteBusy() {
  idleWaitNs = 0;
  idleForNs = 0;
}

// One wait for the window layer's queue, with the deadline announced for it,
// if any; the announcement is used up.
void WaitForEvents() {
  if (wakeArmed) {
    wakeArmed = false;
    NoteBusy();
    hostlink::Wait(AnnouncedWaitNs());
    return;
  }
  // Codes went to or came from the line since the last look: the program is
  // busy, not waiting, and only looks.
  if (CommProgress() != commProgressSeen) {
    commProgressSeen = CommProgress();
    NoteBusy();
  }
  const int64_t sleepNs = idleWaitNs;
  if (hostlink::Wait(sleepNs)) {
    NoteBusy();
    return;
  }
  idleForNs += sleepNs;
  const int64_t limitNs = idleForNs >= kDeepIdleAfterNs ? kDeepIdleWaitMaxNs : kIdleWaitMaxNs;
  const int64_t nextNs = sleepNs == 0 ? kIdleWaitMinNs : sleepNs * 2;
  idleWaitNs = nextNs > limitNs ? limitNs : nextNs;
}

// A handle of our own that no host in the runtime directory listens on, so
// that IsWindow never mistakes the host for the hidden window.
HWND PickOwnHandle() {
  uint16_t candidate = static_cast<uint16_t>(kOwnHandleBase | (getpid() & 0x7FFF));
  for (int tries = 0; tries < kOwnHandleTries; ++tries) {
    char path[128];
    struct stat info {};
    if (!hostlink::EndpointPath(candidate, path, sizeof path) || lstat(path, &info) != 0) break;
    candidate = candidate == 0xFFFF ? kOwnHandleBase : static_cast<uint16_t>(candidate + 1);
  }
  return candidate;
}

bool IsHostMessage(UINT message) {
  return message >= hostproto::kFirstMessage && message <= hostproto::kLastMessage;
}

size_t TextLength(const char* text) { return text == nullptr ? 0 : strnlen(text, hostlink::kMaxPayload); }

// One host message over the link: the three print messages as PRINT frames
// with no answer, all others as a SEND that waits for the REPLY.
LRESULT SendToHost(UINT message, WPARAM wParam, LPARAM lParam) {
  hostlink::FrameHeader header{hostlink::kSend, hostlink::kVersion, message, wParam, 0, 0, 0};
  const char* text = nullptr;
  switch (message) {
    case hostproto::kPrintAttr:
    case hostproto::kPrintTape:
    case hostproto::kPrintText:
      header.kind = hostlink::kPrint;
      text = reinterpret_cast<const char*>(lParam);
      break;
    case hostproto::kPutLine: text = reinterpret_cast<const char*>(lParam); break;
    case hostproto::kTransferEnd:
      header.lParam = static_cast<uint32_t>(lParam);  // the count itself
      break;
    default: break;  // lParam is 0 or a buffer the host fills: not sent
  }
  header.length = static_cast<uint32_t>(TextLength(text));
  if (header.kind == hostlink::kPrint) {
    hostlink::SendOneWay(header, text);
    return 0;
  }
  static hostlink::Reply reply;
  if (!hostlink::Request(header, text, &reply)) return 0;

  size_t capacity = 0;  // bytes the buffer holds, NUL included
  if (message == hostproto::kGetLine) capacity = wParam;
  if (message == hostproto::kGetText) capacity = hostlink::kHostTextBytes;
  char* buffer = reinterpret_cast<char*>(lParam);
  if (capacity > 0 && buffer != nullptr && (reply.aux & 0x0001) != 0) {
    const size_t length = reply.length < capacity - 1 ? reply.length : capacity - 1;
    memcpy(buffer, reply.payload, length);
    buffer[length] = '\0';
  }
  return static_cast<LRESULT>(static_cast<int32_t>(reply.result));
}

// Names each device that has gone to the host, once, as a PRINT (no reply is
// waited for, so this never cuts into a SEND that waits for one), and from
// then on keeps the Ctrl-C that ends the transfer in the queue.
void ServeDeviceLoss() {
  char what[320];
  while (CommTakeLoss(what, sizeof what)) {
    deviceGone = true;
    char report[sizeof what + 8];
    snprintf(report, sizeof report, "\n## %s\n", what);
    if (hostlink::State() == hostlink::LinkState::kUp) {
      SendToHost(hostproto::kPrintText, 0, reinterpret_cast<LPARAM>(report));
    }
  }
}

// Everything that arrived outside the host link since the last look.
void ServeOwnEvents() {
  hostlink::ServeStopSignals();
  ServeDeviceLoss();
}
}  // namespace

void QueueHostPost(UINT message, WPARAM wParam, LPARAM lParam, BYTE keyState) {
  if (queueCount == kQueueCapacity) return;
  queue[(queueHead + queueCount) % kQueueCapacity] = MakeMessage(ownWnd, message, wParam, lParam, keyState);
  ++queueCount;
}

void QueueStopChar() {
  if (queueCount == kQueueCapacity) --queueCount;
  QueueHostPost(WM_CHAR, kCtrlC, kCtrlCParam, kCtrlDown);
}

void WindowLayerReset() {
  hostlink::Reset();
  StopSignalsRestore();
  classCount = 0;
  ownWnd = 0;
  ownProcedure = nullptr;
  queueHead = queueCount = 0;
  quitPending = false;
  quitCode = 0;
  handledKeyState = 0;
  wakeArmed = false;
  wakeMs = 0;
  wakeReached = false;
  wakeReachedMs = 0;
  idleWaitNs = 0;
  idleForNs = 0;
  commProgressSeen = 0;
  deviceGone = false;
}

BOOL RegisterClass(const WNDCLASS* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) return FALSE;
  if (strlen(wc->lpszClassName) >= kClassNameBytes) return FALSE;
  for (int i = 0; i < classCount; ++i) {
    if (strcmp(classes[i].name, wc->lpszClassName) == 0) return FALSE;  // already registered
  }
  if (classCount == kMaxClasses) return FALSE;
  strcpy(classes[classCount].name, wc->lpszClassName);
  classes[classCount].procedure = wc->lpfnWndProc;
  ++classCount;
  return TRUE;
}

HWND CreateWindow(const char* className, const char*, DWORD, int16_t, int16_t, int16_t, int16_t, HWND,
                  uint16_t, HINSTANCE, void* param) {
  if (className == nullptr || ownWnd != 0) return 0;
  WNDPROC procedure = nullptr;
  for (int i = 0; i < classCount; ++i) {
    if (strcmp(classes[i].name, className) == 0) procedure = classes[i].procedure;
  }
  if (procedure == nullptr) return 0;
  // From now on the stop signals are the program's Ctrl-C.
  StopSignalsInstall();
  ownWnd = PickOwnHandle();
  ownProcedure = procedure;
  if (procedure(ownWnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    ownWnd = 0;
    ownProcedure = nullptr;
    return 0;
  }
  return ownWnd;
}

BOOL DestroyWindow(HWND wnd) {
  if (wnd == 0 || wnd != ownWnd) return FALSE;
  ownProcedure(wnd, WM_DESTROY, 0, 0);
  ownWnd = 0;
  ownProcedure = nullptr;
  hostlink::Close();
  return TRUE;
}

BOOL IsWindow(HWND wnd) {
  if (wnd == 0) return FALSE;
  if (wnd == ownWnd) return TRUE;
  switch (hostlink::State()) {
    case hostlink::LinkState::kNone: return hostlink::Open(wnd) ? TRUE : FALSE;
    case hostlink::LinkState::kUp: return wnd == hostlink::Handle() ? TRUE : FALSE;
    default: return FALSE;
  }
}

LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (wnd == 0) return 0;
  if (wnd == ownWnd) return ownProcedure(wnd, message, wParam, lParam);
  if (wnd != hostlink::Handle() || !IsHostMessage(message)) return 0;
  return SendToHost(message, wParam, lParam);
}

void WakeBy(DWORD tickMs) {
  // A loop that keeps announcing a deadline that has passed is not acting on
  // it: its looks are polled as unannounced ones, which back off.
  if (wakeReached && tickMs == wakeReachedMs) {
    wakeArmed = false;
    return;
  }
  wakeReached = false;
  wakeArmed = true;
  wakeMs = tickMs;
}

BOOL PeekMessage(MSG* msg, HWND wnd, UINT first, UINT last, UINT remove) {
  ServeOwnEvents();
  if (FindMessage(msg, wnd, first, last, remove)) {
    wakeArmed = false;  // the announcement was for a wait that was not needed
    NoteBusy();
    return TRUE;
  }
  WaitForEvents();
  ServeDeviceLoss();
  return FindMessage(msg, wnd, first, last, remove) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND wnd, UINT first, UINT last) {
  for (;;) {
    ServeOwnEvents();
    if (FindMessage(msg, wnd, first, last, PM_REMOVE)) {
      wakeArmed = false;
      NoteBusy();
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    WaitForEvents();
  }
}

// The host posts WM_CHAR itself, so there is nothing to translate.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == 0 || msg->hwnd != ownWnd) return 0;
  return ownProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int16_t exitCode) {
  quitPending = true;
  quitCode = static_cast<WPARAM>(exitCode);
}

// The window is never shown, so no message needs default handling.
LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

uint16_t BeginPaint(HWND, PAINTSTRUCT* paint) {
  if (paint != nullptr) {
    paint->hdc = 1;
    paint->fErase = FALSE;
  }
  return 1;
}

void EndPaint(HWND, const PAINTSTRUCT*) {}

int16_t GetKeyState(int16_t virtualKey) {
  BYTE bit = 0;
  if (virtualKey == VK_SHIFT) bit = 0x01;
  if (virtualKey == VK_CONTROL) bit = 0x02;
  if (virtualKey == VK_MENU) bit = 0x04;
  return (handledKeyState & bit) != 0 ? static_cast<int16_t>(0xFF80) : 0;
}

int16_t MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  // Payload: caption, NUL, text; the text is cut to what fits.
  static uint8_t payload[hostlink::kMaxPayload];
  const size_t captionLength = caption == nullptr ? 0 : strnlen(caption, hostlink::kMaxPayload - 1);
  const size_t room = hostlink::kMaxPayload - captionLength - 1;
  const size_t textLength = text == nullptr ? 0 : strnlen(text, room);
  if (captionLength > 0) memcpy(payload, caption, captionLength);
  payload[captionLength] = '\0';
  if (textLength > 0) memcpy(payload + captionLength + 1, text, textLength);

  const uint16_t owned = owner != 0 && owner == ownWnd ? 1 : 0;
  const hostlink::FrameHeader header{hostlink::kBox,
                                     hostlink::kVersion,
                                     0,
                                     style,
                                     owned,
                                     0,
                                     static_cast<uint32_t>(captionLength + 1 + textLength)};
  static hostlink::Reply reply;
  if (hostlink::Request(header, payload, &reply)) return static_cast<int16_t>(reply.result);
  // No answer: the button that ends the transfer.
  return (style & 0x000F) == MB_ABORTRETRYIGNORE ? IDABORT : IDOK;
}

void MessageBeep(UINT type) {
  const hostlink::FrameHeader header{hostlink::kBeep, hostlink::kVersion, 0, type, 0, 0, 0};
  hostlink::SendOneWay(header, nullptr);
}

HCURSOR LoadCursor(HINSTANCE, uint16_t) { return 1; }

HGDIOBJ GetStockObject(int16_t object) { return static_cast<HGDIOBJ>(object + 1); }
