// The fake window layer: the program's own windows and message queue, and the
// host window answered in-process. Everything the program sends to the host is
// recorded in fake::host; message boxes and beeps are recorded and answered too.
// An empty queue is an idle pass of the fake clock (fake_clock.h).
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/fake/fake.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_host.h"
#include "platform/window.h"

namespace fake {
Host host;
std::vector<MSG> dispatched;

namespace {
// The host messages, as the host link numbers them.
constexpr UINT kPrintAttr = 5024, kPrintTape = 5025, kPutLine = 5028, kGetLine = 5031, kPause = 5033,
               kGetText = 5035, kPrint = 5036;
// Own windows are numbered upward from here and not reused until ResetHost.
constexpr HWND kFirstOwnWindow = 0x0E01;

// Keyed by class name; registering the same name again replaces the class.
std::map<std::string, WNDCLASS> classes;
// Ordered by handle, so rbegin is the newest live window.
std::map<HWND, WNDPROC> ownWindows;
HWND nextOwnWindow = kFirstOwnWindow;
std::deque<MSG> queue;
// Set when a message is taken with removal and again on dispatch; GetKeyState reads it.
BYTE heldModifiers = 0;  // of the message being handled
// Counts every HM_PUT_LINE, including those the override or putLineAnswers answer.
size_t putLineCount = 0;

// With no window yet, messages go to the handle CreateWindow will give next; with 0x0E01 and
// 0x0E02 alive, to 0x0E02.
HWND PostTarget() { return ownWindows.empty() ? nextOwnWindow : ownWindows.rbegin()->first; }

// A window of 0 matches any window, and a range of 0 to 0 matches any message; otherwise the range
// is inclusive.
bool Matches(const MSG& msg, HWND wnd, UINT first, UINT last) {
  if (wnd != 0 && msg.hwnd != wnd) {
    return false;
  }
  if (first == 0 && last == 0) {
    return true;
  }
  return msg.message >= first && msg.message <= last;
}

// Takes (or only looks at) the first matching message; false when none waits.
bool Take(MSG* msg, HWND wnd, UINT first, UINT last, bool remove) {
  // Scans from the front, so a filtered take leaves earlier messages that do not match in the
  // queue.
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (Matches(*it, wnd, first, last)) {
      *msg = *it;
      if (remove) {
        // Only removal takes the modifiers; a peek leaves them.
        heldModifiers = it->keyState;
        queue.erase(it);
      }
      return true;
    }
  }
  return false;
}

// Writes at most size-1 bytes and a NUL: "hello" into 4 bytes gives "hel".
void CopyOut(const std::string& text, LPARAM buffer, size_t size) {
  if (buffer == 0 || size == 0) {
    return;
  }
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(reinterpret_cast<char*>(buffer), text.data(), n);
  reinterpret_cast<char*>(buffer)[n] = '\0';
}

// Records the message first, then asks host.answer, then falls back to the default rules below.
LRESULT AnswerHost(UINT message, WPARAM wParam, LPARAM lParam) {
  HostMessage record{message, wParam, 0, {}};
  const char* text = reinterpret_cast<const char*>(lParam);
  switch (message) {
    case kPrintAttr:
    case kPrintTape:
    case kPrint:
    case kPutLine: record.text = text != nullptr ? text : ""; break;
    case kGetLine:
    case kGetText: break;
    // HM_GET_LINE and HM_GET_TEXT keep lParam 0, since it is the program's buffer and not a
    // number.
    default: record.lParam = static_cast<int64_t>(lParam);
  }
  if (message == kPutLine) {
    ++putLineCount;
  }
  host.messages.push_back(record);
  // Lets the default answers record the text the program actually received.
  HostMessage& recorded = host.messages.back();

  if (host.answer) {
    LRESULT result = 0;
    std::string fill;
    if (host.answer(record, &result, &fill)) {
      if (message == kGetText || message == kGetLine) {
        // The HM_GET_TEXT buffer is taken as 256 bytes, the HM_GET_LINE buffer as wParam bytes.
        CopyOut(fill, lParam, message == kGetText ? 256 : wParam);
        host.messages.back().text = fill;
      }
      return result;
    }
  }
  switch (message) {
    case kGetText: {
      auto found = host.texts.find(wParam);
      std::string answer = found != host.texts.end() ? found->second : "#" + std::to_string(wParam);
      if (answer.size() > 255) {
        answer.resize(255);  // the host's obligation: at most 255 characters
      }
      CopyOut(answer, lParam, 256);
      recorded.text = answer;
      return 1;
    }
    case kGetLine: {
      if (host.lines.empty()) {
        return 0;
      }
      std::string line = host.lines.front();
      host.lines.pop_front();
      // Cut to wParam-1 so the recorded text matches the buffer; a wParam of 0 cuts nothing, and
      // CopyOut writes nothing.
      if (wParam > 0 && line.size() > size_t(wParam) - 1) {
        line.resize(wParam - 1);
      }
      CopyOut(line, lParam, wParam);
      recorded.text = line;
      return 1;
    }
    case kPutLine: {
      if (host.putLineAnswers.empty()) {
        // The count includes this message, so the first HM_PUT_LINE answers 1.
        return static_cast<LRESULT>(putLineCount);
      }
      LRESULT answer = host.putLineAnswers.front();
      host.putLineAnswers.pop_front();
      return answer;
    }
    case kPause: {
      if (host.pauseKeys.empty()) {
        return 0x000D;
      }
      uint16_t key = host.pauseKeys.front();
      host.pauseKeys.pop_front();
      return key;
    }
    default: return 0;
  }
}
}  // namespace

