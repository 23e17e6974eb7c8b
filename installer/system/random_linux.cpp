#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "system.hpp"
#include "tess/fmt.hpp"

namespace tessinst {

tess::Status systemRandomBytes(std::span<std::byte> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return tess::fail(tess::errorf("random source: %s", std::strerror(errno)));
    out = out.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace tessinst
