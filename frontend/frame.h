// vx's side of the host link's frames (protocol/host_link.h): a frame with
// its payload as a string, its encoding, and a reader that splits a byte
// stream into frames.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/host_link.h"

namespace vx {

struct Frame {
  uint8_t kind = 0;
  uint8_t version = hostproto::kVersion;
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
