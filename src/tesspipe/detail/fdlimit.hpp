// The process's limit of open files, which bounds what streams being received may hold.
#pragma once

#include <cstddef>
#include <string>

namespace tesspipe::detail {

struct openFileLimit {
  std::size_t limit = 0;  // the soft limit in force; 0 when the system does not say
  std::string note;       // for the log: the figure, to the first caller only
};

// Raises the soft limit of open files to the hard one, once per process.
openFileLimit raiseOpenFileLimit();

}  // namespace tesspipe::detail
