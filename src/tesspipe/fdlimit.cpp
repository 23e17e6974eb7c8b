#include "detail/fdlimit.hpp"

#include "tess/fmt.hpp"

namespace tesspipe::detail {

std::string openFileLimitNote(std::uint64_t before, std::uint64_t after) {
  if (before == after) return {};
  auto shown = [](std::uint64_t v) {
    return v == kNoFileLimit ? std::string("unlimited") : std::to_string(v);
  };
  return tess::sprintf("tesspipe: open files: soft limit raised from %s to %s", shown(before),
                       shown(after));
}

}  // namespace tesspipe::detail
