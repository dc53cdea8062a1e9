// The page's token: the config keeps only a salted, stretched hash of it
// (PBKDF2-HMAC-SHA256, "pbkdf2-sha256$ROUNDS$SALT$HASH" in hex), made by
// `vx serve --hash-token`; a token given at sign-in is checked against it
// in constant time. Also the random session and CSRF values.
#pragma once
#include <string>

namespace serve {

constexpr int kTokenRounds = 200000;

// The hash of token with a fresh random salt; empty when the system has no randomness.
std::string HashToken(const std::string& token, int rounds = kTokenRounds);
// Whether text has the shape HashToken gives (rounds 1000 to 10 million).
bool TokenHashWellFormed(const std::string& text);
// Whether token hashes to hash; the comparison takes the same time wherever they differ.
bool TokenMatches(const std::string& token, const std::string& hash);
// bytes random bytes as hex (2 x bytes characters); empty when randomness fails.
std::string RandomHex(size_t bytes);
// Compares two texts in time that depends only on their lengths.
bool SameText(const std::string& a, const std::string& b);

}  // namespace serve
