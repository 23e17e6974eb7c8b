// Image bytes from a peer or the clipboard: keying never crashes, leaks or reads out of
// bounds, and always gives one 64-digit key for the same bytes. Chunk checksums of PNG
// input are repaired first, so that mutations reach the header and pixel decoding
// instead of stopping at the first CRC check.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "tesspipe/clipkey.hpp"

namespace {

void repairChunkCrcs(std::vector<std::uint8_t>& b) {
  static constexpr std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 8 || std::memcmp(b.data(), sig, 8) != 0) return;
  size_t p = 8;
  while (p + 12 <= b.size()) {
    std::uint32_t len = (std::uint32_t{b[p]} << 24) | (std::uint32_t{b[p + 1]} << 16) |
                        (std::uint32_t{b[p + 2]} << 8) | b[p + 3];
    if (len > b.size() - p - 12) break;
    uLong crc = crc32(0, b.data() + p + 4, static_cast<uInt>(len + 4));
    size_t at = p + 8 + len;
    for (int k = 0; k < 4; ++k)
      b[at + static_cast<size_t>(k)] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    p = at + 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  repairChunkCrcs(bytes);
  std::string key = tesspipe::CanonicalImageKey(bytes);
  tessfuzz::check(key.size() == (size == 0 ? 0u : 64u), "key of the wrong length");
  tessfuzz::check(key == tesspipe::CanonicalImageKey(bytes), "two keys for the same bytes");
  return 0;
}
