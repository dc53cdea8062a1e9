// SHA-256 (FIPS 180-4) of the bytes a transfer moved, fed piece by piece,
// for the transfer log. Small and self-contained: no crypto library is
// linked for one digest of a few kilobytes per transfer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace serve {

class Sha256 {
 public:
  Sha256();
  void Feed(const void* data, size_t n);
  // The digest in 64 lower-case hex digits; the object is spent after it.
  std::string HexDigest();

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t bits_ = 0;
};

// Of a whole file; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);
std::string Sha256Of(const std::string& bytes);

}  // namespace serve
