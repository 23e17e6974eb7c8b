// SHA-256 of test data as 64 lowercase hex digits, computed independently of the code
// under test.
#pragma once

#include <openssl/sha.h>

#include <cstdint>
#include <span>
#include <string>

namespace tesstest {

// Bytes as lowercase hex digits.
inline std::string hexOf(std::span<const std::uint8_t> b) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

inline std::string sha256Hex(std::span<const std::uint8_t> b) {
  std::uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(b.data(), b.size(), d);
  return hexOf(d);
}

}  // namespace tesstest
