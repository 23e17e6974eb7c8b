#include "archive.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base32.hpp"
#include "fixtures.hpp"

using namespace tessinst;
using namespace insttest;

namespace {

Result<std::string> readAll(const ZipReader& z, const ZipEntry& e, size_t piece = 7) {
  auto r = z.open(e);
  if (!r) return tess::fail(r.error());
  std::string out;
  std::vector<std::byte> buf(piece);
  for (;;) {
    auto n = (*r)->read(buf);
    if (!n) return tess::fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

Result<ZipReader> open(Bytes b) {
  auto src = std::make_shared<MemorySource>(std::move(b));
  return ZipReader::Open(src, 0, src->size());
}

std::string big() {
  std::string s;
  for (int i = 0; i < 200000; ++i) s += static_cast<char>('a' + (i * 7919) % 23);
  return s;
}

TEST(Zip, RoundTripsStoredDeflatedAndZip64) {
  const std::vector<File> files = {{"a.txt", "hello"}, {"empty", ""}, {"dir/big.bin", big()}};
  struct Case {
    const char* name;
    bool deflate, zip64;
  };
  for (const Case c :
       {Case{"stored", false, false}, Case{"deflate", true, false}, Case{"zip64", true, true}}) {
    SCOPED_TRACE(c.name);
    // The archive sits inside a larger file; its offsets count from its own start.
    Bytes file = bytes("prefix bytes");
    Bytes zip = zipOf(files, c.deflate, c.zip64);
    file.insert(file.end(), zip.begin(), zip.end());
    file.push_back(std::byte{0});
    auto src = std::make_shared<MemorySource>(file);
    auto z = ZipReader::Open(src, 12, zip.size());
    ASSERT_TRUE(z) << z.error().message();
    ASSERT_EQ(z->entries().size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(z->entries()[i].name, files[i].name);
      EXPECT_TRUE(z->entries()[i].isRegular());
      EXPECT_EQ(z->entries()[i].uncompressedSize, files[i].content.size());
      auto got = readAll(*z, z->entries()[i], i == 2 ? 65536 : 7);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, files[i].content);
    }
  }
}

// zlib may take the last compressed byte while output is still pending once the
// reader's 64 KiB buffer fills; executables end in zero padding, which makes that
// common. Contents around every 64 KiB boundary up to 1 MiB, ending in zeros or in
// random bytes, round-trip through the writer and the reader.
TEST(Zip, DeflatedEntriesAroundBufferBoundariesReadToTheEnd) {
  std::mt19937 rng(65536);
  std::vector<File> files;
  for (size_t k = 1; k <= 16; ++k) {
    for (long d : {-1L, 0L, 20L}) {
      size_t size = k * 65536 + static_cast<size_t>(d);
      struct Tail {
        const char* name;
        size_t zeros;
      };
      for (Tail t :
           {Tail{"all zeros", size}, Tail{"zero tail", 4096 + 97 * k}, Tail{"random", 0}}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size - t.zeros; ++i) content[i] = static_cast<char>(rng());
        files.push_back({tess::sprintf("%d bytes, %s", size, t.name), content});
      }
    }
  }
  files.push_back({"65556 zeros", std::string(65556, '\0')});
  files.push_back({"65595 zeros", std::string(65595, '\0')});
  auto z = open(zipOf(files));
  ASSERT_TRUE(z) << z.error().message();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    for (size_t piece : {size_t{65536}, size_t{100000}}) {
      auto got = readAll(*z, z->entries()[i], piece);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(*got == files[i].content);
    }
  }
}

TEST(Zip, CorruptedEntryFailsItsChecksumAtTheEnd) {
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflate" : "stored");
    Bytes zip = zipOf({{"a.txt", std::string(1000, 'x') + "tail"}}, deflate);
    // Flip a bit of the data (just after the 30-byte local header and its name) in a
    // way that keeps the deflate stream decodable for the stored case only.
    size_t at = 30 + 5 + (deflate ? 2 : 500);
    zip[at] ^= std::byte{0x01};
    auto z = open(zip);
    ASSERT_TRUE(z) << z.error().message();
    auto got = readAll(*z, z->entries()[0]);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find("\"a.txt\""), std::string::npos) << got.error().message();
  }
}

TEST(Zip, RefusesMalformedArchives) {
  Bytes good = zipOf({{"a.txt", "hello"}, {"b.txt", "world"}}, false);
  const size_t end = good.size() - 22;
  const size_t cd =
      std::to_integer<size_t>(good[end + 16]) | std::to_integer<size_t>(good[end + 17]) << 8;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
  };
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"no end record", [&](Bytes& b) { b[end] = std::byte{0}; }},
      {"trailing garbage after the end record", [](Bytes& b) { b.push_back(std::byte{1}); }},
      {"central directory offset past its place", [&](Bytes& b) { put32(b, end + 16, 1000); }},
      {"central directory size wrong", [&](Bytes& b) { put32(b, end + 12, 10); }},
      {"more entries than fit", [&](Bytes& b) { put16(b, end + 10, 9); }},
      {"multi-disk", [&](Bytes& b) { put16(b, end + 4, 1); }},
      {"local header offset past the data", [&](Bytes& b) { put32(b, cd + 42, 0x7fffffff); }},
      {"encrypted", [&](Bytes& b) { put16(b, cd + 8, 1); }},
      {"unknown method", [&](Bytes& b) { put16(b, cd + 10, 12); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.edit(b);
    auto z = open(b);
    EXPECT_FALSE(z);
    if (!z) {
      EXPECT_TRUE(z.error().message().starts_with("zip: ")) << z.error().message();
    }
  }
  // A local header that is not one is refused when the entry is opened.
  Bytes b = good;
  b[0] = std::byte{0};
  auto z = open(b);
  ASSERT_TRUE(z);
  auto r = z->open(z->entries()[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "zip: bad local header of \"a.txt\"");
}

TEST(Zip, Base32Suffix) {
  EXPECT_EQ(base32(bytes("foobar")), "MZXW6YTBOI");
  FakePlatform p;
  auto s = randomSuffix(p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 26u);
  EXPECT_EQ(s->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_NE(*s, *randomSuffix(p));
}

}  // namespace

namespace {

// Damaged installers are refused or read, never crash or over-read (the sanitizer
// builds run this too): random byte changes and every truncation of a real layout.
TEST(Zip, DamagedInstallersNeverCrash) {
  Bytes good =
      installerOf(minimalPE(true), zipOf({{"a.txt", "hello hello hello"}, {"d/b.bin", big()}}), 3);
  auto tryRead = [](Bytes b) {
    auto z = payloadReader(std::make_shared<MemorySource>(std::move(b)));
    if (!z) return;
    for (const auto& e : z->entries()) (void)readAll(*z, e, 4096);
  };
  std::mt19937 rng(20261222);
  for (int i = 0; i < 1500; ++i) {
    Bytes b = good;
    // Most damage goes to the zip's records near the end, where the parsing is.
    for (int k = 0; k < 1 + i % 4; ++k) {
      size_t at =
          (i % 2) ? rng() % b.size() : b.size() - 1 - rng() % std::min<size_t>(b.size(), 400);
      b[at] = static_cast<std::byte>(rng());
    }
    tryRead(std::move(b));
  }
  for (size_t n = 0; n < good.size(); n += 97)
    tryRead(Bytes(good.begin(), good.begin() + static_cast<long>(n)));
}

}  // namespace
