#include <sys/resource.h>

#include <limits>
#include <mutex>
#include <string>

#include "detail/fdlimit.hpp"
#include "tess/fmt.hpp"

namespace tesspipe::detail {

namespace {

// Desktop sessions start programs with a soft limit of 1024 and a hard one of several
// thousand: the soft one is a default for select(), which the peer link never uses.
openFileLimit raiseOnce() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return {};
  const rlim_t before = rl.rlim_cur;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit up = rl;
    up.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &up) == 0) rl = up;
  }
  auto plain = [](rlim_t v) {
    return v == RLIM_INFINITY ? kNoFileLimit : static_cast<std::uint64_t>(v);
  };
  openFileLimit out;
  out.note = openFileLimitNote(plain(before), plain(rl.rlim_cur));
  out.limit = rl.rlim_cur == RLIM_INFINITY ||
                      rl.rlim_cur > static_cast<rlim_t>(std::numeric_limits<std::size_t>::max() / 2)
                  ? std::numeric_limits<std::size_t>::max() / 2
                  : static_cast<std::size_t>(rl.rlim_cur);
  return out;
}

}  // namespace

openFileLimit raiseOpenFileLimit() {
  static std::once_flag once;
  static openFileLimit found;
  bool first = false;
  std::call_once(once, [&] {
    found = raiseOnce();
    first = true;
  });
  return {.limit = found.limit, .note = first ? found.note : std::string()};
}

}  // namespace tesspipe::detail
