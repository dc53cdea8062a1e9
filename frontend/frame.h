// Frames of the host link: a 16-byte little-endian header (kind, version,
// msg, wParam, aux, lParam, length) and up to 4096 payload bytes. The
// program sends SEND, BOX, BEEP and PRINT frames; the host answers a SEND or
// BOX with one REPLY and may POST messages to the program at any time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vx {

enum FrameKind : uint8_t {
  FRAME_SEND = 1,
  FRAME_REPLY = 2,
  FRAME_POST = 3,
  FRAME_BOX = 4,
  FRAME_BEEP = 5,
  FRAME_PRINT = 6,
};

constexpr uint8_t FRAME_VERSION = 1;
constexpr size_t FRAME_HEADER_SIZE = 16;
constexpr uint32_t FRAME_MAX_PAYLOAD = 4096;

// Modifier bits in a POST's aux.
constexpr uint16_t MOD_SHIFT = 0x01, MOD_CTRL = 0x02, MOD_ALT = 0x04;

struct Frame {
  uint8_t kind = 0;
  uint8_t version = FRAME_VERSION;
  uint16_t msg = 0;
  uint16_t wParam = 0;
  uint16_t aux = 0;
  uint32_t lParam = 0;
  std::string payload;
};

std::string EncodeFrame(const Frame& f);

Frame Reply(uint32_t result);
Frame ReplyText(uint32_t result, const std::string& text);  // aux bit 0: the buffer was written
Frame Post(uint16_t msg, uint16_t wParam, uint32_t lParam, uint16_t modifiers);

// Splits a byte stream into frames. A frame that breaks the rules (unknown
// kind or version, a payload over 4096 bytes) makes the reader broken for
// good; error() says why.
class FrameReader {
 public:
  void Feed(const char* data, size_t n) { buffer_.append(data, n); }
  std::optional<Frame> Next();
  bool broken() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::string error_;
};

}  // namespace vx
