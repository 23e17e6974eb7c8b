// The receive store's tests' helpers: files written, read and listed, one file stored
// through the part writer, and file systems with fewer naming calls than the real one.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "detail/filestore_fs.hpp"
#include "detail/filestore_part.hpp"
#include "tesspipe/filestore.hpp"

namespace tesstest::filestore {

namespace fs = std::filesystem;
using tesspipe::Destination;

inline std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::vector<std::uint8_t> sha256Of(std::string_view s) {
  std::vector<std::uint8_t> d(32);
  SHA256(bytesOf(s).data(), s.size(), d.data());
  return d;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every entry below dir, relative, "/" separated.
inline std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    out.insert(fs::relative(e.path(), dir).generic_string());
  }
  return out;
}

// What the platform answers for a naming call the file system does not have: Windows'
// ERROR_NOT_SUPPORTED; on Linux renameat2's EINVAL for an unknown flag and link's EPERM.
inline std::error_code unsupportedRename() {
#ifdef _WIN32
  return {50, std::system_category()};
#else
  return {EINVAL, std::generic_category()};
#endif
}

inline std::error_code unsupportedLink() {
#ifdef _WIN32
  return {50, std::system_category()};
#else
  return {EPERM, std::generic_category()};
#endif
}

// A file system with fewer ways to name a file than the one the tests run on, as some
// FUSE and network file systems have.
class limitedNames final : public tesspipe::detail::nameOps {
 public:
  limitedNames(bool renameNoReplace, bool hardLinks)
      : renameNoReplace_(renameNoReplace), hardLinks_(hardLinks) {}
  std::error_code renameNoReplace(const tesspipe::detail::dirHandle& d, const std::string& from,
                                  const std::string& to) const override {
    if (!renameNoReplace_) return unsupportedRename();
    return nameOps::renameNoReplace(d, from, to);
  }
  std::error_code hardLink(const tesspipe::detail::dirHandle& d, const std::string& from,
                           const std::string& to) const override {
    if (!hardLinks_) return unsupportedLink();
    return nameOps::hardLink(d, from, to);
  }

 private:
  bool renameNoReplace_, hardLinks_;
};

inline const limitedNames kNative(true, true), kLinksOnly(false, true), kNeither(false, false);

inline const struct {
  const char* name;
  const tesspipe::detail::nameOps& names;
} kFileSystems[] = {
    {"native", kNative}, {"without rename-no-replace", kLinksOnly}, {"without either", kNeither}};

// Plans, writes and commits one file; fails the test on any error.
inline Destination store(const fs::path& dir, std::string_view name, std::string_view content,
                         const tesspipe::detail::nameOps& names = kNative) {
  auto dest = tesspipe::PlanDestination(dir.string(), name);
  EXPECT_TRUE(dest) << dest.error().message();
  if (!dest) return {};
  auto w = tesspipe::openPartWriter(*dest, static_cast<std::int64_t>(content.size()), true, names);
  EXPECT_TRUE(w) << w.error().message();
  if (!w) return {};
  EXPECT_TRUE(w->WriteChunk(bytesOf(content)));
  auto used = w->Commit(sha256Of(content));
  EXPECT_TRUE(used) << used.error().message();
  return used ? *used : Destination{};
}

}  // namespace tesstest::filestore
