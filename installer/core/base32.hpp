// RFC 4648 base32 (A-Z, 2-7) without padding, and the random suffixes built from it.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "tess/error.hpp"

namespace tessinst {

inline std::string base32(std::span<const std::byte> in) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (std::byte b : in) {
    buffer = (buffer << 8) | std::to_integer<unsigned>(b);
    bits += 8;
    while (bits >= 5) {
      out += alphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
  return out;
}

// Fills out from the system's cryptographic random source.
tess::Status randomBytes(std::span<std::byte> out);

// 128 random bits in base32: 26 characters.
inline tess::Result<std::string> randomSuffix() {
  std::array<std::byte, 16> b;
  if (auto s = randomBytes(b); !s) return tess::fail(s.error());
  return base32(b);
}

}  // namespace tessinst
