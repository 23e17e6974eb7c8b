// Image bytes from a peer or the clipboard: keying never crashes, leaks or reads out of
// bounds, and always gives one 64-digit key for the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tesspipe/clipkey.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::string key = tesspipe::CanonicalImageKey(bytes);
  if (key.size() != (size == 0 ? 0u : 64u) || (size > 0 && key != tesspipe::CanonicalImageKey(bytes))) {
    std::fprintf(stderr, "clipimage_fuzz: bad key %s\n", key.c_str());
    std::abort();
  }
  return 0;
}
