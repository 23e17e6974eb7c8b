/*
 * Keys are checked here against hashes built by hand: each image test lays out the expected bytes
 * (a text prefix, the width and height, then RGBA samples) and hashes them with its own SHA-256
 * helper, so the layout itself is pinned. The same pixels are encoded in many ways to show that
 * the key follows the picture and not the file. Input that does not decode has to fall back to a
 * hash of its raw bytes behind another prefix. The last tests drive the echo guard, which
 * remembers such keys, with a clock they advance themselves.
 */
#include "tesspipe/clipkey.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "detail/clip_guard.hpp"
#include "support/png_fixture.hpp"
#include "support/sha256_hex.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tesstest::pngHeader;
using tesstest::sha256Hex;

namespace {

using bytes = std::vector<std::uint8_t>;

void append(bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// A picture with no two neighbouring pixels alike.
std::array<std::uint8_t, 4> colour(std::uint32_t x, std::uint32_t y) {
  // Each sum is cut to its low 8 bits. One step right changes the first byte by 7 and one step
  // down changes it by 1, so reading a neighbour by mistake changes the key.
  return {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ (y * 3)),
          static_cast<std::uint8_t>(y * 5 + 1), 255};
}

// The key of an opaque picture of colour(), sampled every `step` pixels, built the long way.
std::string expectedKey(std::uint32_t w, std::uint32_t h, std::uint32_t step) {
  bytes b;
  append(b, "imgpx:");
  // The full width and height are hashed, not the number of samples taken.
  tesstest::pngPut32(b, w);
  tesstest::pngPut32(b, h);
  for (std::uint32_t y = 0; y < h; y += step) {
    for (std::uint32_t x = 0; x < w; x += step) {
      auto c = colour(x, y);
      b.insert(b.end(), c.begin(), c.end());
    }
  }
  return sha256Hex(b);
}

bytes rgbaPixels(std::uint32_t w, std::uint32_t h) {
  bytes px;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto c = colour(x, y);
      px.insert(px.end(), c.begin(), c.end());
    }
  }
  return px;
}

// Encodes colour() under the given header. Colour type 2 gets three samples a pixel and any other
// type four, so a gray or palette header does not fit here.
bytes writeOpaque(pngHeader h, int level) {
  return tesstest::writePng(
      h,
      [&](std::uint32_t x, std::uint32_t y) {
        auto c = colour(x, y);
        switch (h.colorType) {
          case 2:
            // Writing a byte twice makes the 16-bit sample c * 257, whose high byte is c again:
            // 0x12 becomes 0x1212. Reducing it to 8 bits therefore gives the same pixel as the
            // 8-bit file.
            if (h.bitDepth == 16) return bytes{c[0], c[0], c[1], c[1], c[2], c[2]};
            return bytes{c[0], c[1], c[2]};
          default:
            if (h.bitDepth == 16) return bytes{c[0], c[0], c[1], c[1], c[2], c[2], 255, 255};
            return bytes{c[0], c[1], c[2], c[3]};
        }
      },
      level);
}

}  // namespace

TEST(CanonicalTextKey, NormalisesLineEndsAndSpace) {
  // A fixed value pins the key format. Comparing keys only with each other would still pass if
  // every key changed in the same way.
  const std::string abc = "da12bf97257352097890ba277b23c8418f047c82dd81cf418933d404eaf4dc26";
  const std::string aLfB = tesspipe::CanonicalTextKey("a\nb");
  struct Case {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"plain", "abc", abc},
      {"surrounding spaces", " abc ", abc},
      {"CR LF at the end", "abc\r\n", abc},
      {"Unicode spaces", "\u3000\tabc\u00a0", abc},
      {"CR LF inside", "a\r\nb", aLfB},
      {"white space only", " \r\n\t\u2003", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Text that trims to nothing has the empty key, not the hash of an empty string.
    EXPECT_EQ(tesspipe::CanonicalTextKey(c.text), c.want);
  }
  EXPECT_NE(tesspipe::CanonicalTextKey("a\rb"), aLfB) << "a lone CR is content";
  EXPECT_EQ(aLfB.size(), 64u);
}

