// RFC 4648 base32 (A-Z, 2-7) without padding.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace tessinst {

// The length of 128 bits in base32 without padding: the random suffix of staged names.
inline constexpr size_t kBase32Length128 = 26;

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

}  // namespace tessinst
