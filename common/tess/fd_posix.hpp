// The owner of a POSIX file descriptor (tess/handle.hpp).
#pragma once

#include <unistd.h>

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

}  // namespace tess
