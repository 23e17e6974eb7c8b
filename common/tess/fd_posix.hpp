// The owner of a POSIX file descriptor (tess/handle.hpp).
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

#include "tess/handle.hpp"

namespace tess {

struct fdTraits {
  using type = int;
  static constexpr int empty() noexcept { return -1; }
  static constexpr bool valid(int fd) noexcept { return fd >= 0; }
  // 0, or -1 with errno set.
  static int close(int fd) noexcept { return ::close(fd); }
};

using uniqueFd = uniqueHandle<fdTraits>;

// A temporary file's name, unlinked when the owner ends unless a rename took it.
class tempFile {
 public:
  explicit tempFile(std::string path) : path_(std::move(path)) {}
  ~tempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  tempFile(const tempFile&) = delete;
  tempFile& operator=(const tempFile&) = delete;
  const std::string& path() const { return path_; }
  void committed() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace tess
