// The page's token hash and random values; see token.h. OpenSSL's libcrypto
// does the hashing, the randomness and the constant-time comparison.
#include "service/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace serve {

namespace {

// The salt is 16 bytes and the hash 32, the length of a SHA-256 output; Split accepts only stored
// hashes with exactly these sizes.
constexpr size_t kSaltBytes = 16, kHashBytes = 32;
constexpr const char* kScheme = "pbkdf2-sha256";

std::string Hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  // Each byte becomes its high nibble then its low nibble, so 0x3c gives "3c".
  for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

// Accepts only lower-case digits, as Hex writes them; an odd length or an upper-case digit fails,
// and a failure partway can leave out partly filled.
bool FromHex(const std::string& s, std::vector<unsigned char>* out) {
  if (s.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (char c : {s[i], s[i + 1]}) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

struct Parts {
  int rounds = 0;
  std::vector<unsigned char> salt, hash;
};

// Cuts the text at every '$', so a trailing '$' makes an empty fifth field and fails the count of
// four; the rounds field is capped at 8 digits so that std::stoi cannot overflow.
bool Split(const std::string& text, Parts* p) {
  std::vector<std::string> f;
  size_t at = 0;
  for (;;) {
    size_t e = text.find('$', at);
    f.push_back(text.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) break;
    at = e + 1;
  }
  if (f.size() != 4 || f[0] != kScheme || f[1].empty() || f[1].size() > 8 ||
      f[1].find_first_not_of("0123456789") != std::string::npos)
    return false;
  p->rounds = std::stoi(f[1]);
  return p->rounds >= 1000 && p->rounds <= 10000000 && FromHex(f[2], &p->salt) &&
         p->salt.size() == kSaltBytes && FromHex(f[3], &p->hash) && p->hash.size() == kHashBytes;
}

bool Derive(const std::string& token, const std::vector<unsigned char>& salt, int rounds,
            unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(token.data(), int(token.size()), salt.data(), int(salt.size()), rounds,
                           EVP_sha256(), int(kHashBytes), out) == 1;
}

}  // namespace

std::string HashToken(const std::string& token, int rounds) {
  std::vector<unsigned char> salt(kSaltBytes);
  unsigned char hash[kHashBytes];
  // Gives an empty string rather than a hash when either the salt or the derivation fails.
  if (RAND_bytes(salt.data(), int(salt.size())) != 1 || !Derive(token, salt, rounds, hash)) return "";
  return std::string(kScheme) + "$" + std::to_string(rounds) + "$" + Hex(salt.data(), salt.size()) + "$" +
         Hex(hash, kHashBytes);
}

bool TokenHashWellFormed(const std::string& text) {
  Parts p;
  return Split(text, &p);
}

bool TokenMatches(const std::string& token, const std::string& hash) {
  Parts p;
  unsigned char got[kHashBytes];
  // A stored hash that does not parse counts as a mismatch, never as an error.
  if (!Split(hash, &p) || !Derive(token, p.salt, p.rounds, got)) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so the time gives nothing away
  // about how close a guess came.
  return CRYPTO_memcmp(got, p.hash.data(), kHashBytes) == 0;
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (RAND_bytes(b.data(), int(b.size())) != 1) return "";
  return Hex(b.data(), b.size());
}

bool SameText(const std::string& a, const std::string& b) {
  // Only the length check returns early, so only the lengths affect the time.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace serve