TEST(CanonicalImageKey, SamePixelsSameKeyWhateverTheEncoding) {
  const std::string want = expectedKey(100, 100, 1);  // every one of the 10,000 pixels
  auto px = rgbaPixels(100, 100);
  struct Case {
    const char* name;
    bytes png;
  } cases[] = {
      {"RGBA, stored", writeOpaque({.width = 100, .height = 100}, 0)},
      {"RGBA, best compression", writeOpaque({.width = 100, .height = 100}, 9)},
      {"libspng, filtered", tesstest::spngEncodeRgba8(100, 100, px, 9)},
      {"libspng, fast", tesstest::spngEncodeRgba8(100, 100, px, 1)},
      {"RGB", writeOpaque({.width = 100, .height = 100, .colorType = 2}, 6)},
      {"RGBA 16-bit", writeOpaque({.width = 100, .height = 100, .bitDepth = 16}, 6)},
      {"RGB 16-bit", writeOpaque({.width = 100, .height = 100, .bitDepth = 16, .colorType = 2}, 6)},
      {"interlaced", writeOpaque({.width = 100, .height = 100, .interlaced = true}, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.png.empty());
    EXPECT_EQ(tesspipe::CanonicalImageKey(c.png), want);
  }
  // The files themselves must differ, or equal keys would prove nothing about the encoding.
  EXPECT_NE(cases[0].png, cases[1].png);
  EXPECT_NE(cases[1].png, cases[2].png);
}

TEST(CanonicalImageKey, LargeImagesAreSampled) {
  struct Case {
    std::uint32_t w, h, step;
    bool interlaced;
  } cases[] = {
      {1000, 1000, 7, false},  // 143 x 143 samples
      {1000, 1000, 7, true},
      {255, 255, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.interlaced ? " interlaced" : ""));
    auto png = writeOpaque({.width = c.w, .height = c.h, .interlaced = c.interlaced}, 1);
    // With step 7 the samples of a 1000-pixel side are 0, 7, ... 994, which is 142 * 7, hence 143
    // of them. An interlaced file delivers its pixels in another order but must yield the same
    // samples in the same order.
    EXPECT_EQ(tesspipe::CanonicalImageKey(png), expectedKey(c.w, c.h, c.step));
  }
}

TEST(CanonicalImageKey, AlphaIsPremultiplied) {
  // One half-transparent pixel, one fully transparent one.
  auto png = tesstest::writePng({.width = 2, .height = 1}, [](std::uint32_t x, std::uint32_t) {
    return x == 0 ? bytes{200, 100, 50, 128} : bytes{10, 20, 30, 0};
  });
  bytes b;
  append(b, "imgpx:");
  tesstest::pngPut32(b, 2);
  tesstest::pngPut32(b, 1);
  auto pre = [](std::uint32_t c, std::uint32_t a) {
    // Works in 16 bits and keeps the high byte. For 200 at alpha 128: 51400 * 32896 / 65535 =
    // 25800, and 25800 >> 8 = 100. The largest product, 65535 * 65535, still fits in 32 unsigned
    // bits.
    return static_cast<std::uint8_t>((c * 0x101 * (a * 0x101) / 0xFFFF) >> 8);
  };
  // A fully transparent pixel loses its colour, so 10, 20, 30 leaves no trace in the key.
  b.insert(b.end(), {pre(200, 128), pre(100, 128), pre(50, 128), 128, 0, 0, 0, 0});
  EXPECT_EQ(tesspipe::CanonicalImageKey(png), sha256Hex(b));

  // The same colours as a palette with transparency.
  auto paletted = tesstest::writePng(
      {.width = 2, .height = 1, .colorType = 3},
      [](std::uint32_t x, std::uint32_t) { return bytes{static_cast<std::uint8_t>(x)}; }, 6,
      {{"PLTE", {200, 100, 50, 10, 20, 30}}, {"tRNS", {128, 0}}});
  EXPECT_EQ(tesspipe::CanonicalImageKey(paletted), sha256Hex(b));
}

TEST(CanonicalImageKey, KeysRawWhatDoesNotDecode) {
  auto good = writeOpaque({.width = 4, .height = 4}, 6);
  // The closing IEND chunk takes 12 bytes, so the cut also removes 18 bytes before it.
  bytes truncated(good.begin(), good.end() - 30);
  bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
  auto huge = tesstest::pngSignatureAndHeader({.width = 1'000'001, .height = 1});
  // The row is complete, filter byte included, so missing pixel data is not what keeps this
  // picture from being decoded.
  tesstest::pngChunk(huge, "IDAT", tesstest::pngDeflate(bytes(1'000'001 * 4 + 1, 0), 9));
  tesstest::pngChunk(huge, "IEND", {});
  // Valid, but more pixels than are worth decoding for a key: 300000 x 1000 at one bit.
  bytes scanlines;
  for (int y = 0; y < 1000; ++y) scanlines.insert(scanlines.end(), 300000 / 8 + 1, 0);
  auto vast = tesstest::pngFromScanlines(
      {.width = 300000, .height = 1000, .bitDepth = 1, .colorType = 0}, scanlines, 9);
  auto badCrc = good;
  // The signature and header chunk fill bytes 0 to 32 and the next chunk's length bytes 33 to 36,
  // so byte 40 is the last letter of that chunk's type. The CRC covers the type too and no longer
  // matches.
  badCrc[40] ^= 0x01;
  for (const auto* b : {&truncated, &jpeg, &huge, &vast, &badCrc}) {
    bytes raw;
    append(raw, "imgraw:");
    raw.insert(raw.end(), b->begin(), b->end());
    EXPECT_EQ(tesspipe::CanonicalImageKey(*b), sha256Hex(raw));
  }
  EXPECT_EQ(tesspipe::CanonicalImageKey({}), "");
}

