// Encoding and decoding of host link frames; see frame.h.
#include "frontend/frame.h"

namespace vx {

namespace {

void Put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += char(uint8_t(v >> (8 * i)));
}

uint32_t Take(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
  return v;
}

}  // namespace

std::string EncodeFrame(const Frame& f) {
  std::string s;
  Put(s, f.kind, 1);
  Put(s, f.version, 1);
  Put(s, f.msg, 2);
  Put(s, f.wParam, 2);
  Put(s, f.aux, 2);
  Put(s, f.lParam, 4);
  Put(s, uint32_t(f.payload.size()), 4);
  return s + f.payload;
}

Frame Reply(uint32_t result) {
  Frame f;
  f.kind = FRAME_REPLY;
  f.lParam = result;
  return f;
}

Frame ReplyText(uint32_t result, const std::string& text) {
  Frame f = Reply(result);
  f.aux = 1;
  f.payload = text.substr(0, FRAME_MAX_PAYLOAD);
  return f;
}

Frame Post(uint16_t msg, uint16_t wParam, uint32_t lParam, uint16_t modifiers) {
  Frame f;
  f.kind = FRAME_POST;
  f.msg = msg;
  f.wParam = wParam;
  f.lParam = lParam;
  f.aux = modifiers;
  return f;
}

std::optional<Frame> FrameReader::Next() {
  if (broken() || buffer_.size() < FRAME_HEADER_SIZE) return std::nullopt;
  Frame f;
  f.kind = uint8_t(buffer_[0]);
  f.version = uint8_t(buffer_[1]);
  f.msg = uint16_t(Take(buffer_, 2, 2));
  f.wParam = uint16_t(Take(buffer_, 4, 2));
  f.aux = uint16_t(Take(buffer_, 6, 2));
  f.lParam = Take(buffer_, 8, 4);
  uint32_t length = Take(buffer_, 12, 4);
  if (f.kind < FRAME_SEND || f.kind > FRAME_PRINT) {
    error_ = "unknown frame kind " + std::to_string(f.kind);
    return std::nullopt;
  }
  if (f.version != FRAME_VERSION) {
    error_ = "frame version " + std::to_string(f.version) + ", not 1";
    return std::nullopt;
  }
  if (length > FRAME_MAX_PAYLOAD) {
    error_ = "frame payload of " + std::to_string(length) + " bytes, more than 4096";
    return std::nullopt;
  }
  if (buffer_.size() < FRAME_HEADER_SIZE + length) return std::nullopt;
  f.payload = buffer_.substr(FRAME_HEADER_SIZE, length);
  buffer_.erase(0, FRAME_HEADER_SIZE + length);
  return f;
}

}  // namespace vx
