// SHA-256 of test data as 64 lowercase hex digits, computed independently of the code
// under test.
#pragma once

#include <openssl/sha.h>

#include <cstdint>
#include <span>
#include <string>

#include "tess/hex.hpp"

namespace tesstest {

// Bytes as lowercase hex digits (the shared encoder has a table test of its own).
inline std::string hexOf(std::span<const std::uint8_t> b) { return tess::hexLower(b); }

inline std::string sha256Hex(std::span<const std::uint8_t> b) {
  std::uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(b.data(), b.size(), d);
  return hexOf(d);
}

}  // namespace tesstest
