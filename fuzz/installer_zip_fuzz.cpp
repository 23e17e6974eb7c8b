// The installer's zip reader over arbitrary bytes: the central directory is parsed and
// every entry read to its end, through a small buffer and a 64 KiB one, so that a
// malformed archive is refused, never over-read, and a readable one reads the same
// whatever the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// The entry's bytes, or nothing when reading fails; stops past the recorded size.
std::optional<std::string> readAll(const tessinst::ZipReader& z, const tessinst::ZipEntry& e,
                                   size_t piece) {
  auto r = z.open(e);
  if (!r) return std::nullopt;
  std::string out;
  std::vector<std::byte> buf(piece);
  for (;;) {
    auto n = (*r)->read(buf);
    if (!n) return std::nullopt;
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
    check(out.size() <= e.uncompressedSize, "an entry reads past its recorded size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = reinterpret_cast<const std::byte*>(data);
  auto src = std::make_shared<tessinst::MemorySource>(std::vector<std::byte>(bytes, bytes + size));
  auto z = tessinst::ZipReader::Open(src, 0, size);
  if (!z) return 0;
  for (const auto& e : z->entries()) {
    if (e.uncompressedSize > (1u << 22)) continue;  // a declared size is not a reason to wait
    auto small = readAll(*z, e, 7);
    auto large = readAll(*z, e, 65536);
    check(small.has_value() == large.has_value(), "the buffer size changes the outcome");
    if (small) check(*small == *large, "the buffer size changes the content");
  }
  return 0;
}