std::string Host::Printed() const {
  std::string all;
  for (const auto& m : messages) {
    if (m.message == kPrint) {
      all += m.text;
    }
  }
  return all;
}

std::string Host::Echoed() const {
  std::string all;
  for (const auto& m : messages) {
    // Only attribute 0xF0 counts as echo; other HM_PRINT_ATTR texts are left out.
    if (m.message == kPrintAttr && m.wParam == 0xF0) {
      all += m.text;
    }
  }
  return all;
}

std::vector<UINT> Host::Sequence() const {
  std::vector<UINT> numbers;
  for (const auto& m : messages) {
    numbers.push_back(m.message);
  }
  return numbers;
}

void Post(UINT message, WPARAM wParam, LPARAM lParam, BYTE modifiers) {
  // Stamped with the fake clock's time, and the modifiers travel in keyState.
  queue.push_back(MSG{PostTarget(), message, wParam, lParam, clockMs, modifiers});
}

void PostChar(uint8_t ch, uint8_t scan, BYTE modifiers) {
  // Repeat count 1 in the low word: scan 0x1C gives lParam 0x1C0001.
  Post(WM_CHAR, ch, LPARAM(scan) << 16 | 1, modifiers);
}

void PostKeyDown(int16_t vk, BYTE modifiers, bool system) {
  Post(system ? WM_SYSKEYDOWN : WM_KEYDOWN, WPARAM(vk), 1, modifiers);
}

size_t QueueLength() { return queue.size(); }

void ResetHost() {
  host = Host{};
  dispatched.clear();
  classes.clear();
  ownWindows.clear();
  // Handle numbering starts again at 0x0E01.
  nextOwnWindow = kFirstOwnWindow;
  queue.clear();
  heldModifiers = 0;
  putLineCount = 0;
}
}  // namespace fake

using fake::host;

BOOL RegisterClass(const WNDCLASS* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) {
    return FALSE;
  }
  fake::classes[wc->lpszClassName] = *wc;
  return TRUE;
}

HWND CreateWindow(const char* className, const char*, DWORD, int16_t, int16_t, int16_t, int16_t, HWND,
                  uint16_t, HINSTANCE, void*) {
  // An unknown class returns 0 and uses up no handle.
  auto found = className != nullptr ? fake::classes.find(className) : fake::classes.end();
  if (found == fake::classes.end()) {
    return 0;
  }
  HWND wnd = fake::nextOwnWindow++;
  fake::ownWindows[wnd] = found->second.lpfnWndProc;
  // The window is already in ownWindows, so messages sent during WM_CREATE reach it.
  found->second.lpfnWndProc(wnd, WM_CREATE, 0, 0);
  return wnd;
}

BOOL DestroyWindow(HWND wnd) {
  auto found = fake::ownWindows.find(wnd);
  if (found == fake::ownWindows.end()) {
    return FALSE;
  }
  WNDPROC proc = found->second;
  // WM_DESTROY arrives while the window is still registered; it is removed afterwards.
  proc(wnd, WM_DESTROY, 0, 0);
  fake::ownWindows.erase(wnd);
  return TRUE;
}

