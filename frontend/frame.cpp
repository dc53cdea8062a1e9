// Encoding and decoding of host link frames; see frame.h.
#include "frontend/frame.h"

namespace vx {

// The header's length always comes from the payload's size, so the header announces exactly the
// bytes that follow it; only ReplyText caps that size.
std::string EncodeFrame(const Frame& f) {
  hostproto::Header h;
  h.kind = f.kind;
  h.version = f.version;
  h.msg = f.msg;
  h.wParam = f.wParam;
  h.aux = f.aux;
  h.lParam = f.lParam;
  h.length = uint32_t(f.payload.size());
  uint8_t header[hostproto::kHeaderBytes];
  hostproto::EncodeHeader(h, header);
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + f.payload;
}

// Every field but kind and lParam keeps its Frame default: zero, and hostproto::kVersion for the
// version.
Frame Reply(uint32_t result) {
  Frame f;
  f.kind = hostproto::kReply;
  f.lParam = result;
  return f;
}

Frame ReplyText(uint32_t result, const std::string& text) {
  Frame f = Reply(result);
  f.aux = 1;
  // Text past hostproto::kMaxPayload bytes is cut off, while aux 1 still tells the peer that the
  // buffer was written.
  f.payload = text.substr(0, hostproto::kMaxPayload);
  return f;
}

Frame Post(uint16_t msg, uint16_t wParam, uint32_t lParam, uint16_t modifiers) {
  Frame f;
  f.kind = hostproto::kPost;
  f.msg = msg;
  f.wParam = wParam;
  f.lParam = lParam;
  f.aux = modifiers;
  return f;
}

std::optional<Frame> FrameReader::Next() {
  // The header is judged as soon as its own bytes are in, before the payload arrives, so an
  // overlong length breaks the reader without waiting for the payload; once broken, every later
  // call returns nothing and the buffer is left as it is.
  if (broken() || buffer_.size() < hostproto::kHeaderBytes) return std::nullopt;
  const hostproto::Header h = hostproto::DecodeHeader(reinterpret_cast<const uint8_t*>(buffer_.data()));
  switch (hostproto::CheckHeader(h)) {
    case hostproto::HeaderFault::kBadKind:
      error_ = "unknown frame kind " + std::to_string(h.kind);
      return std::nullopt;
    case hostproto::HeaderFault::kBadVersion:
      error_ = "frame version " + std::to_string(h.version) + ", not 1";
      return std::nullopt;
    case hostproto::HeaderFault::kTooLong:
      error_ = "frame payload of " + std::to_string(h.length) + " bytes, more than 4096";
      return std::nullopt;
    case hostproto::HeaderFault::kNone: break;
  }
  // The header is valid but the payload is incomplete, so nothing is consumed; a later Feed and
  // Next decode the same header again.
  if (buffer_.size() < hostproto::kHeaderBytes + h.length) return std::nullopt;
  Frame f;
  f.kind = h.kind;
  f.version = h.version;
  f.msg = h.msg;
  f.wParam = h.wParam;
  f.aux = h.aux;
  f.lParam = h.lParam;
  f.payload = buffer_.substr(hostproto::kHeaderBytes, h.length);
  // Only this frame's bytes are removed, so bytes that already belong to the next frame stay for
  // the following call.
  buffer_.erase(0, hostproto::kHeaderBytes + h.length);
  return f;
}

}  // namespace vx
