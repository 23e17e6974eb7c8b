// Builders for the installer tests: minimal PE images, zips, installers with their
// footer, and a recording platform that fails a chosen call.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive.hpp"
#include "config.hpp"
#include "payload.hpp"
#include "platform.hpp"
#include "tess/fmt.hpp"

namespace insttest {

using Bytes = std::vector<std::byte>;

inline Bytes bytes(std::string_view s) {
  Bytes b(s.size());
  if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
  return b;
}

inline std::string text(const Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<std::byte>(v >> (8 * i));
}
inline void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<std::byte>(v);
  b[at + 1] = static_cast<std::byte>(v >> 8);
}

// A PE image with no sections: DOS header, "PE\0\0", COFF header and an optional
// header (PE32 or PE32+) with 16 data directories, padded to 512 bytes.
inline Bytes minimalPE(bool pe64) {
  Bytes b(512);
  b[0] = std::byte{'M'};
  b[1] = std::byte{'Z'};
  put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  size_t coff = 0x44;
  put16(b, coff, pe64 ? 0x8664 : 0x14c);
  uint16_t optSize = pe64 ? 240 : 224;
  put16(b, coff + 16, optSize);
  size_t opt = coff + 20;
  put16(b, opt, pe64 ? 0x20b : 0x10b);
  put32(b, opt + (pe64 ? 108 : 92), 16);
  return b;
}

// Sets the security directory (index 4) of a minimalPE image.
inline void setSecurity(Bytes& pe, uint32_t offset, uint32_t size) {
  bool pe64 = pe[0x44 + 20] == std::byte{0x0b} && pe[0x44 + 21] == std::byte{0x02};
  size_t dirs = 0x44 + 20 + (pe64 ? 112 : 96);
  put32(pe, dirs + 4 * 8, offset);
  put32(pe, dirs + 4 * 8 + 4, size);
}

struct File {
  std::string name;
  std::string content;
};

inline Bytes zipOf(const std::vector<File>& files, bool deflate = true, bool zip64 = false) {
  Bytes out;
  tessinst::ZipWriter w(
      [&](std::span<const std::byte> b) -> tess::Status {
        out.insert(out.end(), b.begin(), b.end());
        return {};
      },
      zip64);
  for (const auto& f : files) {
    auto b = bytes(f.content);
    if (!w.add(f.name, b, deflate)) std::abort();
  }
  if (!w.finish()) std::abort();
  return out;
}

// image + zip + footer (+ padding).
inline Bytes installerOf(Bytes image, const Bytes& zip, size_t padding = 0) {
  uint64_t offset = image.size();
  image.insert(image.end(), zip.begin(), zip.end());
  auto f = tessinst::makeFooter(offset, zip.size());
  image.insert(image.end(), f.begin(), f.end());
  image.insert(image.end(), padding, std::byte{0});
  return image;
}

inline tessinst::Manifest manifestWith(std::vector<std::string> files,
                                       std::vector<std::string> dirs = {}) {
  tessinst::Manifest m;
  m.ID = "io.tessivo.Test";
  m.Name = "Tessivo";
  m.Version = "0.3.0";
  m.Exe = "Tessivo.exe";
  m.Files = std::move(files);
  m.Dirs = std::move(dirs);
  return m;
}

class FakePlatform;

// Passes every call to a real rooted directory after recording it with the platform,
// which may fail it instead.
class RecordingDir final : public tessinst::RootedDir {
 public:
  RecordingDir(std::unique_ptr<tessinst::RootedDir> inner, FakePlatform& p)
      : inner_(std::move(inner)), p_(p) {}
  tess::Result<bool> exists(std::string_view n) override;
  tess::Status makeDirs(std::string_view n) override;
  tess::Result<std::unique_ptr<tessinst::RootedFile>> createExclusive(std::string_view n) override;
  tess::Status rename(std::string_view from, std::string_view to) override;
  tess::Status removeFile(std::string_view n) override;
  tess::Status removeDir(std::string_view n) override;

 private:
  std::unique_ptr<tessinst::RootedDir> inner_;
  FakePlatform& p_;
};

// The real file system behind a log of calls; the nth call of one operation
// (1-based) fails with "injected <op> failure".
class FakePlatform : public tessinst::SystemFiles {
 public:
  std::vector<std::string> calls;
  std::string failOp;
  int failNth = 0;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> registry;  // "key|name" -> value
  std::string cwd = "C:\\Users\\me\\Downloads";

  tess::Status hit(std::string_view op, std::string_view detail) {
    calls.push_back(std::string(op) + " " + std::string(detail));
    if (op == failOp && ++counts_[std::string(op)] == failNth)
      return tess::fail(tess::errorf("injected %s failure", op));
    return {};
  }

  tess::Status makeDirectories(const std::string& dir) override {
    if (auto s = hit("makeDirectories", dir); !s) return s;
    return SystemFiles::makeDirectories(dir);
  }
  tess::Result<std::unique_ptr<tessinst::RootedDir>> openRooted(const std::string& dir) override {
    if (auto s = hit("openRooted", dir); !s) return tess::fail(s.error());
    auto d = SystemFiles::openRooted(dir);
    if (!d) return d;
    return std::make_unique<RecordingDir>(std::move(*d), *this);
  }
  std::string environment(const std::string& name) override {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  }
  tess::Result<std::string> currentDirectory() override { return cwd; }
  std::string readString(const std::string& key, const std::string& name) override {
    auto it = registry.find(key + "|" + name);
    return it == registry.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, int> counts_;
};

inline tess::Result<bool> RecordingDir::exists(std::string_view n) {
  if (auto s = p_.hit("exists", n); !s) return tess::fail(s.error());
  return inner_->exists(n);
}
inline tess::Status RecordingDir::makeDirs(std::string_view n) {
  if (auto s = p_.hit("makeDirs", n); !s) return s;
  return inner_->makeDirs(n);
}
// A staged file whose writes and close are recorded (and may fail) too.
class RecordingFile final : public tessinst::RootedFile {
 public:
  RecordingFile(std::unique_ptr<tessinst::RootedFile> inner, FakePlatform& p, std::string name)
      : inner_(std::move(inner)), p_(p), name_(std::move(name)) {}
  tess::Status write(std::span<const std::byte> data) override {
    if (auto s = p_.hit("write", name_); !s) return s;
    return inner_->write(data);
  }
  tess::Status close() override {
    auto real = inner_->close();
    if (auto s = p_.hit("close", name_); !s) return s;
    return real;
  }

 private:
  std::unique_ptr<tessinst::RootedFile> inner_;
  FakePlatform& p_;
  std::string name_;
};

inline tess::Result<std::unique_ptr<tessinst::RootedFile>> RecordingDir::createExclusive(
    std::string_view n) {
  if (auto s = p_.hit("create", n); !s) return tess::fail(s.error());
  auto f = inner_->createExclusive(n);
  if (!f) return f;
  return std::make_unique<RecordingFile>(std::move(*f), p_, std::string(n));
}
inline tess::Status RecordingDir::rename(std::string_view from, std::string_view to) {
  if (auto s = p_.hit("rename", std::string(from) + " -> " + std::string(to)); !s) return s;
  return inner_->rename(from, to);
}
inline tess::Status RecordingDir::removeFile(std::string_view n) {
  if (auto s = p_.hit("removeFile", n); !s) return s;
  return inner_->removeFile(n);
}
inline tess::Status RecordingDir::removeDir(std::string_view n) {
  if (auto s = p_.hit("removeDir", n); !s) return s;
  return inner_->removeDir(n);
}

}  // namespace insttest
