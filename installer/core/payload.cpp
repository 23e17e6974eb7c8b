#include "payload.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "tess/fmt.hpp"

namespace tessinst {

using tess::errorf;

namespace {

uint32_t le(const std::byte* p, int n) {
  uint32_t v = 0;
  for (int i = n; i-- > 0;) v = v << 8 | std::to_integer<uint32_t>(p[i]);
  return v;
}

int64_t le64s(const std::byte* p) {
  return static_cast<int64_t>(le(p, 4) | static_cast<uint64_t>(le(p + 4, 4)) << 32);
}

}  // namespace

Result<uint64_t> peBoundary(ByteSource& file) {
  auto bad = [](std::string_view why) {
    return tess::fail(errorf("invalid installer executable: %s", why));
  };
  std::byte dos[64];
  if (file.size() < sizeof dos) return bad("too short");
  if (auto s = file.readAt(0, dos); !s) return tess::fail(s.error());
  if (dos[0] != std::byte{'M'} || dos[1] != std::byte{'Z'}) return bad("no MZ header");
  uint64_t pe = le(dos + 0x3C, 4);
  // Signature, COFF header, and the optional header's magic.
  std::byte head[4 + 20 + 2];
  if (pe > file.size() || file.size() - pe < sizeof head) return bad("PE header past the end");
  if (auto s = file.readAt(pe, head); !s) return tess::fail(s.error());
  if (std::memcmp(head, "PE\0\0", 4) != 0) return bad("no PE signature");
  uint32_t optSize = le(head + 4 + 16, 2);
  uint32_t magic = le(head + 24, 2);
  // Where NumberOfRvaAndSizes sits, and the data directories after it.
  uint32_t countAt;
  if (magic == 0x10b) {
    countAt = 92;
  } else if (magic == 0x20b) {
    countAt = 108;
  } else {
    return bad("unknown optional header");
  }
  uint64_t opt = pe + 24;
  if (optSize > file.size() - opt) return bad("optional header past the end");
  std::vector<std::byte> o(optSize);
  if (auto s = file.readAt(opt, o); !s) return tess::fail(s.error());
  uint64_t boundary = 0;
  constexpr uint32_t kSecurity = 4;
  if (optSize >= countAt + 4 && le(o.data() + countAt, 4) > kSecurity &&
      optSize >= countAt + 4 + 8 * (kSecurity + 1)) {
    boundary = le(o.data() + countAt + 4 + 8 * kSecurity, 4);
  }
  return boundary != 0 ? boundary : file.size();
}

std::array<std::byte, kFooterSize> makeFooter(uint64_t offset, uint64_t size) {
  std::array<std::byte, kFooterSize> f{};
  std::memcpy(f.data(), kFooterMagic.data(), kFooterMagic.size());
  for (int i = 0; i < 8; ++i) {
    f[16 + static_cast<size_t>(i)] = static_cast<std::byte>(offset >> (8 * i));
    f[24 + static_cast<size_t>(i)] = static_cast<std::byte>(size >> (8 * i));
  }
  return f;
}

Result<ZipReader> payloadReader(std::shared_ptr<ByteSource> file) {
  auto boundary = peBoundary(*file);
  if (!boundary) return tess::fail(boundary.error());
  uint64_t size = file->size();
  if (*boundary < kFooterSize || *boundary > size)
    return tess::fail("invalid installer payload boundary");
  size_t n = static_cast<size_t>(std::min<uint64_t>(*boundary, 64));
  std::vector<std::byte> window(n);
  if (auto s = file->readAt(*boundary - n, window); !s) return tess::fail(s.error());

  // Only the last occurrence counts, even when an earlier one would leave room.
  size_t at = SIZE_MAX;
  for (size_t i = n >= kFooterMagic.size() ? n - kFooterMagic.size() + 1 : 0; i-- > 0;) {
    if (std::memcmp(&window[i], kFooterMagic.data(), kFooterMagic.size()) == 0) {
      at = i;
      break;
    }
  }
  if (at == SIZE_MAX || n - at < kFooterSize) return tess::fail("installer has no payload footer");
  uint64_t footer = *boundary - n + at;
  int64_t offset = le64s(&window[at + 16]);
  int64_t length = le64s(&window[at + 24]);
  if (offset < 0 || static_cast<uint64_t>(offset) > footer || length < 0 ||
      static_cast<uint64_t>(length) != footer - static_cast<uint64_t>(offset))
    return tess::fail("invalid installer payload size");
  return ZipReader::Open(std::move(file), static_cast<uint64_t>(offset),
                         static_cast<uint64_t>(length));
}

Result<OpenedPayload> OpenPayload(const std::string& path) {
  auto file = OpenFileSource(path);
  if (!file) return tess::fail(file.error());
  auto zip = payloadReader(*file);
  if (!zip) return tess::fail(zip.error());
  return OpenedPayload{std::move(*file), std::move(*zip)};
}

Result<uint64_t> checkPayloadEntries(const std::vector<ZipEntry>& entries, const Manifest& m) {
  std::multiset<std::string, std::less<>> expected(m.Files.begin(), m.Files.end());
  expected.insert("Uninstall.exe");
  uint64_t total = 0;
  for (const auto& e : entries) {
    auto it = expected.find(e.name);
    if (!ValidPath(e.name) || !e.isRegular() || it == expected.end())
      return tess::fail(errorf("unexpected installer payload %q", e.name));
    expected.erase(it);
    // Sizes come from the archive; a sum that wraps would make progress run backwards.
    if (e.uncompressedSize > UINT64_MAX - total)
      return tess::fail("invalid installer payload size");
    total += e.uncompressedSize;
  }
  if (!expected.empty())
    return tess::fail(errorf("installer payload is missing %d files", expected.size()));
  return total;
}

}  // namespace tessinst
