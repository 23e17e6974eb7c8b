// What this process holds, as Linux lists it: threads (/proc/self/task) and open
// descriptors (/proc/self/fd).
#pragma once

#include <cstddef>
#include <filesystem>

namespace tesstest {

inline std::size_t procEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

inline std::size_t threadsOfProcess() { return procEntries("/proc/self/task"); }

}  // namespace tesstest