BOOL IsWindow(HWND wnd) {
  if (wnd == 0) {
    return FALSE;
  }
  return wnd == host.handle || fake::ownWindows.count(wnd) != 0;
}

// Own windows first, then the host; any other handle gets 0 and nothing is recorded.
LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto own = fake::ownWindows.find(wnd);
  if (own != fake::ownWindows.end()) {
    return own->second(wnd, message, wParam, lParam);
  }
  if (wnd != 0 && wnd == host.handle) {
    return fake::AnswerHost(message, wParam, lParam);
  }
  return 0;
}

BOOL PeekMessage(MSG* msg, HWND wnd, UINT first, UINT last, UINT remove) {
  if (fake::Take(msg, wnd, first, last, (remove & PM_REMOVE) != 0)) {
    fake::wakeArmed = false;  // the announced wait was not needed
    return TRUE;
  }
  // A poll that finds nothing advances the fake clock, so a polling loop makes time pass.
  fake::IdlePass();
  return FALSE;
}

BOOL GetMessage(MSG* msg, HWND wnd, UINT first, UINT last) {
  // Idle passes continue until a message matches, so the fake clock runs while the program waits.
  while (!fake::Take(msg, wnd, first, last, true)) {
    if (fake::ranAway) {
      // The guard has fired and nothing will come: end the caller's message loop.
      *msg = MSG{0, WM_QUIT, 0, 0, fake::clockMs, 0};
      return FALSE;
    }
    fake::IdlePass();
  }
  // WM_QUIT is removed from the queue but returns FALSE, ending the caller's loop.
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

// Does nothing, so character input must be posted as WM_CHAR (PostChar).
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  // Recorded even when no own window takes it, such as WM_QUIT with hwnd 0, which then returns 0.
  fake::dispatched.push_back(*msg);
  auto own = fake::ownWindows.find(msg->hwnd);
  if (own == fake::ownWindows.end()) {
    return 0;
  }
  fake::heldModifiers = msg->keyState;
  return own->second(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int16_t exitCode) {
  // Addressed to hwnd 0, so only a take with window 0 matches it.
  fake::queue.push_back(MSG{0, WM_QUIT, WPARAM(exitCode), 0, fake::clockMs, 0});
}

LRESULT DefWindowProc(HWND wnd, UINT message, WPARAM, LPARAM) {
  // Only WM_CLOSE has an effect: the window is destroyed.
  if (message == WM_CLOSE) {
    DestroyWindow(wnd);
  }
  return 0;
}

uint16_t BeginPaint(HWND, PAINTSTRUCT* paint) {
  if (paint != nullptr) {
    *paint = PAINTSTRUCT{1, FALSE};
  }
  return 1;
}

void EndPaint(HWND, const PAINTSTRUCT*) {}

int16_t GetKeyState(int16_t virtualKey) {
  BYTE bit = 0;
  switch (virtualKey) {
    case VK_SHIFT: bit = 0x01; break;
    case VK_CONTROL: bit = 0x02; break;
    case VK_MENU: bit = 0x04; break;
    default: return 0;
  }
  // -128 sets the high bit, which reads as the key being down; keys other than Shift, Ctrl and Alt
  // read 0.
  return (fake::heldModifiers & bit) != 0 ? int16_t(-128) : int16_t(0);
}

int16_t MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  int16_t answer;
  if (!host.boxAnswers.empty()) {
    answer = host.boxAnswers.front();
    host.boxAnswers.pop_front();
  } else {
    // The default depends on the style's low four bits: IDABORT for MB_ABORTRETRYIGNORE, else
    // IDOK.
    answer = (style & 0x000F) == MB_ABORTRETRYIGNORE ? IDABORT : IDOK;
  }
  host.boxes.push_back(
      fake::Box{owner, text != nullptr ? text : "", caption != nullptr ? caption : "", style, answer});
  return answer;
}

void MessageBeep(UINT type) { host.beeps.push_back(type); }

// Every cursor and stock object is the fixed handle 1.
HCURSOR LoadCursor(HINSTANCE, uint16_t) { return 1; }

HGDIOBJ GetStockObject(int16_t) { return 1; }