TEST(CanonicalFilesKey, SizeHeadAndTail) {
  tesstest::TempDir tmp;
  auto put = [&](const std::string& name, const std::string& content) {
    std::ofstream(tmp / name, std::ios::binary) << content;
    return (tmp / name).string();
  };
  std::string head(32768, 'h'), tail(32768, 't');
  auto a = put("a.bin", head + std::string(1000, 'x') + tail);
  auto b = put("b.bin", head + std::string(1000, 'y') + tail);
  // One byte longer than a.bin with the same first and last 32768 bytes, so only the size can tell
  // the two apart.
  auto c = put("c.bin", head + std::string(1001, 'x') + tail);
  auto small = put("small.txt", "hello");
  auto smallElsewhere = put("other name.txt", "hello");
  fs::create_directory(tmp / "dir");
  auto dir = (tmp / "dir").string();
  auto missing = (tmp / "missing").string();

  using list = std::vector<std::string>;
  auto key = [](const list& l) { return tesspipe::CanonicalFilesKey(l); };
  EXPECT_EQ(key({a}), key({b})) << "the middle does not count";
  EXPECT_NE(key({a}), key({c})) << "the size does";
  EXPECT_EQ(key({small}), key({smallElsewhere})) << "names do not count";
  EXPECT_NE(key({small, a}), key({a, small})) << "the order does";
  // Folders and missing files are skipped without a trace; if nothing else is listed, the key is
  // empty.
  EXPECT_EQ(key({small, dir, missing}), key({small}));
  EXPECT_EQ(key({dir}), "");
  EXPECT_EQ(key({missing}), "");
  EXPECT_EQ(key({}), "");

  bytes want;
  append(want, "files:");
  // The size comes first, as eight bytes with the highest first. The content follows once,
  // although head and tail of so short a file are the same five bytes.
  want.insert(want.end(), {0, 0, 0, 0, 0, 0, 0, 5});
  append(want, "hello");
  EXPECT_EQ(key({small}), sha256Hex(want));
}

class ClipEchoGuard : public testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The guard reads the time through this lambda, so adding to now moves its clock. Members are
  // initialised in order of declaration, so now must stay above guard.
  tesspipe::clipEchoGuard guard{[this] { return now; }};
};

TEST_F(ClipEchoGuard, DuplicateArrivalsWithinTheWindow) {
  EXPECT_TRUE(guard.acceptInboundClip("k"));
  now += 1799ms;
  EXPECT_FALSE(guard.acceptInboundClip("k"));
  now += 201ms;  // 2 s after the first arrival: the refusal did not renew the entry
  EXPECT_TRUE(guard.acceptInboundClip("k"));
  EXPECT_TRUE(guard.acceptInboundClip("other"));
  // An empty key stands for no content and is never a duplicate.
  EXPECT_TRUE(guard.acceptInboundClip(""));
  EXPECT_TRUE(guard.acceptInboundClip(""));
}

TEST_F(ClipEchoGuard, ReceivedContentIsNotPushedBack) {
  ASSERT_TRUE(guard.acceptInboundClip("received"));
  now += 1h;
  EXPECT_FALSE(guard.checkOutboundClip("received", true)) << "the last inbound key never expires";
  EXPECT_TRUE(guard.checkOutboundClip("received", false)) << "the user's own push";
  EXPECT_TRUE(guard.checkOutboundClip("copied", true));
  // This needs the push of "copied" before it, and an arrival more than 15 s old.
  EXPECT_TRUE(guard.checkOutboundClip("received", true)) << "cleared by a different push";
  EXPECT_TRUE(guard.checkOutboundClip("", true));
}

TEST_F(ClipEchoGuard, EarlierArrivalsBlockForFifteenSeconds) {
  ASSERT_TRUE(guard.acceptInboundClip("first"));
  // Now "second" is the last inbound key, so "first" is held back by its age alone: refused at 14
  // s, let through at 16 s.
  ASSERT_TRUE(guard.acceptInboundClip("second"));
  now += 14s;
  EXPECT_FALSE(guard.checkOutboundClip("first", true));
  now += 2s;
  EXPECT_TRUE(guard.checkOutboundClip("first", true));
  // That push cleared "second" as the last inbound key, and forgot its entry.
  EXPECT_TRUE(guard.checkOutboundClip("second", true));
}
