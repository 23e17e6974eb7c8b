// The process's limit of open files, which bounds what streams being received may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tesspipe::detail {

struct openFileLimit {
  std::size_t limit = 0;  // the soft limit in force; 0 when the system does not say
  std::string note;       // for the log, to the first caller only: a raise, else empty
};

// The log line for a soft limit that went from `before` to `after` (kNoFileLimit for
// none): a raise is worth a line, a limit left as it was is not.
inline constexpr std::uint64_t kNoFileLimit = ~std::uint64_t{0};
std::string openFileLimitNote(std::uint64_t before, std::uint64_t after);

// Raises the soft limit of open files to the hard one, once per process.
openFileLimit raiseOpenFileLimit();

}  // namespace tesspipe::detail
