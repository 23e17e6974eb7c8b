// A fresh directory under the system's temporary folder, removed with its contents
// when the owner goes out of scope.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace tesstest {

class TempDir {
 public:
  // Portable mkdtemp: the Windows build of the tests runs under Wine.
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  // Below `base` instead, e.g. /dev/shm for a large file that must not wait for a disk.
  explicit TempDir(const std::filesystem::path& base) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "tessivo-test-%08x", static_cast<unsigned>(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(base / name, ec)) {
        path_ = base / name;
        return;
      }
    }
    std::abort();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

}  // namespace tesstest
