// tessivo-pack: makes the installer. Copies INSTALLER.exe to SETUP.exe and appends a
// zip of every regular file below DIR plus UNINSTALL.exe as "Uninstall.exe", then the
// footer. With --manifest the packed names must meet the payload entry rules of that
// manifest. The finished setup is read back through the installer's own payload reader
// before it is written, and a signed INSTALLER.exe is refused (sign the setup after
// packing). Nothing is written unless every check passes.
//   exit 0: written; 1: a check or I/O failed; 2: usage error
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive.hpp"
#include "config.hpp"
#include "payload.hpp"
#include "tess/fmt.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using namespace tessinst;

namespace {

constexpr const char* kUsage =
    "usage: tessivo-pack --out SETUP.exe --installer INSTALLER.exe --uninstaller UNINSTALL.exe "
    "[--manifest MANIFEST.json] DIR\n";

struct Args {
  std::string out, installer, uninstaller, manifest, dir;
};

bool parse(int argc, char** argv, Args& a) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    std::string* slot = s == "--out"           ? &a.out
                        : s == "--installer"   ? &a.installer
                        : s == "--uninstaller" ? &a.uninstaller
                        : s == "--manifest"    ? &a.manifest
                                               : nullptr;
    if (slot) {
      if (i + 1 == argc || !slot->empty()) return false;
      *slot = argv[++i];
    } else if (s.starts_with("--")) {
      return false;
    } else {
      rest.push_back(s);
    }
  }
  if (rest.size() != 1 || a.out.empty() || a.installer.empty() || a.uninstaller.empty())
    return false;
  a.dir = rest[0];
  return true;
}

Result<std::vector<std::byte>> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return tess::fail(tess::errorf("cannot read %s", utf8(p)));
  std::vector<std::byte> b;
  in.seekg(0, std::ios::end);
  b.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!in) return tess::fail(tess::errorf("cannot read %s", utf8(p)));
  return b;
}

// Relative names of the regular files below dir, "/"-separated, sorted so that the
// same tree always gives the same installer. Links are not followed.
Result<std::vector<std::string>> listFiles(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return tess::fail(tess::errorf("%s is not a directory", utf8(dir)));
  std::vector<std::string> names;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::regular) {
      names.push_back(utf8(fs::relative(it->path(), dir).generic_u8string()));
    }
  }
  if (ec) return tess::fail(tess::errorf("cannot list %s: %s", utf8(dir), ec.message()));
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the finished setup the way the installer will: the footer, the zip, the
// entry rules of the manifest, and every entry to its end with its checksum, compared
// with what was packed.
tess::Status verify(const std::vector<std::byte>& setup, const std::vector<ZipEntry>& packed,
                    const std::optional<Manifest>& manifest) {
  auto zip = payloadReader(std::make_shared<MemorySource>(setup));
  if (!zip) return tess::fail(zip.error());
  if (manifest) {
    if (auto s = checkPayloadEntries(zip->entries(), *manifest); !s) return tess::fail(s.error());
  }
  if (zip->entries().size() != packed.size()) return tess::fail("the entry count differs");
  std::vector<std::byte> buf(64 * 1024);
  for (size_t i = 0; i < packed.size(); ++i) {
    const ZipEntry& e = zip->entries()[i];
    if (e.name != packed[i].name || !e.isRegular())
      return tess::fail(tess::errorf("entry %q is not %q", e.name, packed[i].name));
    auto r = zip->open(e);
    if (!r) return tess::fail(r.error());
    uint64_t size = 0;
    uint32_t crc = 0;
    for (;;) {
      auto n = (*r)->read(buf);
      if (!n) return tess::fail(n.error());
      if (*n == 0) break;
      size += *n;
      crc = crc32Of(std::span(buf).first(*n), crc);
    }
    if (size != packed[i].uncompressedSize || crc != packed[i].crc32)
      return tess::fail(tess::errorf("entry %q differs from its file", e.name));
  }
  return {};
}

tess::Status pack(const Args& a) {
  auto files = listFiles(fs::path(a.dir));
  if (!files) return tess::fail(files.error());
  std::vector<std::string> names = *files;
  names.push_back("Uninstall.exe");

  // The same rules the installer applies before it writes anything.
  std::vector<ZipEntry> entries;
  for (const auto& n : names) entries.push_back(ZipEntry{.name = n});
  std::optional<Manifest> manifest;
  if (!a.manifest.empty()) {
    auto text = readFile(a.manifest);
    if (!text) return tess::fail(text.error());
    auto m =
        DecodeManifest(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!m) return tess::fail(m.error());
    if (auto s = Validate(*m); !s) return s;
    if (auto s = checkPayloadEntries(entries, *m); !s) return tess::fail(s.error());
    manifest = std::move(*m);
  } else {
    for (const auto& n : *files) {
      if (!ValidPath(n) || equalFold(n, "Uninstall.exe"))
        return tess::fail(tess::errorf("unexpected installer payload %q", n));
    }
  }

  auto image = readFile(a.installer);
  if (!image) return tess::fail(image.error());
  auto boundary = peBoundary(*std::make_shared<MemorySource>(*image));
  if (!boundary) return tess::fail(boundary.error());
  // A payload appended behind a certificate table would never be found: the setup
  // looks for its footer in front of the table. Signing comes after packing.
  if (*boundary != image->size())
    return tess::fail(tess::errorf("%s is signed: pack the unsigned installer, then sign the setup",
                                   a.installer));
  std::vector<std::byte> out = std::move(*image);
  uint64_t offset = out.size();
  ZipWriter zip([&](std::span<const std::byte> b) -> tess::Status {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  });
  std::vector<ZipEntry> packed;
  for (const auto& n : names) {
    auto content =
        readFile(n == "Uninstall.exe" ? fs::path(a.uninstaller) : fs::path(a.dir) / fsPath(n));
    if (!content) return tess::fail(content.error());
    if (auto s = zip.add(n, *content); !s) return s;
    packed.push_back(
        ZipEntry{.name = n, .crc32 = crc32Of(*content), .uncompressedSize = content->size()});
  }
  if (auto s = zip.finish(); !s) return s;
  auto footer = makeFooter(offset, zip.written());
  out.insert(out.end(), footer.begin(), footer.end());
  if (auto s = verify(out, packed, manifest); !s)
    return tess::fail(tess::errorf("the packed setup does not read back: %w", s.error()));

  // Written beside the target and renamed, so a failure leaves no half-written setup.
  fs::path target(a.out);
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    f.close();
    if (!f) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return tess::fail(tess::errorf("cannot write %s", a.out));
    }
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return tess::fail(tess::errorf("cannot write %s", a.out));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!parse(argc, argv, a)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (auto s = pack(a); !s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  return 0;
}
