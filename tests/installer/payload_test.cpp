/*
 * Checks how the installer finds and vets the payload attached to its own executable. In-memory
 * files are built as a minimal PE image, a zip, a 32-byte footer and optional padding, then
 * damaged or extended before being opened. The reader takes the end of the file, or the start of
 * the certificate table, as its boundary, looks for the footer just before it, and uses the
 * footer's offset and size to open the zip. The last test skips the file format and applies the
 * manifest rules to hand-made entries.
 */
#include "payload.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace tessinst;
using namespace insttest;

namespace {

const std::vector<File> kFiles = {{"Tessivo.exe", "MZ app"}, {"Uninstall.exe", "MZ uninstaller"}};

// Taking the bytes by value lets a caller pass its buffer and keep it, while the copy moves into
// the shared source.
Result<ZipReader> read(Bytes file) {
  return payloadReader(std::make_shared<MemorySource>(std::move(file)));
}

std::vector<std::string> names(const ZipReader& z) {
  std::vector<std::string> out;
  for (const auto& e : z.entries()) out.push_back(e.name);
  return out;
}

// The limit is inclusive: with 32 bytes after the footer it is found, with 33 it counts as
// missing. Both optional header sizes are tried because the certificate table's directory entry
// sits at a different offset in each.
TEST(Payload, FooterIsFoundWithUpTo32BytesOfPadding) {
  struct Case {
    const char* name;
    bool pe64;
    size_t padding;
    const char* err;  // empty: found
  };
  const Case cases[] = {
      {"unsigned, at the end", true, 0, ""},
      {"32-bit optional header", false, 0, ""},
      {"32 bytes of padding", true, 32, ""},
      {"33 bytes of padding", true, 33, "installer has no payload footer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto z = read(installerOf(minimalPE(c.pe64), zipOf(kFiles), c.padding));
    if (*c.err == '\0') {
      ASSERT_TRUE(z) << z.error().message();
      EXPECT_EQ(names(*z), (std::vector<std::string>{"Tessivo.exe", "Uninstall.exe"}));
    } else {
      ASSERT_FALSE(z);
      EXPECT_EQ(z.error().message(), c.err);
    }
  }
}

// The footer is followed by 7 bytes of padding and 200 of certificate, 207 in all. Measured from
// the end of the file that is far beyond the 32 allowed, so the search has to start from the
// table's offset.
TEST(Payload, SignedInstallerFindsTheFooterBeforeTheCertificateTable) {
  for (bool pe64 : {false, true}) {
    SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
    Bytes file = installerOf(minimalPE(pe64), zipOf(kFiles), 7);
    // Taken before the certificate is appended, so it is the offset where the table will begin.
    uint32_t table = static_cast<uint32_t>(file.size());
    // A certificate table that itself holds a magic-like tail must not be searched.
    Bytes cert(200, std::byte{0x5a});
    file.insert(file.end(), cert.begin(), cert.end());
    setSecurity(file, table, static_cast<uint32_t>(cert.size()));
    auto z = read(file);
    ASSERT_TRUE(z) << z.error().message();
    EXPECT_EQ(z->entries().size(), 2u);
  }
}

// The search settles on the last magic and does not fall back to an earlier one when that fails.
TEST(Payload, TheLaterOfTwoMagicsWins) {
  Bytes file = installerOf(minimalPE(true), zipOf(kFiles));
  // A second magic 20 bytes after the real footer starts: fewer than 32 bytes follow
  // it, so the footer counts as missing although the earlier one would fit.
  Bytes tail(20, std::byte{0});
  tail.insert(tail.end(), reinterpret_cast<const std::byte*>(kFooterMagic.data()),
              reinterpret_cast<const std::byte*>(kFooterMagic.data()) + kFooterMagic.size());
  file.insert(file.end(), tail.begin(), tail.end());
  auto z = read(file);
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().message(), "installer has no payload footer");
}

TEST(Payload, BoundaryAndSizeChecks) {
  // Built without padding, so the footer is exactly the last 32 bytes, which the edits below
  // overwrite in place.
  Bytes base = installerOf(minimalPE(true), zipOf(kFiles));
  struct Case {
    const char* name;
    // Damages the row's own copy of the file; the size it sees is that of the intact installer.
    std::function<void(Bytes&)> edit;
    const char* err;
  };
  const Case cases[] = {
      {"boundary below 32", [](Bytes& f) { setSecurity(f, 31, 1); },
       "invalid installer payload boundary"},
      {"boundary past the end",
       [](Bytes& f) { setSecurity(f, static_cast<uint32_t>(f.size() + 1), 1); },
       "invalid installer payload boundary"},
      {"offset past the footer",
       [](Bytes& f) {
         // The offset equals the file size, so it lies beyond the footer even though the payload
         // size is 0.
         auto ft = makeFooter(f.size(), 0);
         std::copy(ft.begin(), ft.end(), f.end() - 32);
       },
       "invalid installer payload size"},
      {"size one short",
       [](Bytes& f) {
         // The zip starts at 512, right after the image, and must reach the footer exactly. In a
         // file of 1000 bytes the right size would be 1000 - 32 - 512 = 456, and 455 is refused
         // for the one byte left over.
         auto ft = makeFooter(512, f.size() - 32 - 512 - 1);
         std::copy(ft.begin(), ft.end(), f.end() - 32);
       },
       "invalid installer payload size"},
      {"negative offset",
       [](Bytes& f) {
         // All 64 bits set: -1 when read as signed, and a huge offset when read as unsigned.
         auto ft = makeFooter(static_cast<uint64_t>(-1), 0);
         std::copy(ft.begin(), ft.end(), f.end() - 32);
       },
       "invalid installer payload size"},
      {"no PE", [](Bytes& f) { f[0] = std::byte{'X'}; },
       "invalid installer executable: no MZ header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row, so one row's damage does not carry over to the next.
    Bytes f = base;
    c.edit(f);
    auto z = read(f);
    ASSERT_FALSE(z);
    EXPECT_EQ(z.error().message(), c.err);
  }
}

// The defaults describe a regular file made on Unix: creator 3 is Unix in the zip format, and the
// file mode, here 0100644, sits in the upper 16 bits of the external attributes. A row changes the
// mode to 0120777 to get a symbolic link.
ZipEntry entry(std::string name, uint64_t size = 1, uint32_t attrs = 0100644u << 16) {
  ZipEntry e;
  e.name = std::move(name);
  e.uncompressedSize = size;
  e.creator = 3;
  e.externalAttrs = attrs;
  return e;
}

// Names must match the manifest exactly, case included, and appear once. Uninstall.exe is required
// without being listed, so an empty payload lacks 3 files for a manifest of 2. An unexpected entry
// is reported ahead of missing ones: the "docs/" row also lacks two files, yet the error names the
// entry.
TEST(Payload, EntryRules) {
  auto m = manifestWith({"Tessivo.exe", "docs/readme.txt"});
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* err;
  };
  const Case cases[] = {
      {"exact",
       {entry("Tessivo.exe", 3), entry("docs/readme.txt", 4), entry("Uninstall.exe", 5)},
       ""},
      {"directory entry",
       {entry("docs/"), entry("Tessivo.exe")},
       "unexpected installer payload \"docs/\""},
      {"directory by attribute", {entry("docs", 0, 0x10)}, "unexpected installer payload \"docs\""},
      {"symbolic link",
       {entry("Tessivo.exe", 1, 0120777u << 16)},
       "unexpected installer payload \"Tessivo.exe\""},
      {"unlisted",
       {entry("Tessivo.exe"), entry("evil.dll")},
       "unexpected installer payload \"evil.dll\""},
      {"uninstaller in another case",
       {entry("uninstall.exe")},
       "unexpected installer payload \"uninstall.exe\""},
      {"listed file in another case",
       {entry("tessivo.exe")},
       "unexpected installer payload \"tessivo.exe\""},
      {"twice",
       {entry("Tessivo.exe"), entry("Tessivo.exe")},
       "unexpected installer payload \"Tessivo.exe\""},
      {"dot-dot", {entry("../Tessivo.exe")}, "unexpected installer payload \"../Tessivo.exe\""},
      {"missing uninstaller",
       {entry("Tessivo.exe"), entry("docs/readme.txt")},
       "installer payload is missing 1 files"},
      {"empty", {}, "installer payload is missing 3 files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto total = checkPayloadEntries(c.entries, m);
    if (*c.err == '\0') {
      ASSERT_TRUE(total) << total.error().message();
      // The accepted row returns the sum of the uncompressed sizes: 3 + 4 + 5 = 12.
      EXPECT_EQ(*total, 12u);
    } else {
      ASSERT_FALSE(total);
      EXPECT_EQ(total.error().message(), c.err);
    }
  }
}

}  // namespace
