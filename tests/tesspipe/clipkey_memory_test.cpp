// ctest-labels: nosan
// Peak memory of image keys, read from the kernel's high-water mark of resident memory
// (sanitizers would blur it, so these run in the plain build only).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/png_fixture.hpp"
#include "support/sha256_hex.hpp"
#include "tesspipe/clipkey.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Peak resident memory added while `f` runs, in KiB, or -1 where it cannot be measured.
template <class F>
long peakGrowthKb(F&& f) {
  // Writing 5 to clear_refs resets the high-water mark to the current resident size.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  long base = statusKb("VmRSS");
  if (base < 0 || statusKb("VmHWM") > base + 1024) return -1;
  f();
  return statusKb("VmHWM") - base;
}

// zlib data of `block` repeated `times` times, made without holding it whole.
bytes deflateRepeated(const bytes& block, std::uint32_t times) {
  bytes z(1 << 16), out;
  z_stream s{};
  deflateInit(&s, 9);
  for (std::uint32_t r = 0; r <= times; ++r) {
    s.next_in = const_cast<std::uint8_t*>(block.data());
    s.avail_in = r < times ? static_cast<uInt>(block.size()) : 0;
    int flush = r < times ? Z_NO_FLUSH : Z_FINISH;
    do {
      s.next_out = z.data();
      s.avail_out = static_cast<uInt>(z.size());
      deflate(&s, flush);
      out.insert(out.end(), z.data(), z.data() + (z.size() - s.avail_out));
    } while (s.avail_out == 0);
  }
  deflateEnd(&s);
  return out;
}

// A PNG header for w x h RGBA followed by `rows` rows of zeros and no more: a few KB that
// claim an enormous picture.
bytes claimingPng(std::uint32_t w, std::uint32_t h, std::uint32_t rows) {
  auto png = tesstest::pngSignatureAndHeader({.width = w, .height = h});
  tesstest::pngChunk(png, "IDAT", deflateRepeated(bytes(static_cast<size_t>(w) * 4 + 1, 0), rows));
  tesstest::pngChunk(png, "IEND", {});
  return png;
}

}  // namespace

TEST(CanonicalImageKeyMemory, TinyPngClaimingHugeArea) {
  auto png = claimingPng(60000, 60000, 85);
  ASSERT_LT(png.size(), 24u * 1024);
  ASSERT_GT(png.size(), 16u * 1024);
  std::string key;
  long kb = peakGrowthKb([&] { key = tesspipe::CanonicalImageKey(png); });
  if (kb < 0) GTEST_SKIP() << "peak resident memory cannot be reset here";
  EXPECT_LT(kb, 16 * 1024);
  EXPECT_EQ(key.size(), 64u);
  std::printf("peak growth keying a %zu-byte PNG claiming 60000 x 60000: %ld KiB\n", png.size(),
              kb);
  RecordProperty("peak_kib", static_cast<int>(kb));
}

TEST(CanonicalImageKeyMemory, LargeValidImageKeepsOnlySampledRows) {
  // 8000 x 8000 gray, 64 MB of pixels (256 MB as RGBA) in a PNG of a few hundred KB.
  const std::uint32_t side = 8000;
  auto gray = [](std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>(((x / 64 + y / 64) & 1) ? 200 : (x + y) & 0xFF);
  };
  bytes raw;
  raw.reserve(static_cast<size_t>(side + 1) * side);
  for (std::uint32_t y = 0; y < side; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < side; ++x) raw.push_back(gray(x, y));
  }
  auto png = tesstest::pngFromScanlines({.width = side, .height = side, .colorType = 0}, raw, 1);
  bytes().swap(raw);
  std::string key;
  long kb = peakGrowthKb([&] { key = tesspipe::CanonicalImageKey(png); });
  if (kb < 0) GTEST_SKIP() << "peak resident memory cannot be reset here";
  EXPECT_LT(kb, 16 * 1024);
  std::printf("peak growth keying an 8000 x 8000 PNG of %zu bytes: %ld KiB\n", png.size(), kb);

  // Every 62nd pixel of every 62nd row, as opaque gray RGBA.
  bytes want;
  for (char c : std::string_view("imgpx:")) want.push_back(static_cast<std::uint8_t>(c));
  tesstest::pngPut32(want, side);
  tesstest::pngPut32(want, side);
  for (std::uint32_t y = 0; y < side; y += 62) {
    for (std::uint32_t x = 0; x < side; x += 62)
      want.insert(want.end(), {gray(x, y), gray(x, y), gray(x, y), 255});
  }
  EXPECT_EQ(key, tesstest::sha256Hex(want));
}

TEST(CanonicalImageKeyMemory, CompressedTextBomb) {
  // A 1 x 1 picture whose compressed comment inflates to 256 MiB.
  bytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  auto z = deflateRepeated(bytes(1 << 20, 'a'), 256);
  ztxt.insert(ztxt.end(), z.begin(), z.end());
  bytes scanline = {0, 1, 2, 3, 255};
  auto png = tesstest::pngFromScanlines({}, scanline, 6, {{"zTXt", ztxt}});
  std::string key;
  long kb = peakGrowthKb([&] { key = tesspipe::CanonicalImageKey(png); });
  if (kb < 0) GTEST_SKIP() << "peak resident memory cannot be reset here";
  EXPECT_LT(kb, 32 * 1024);
  EXPECT_EQ(key.size(), 64u);
}
