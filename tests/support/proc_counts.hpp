// What this process holds, as Linux lists it: threads (/proc/self/task) and open
// descriptors (/proc/self/fd).
#pragma once

#include <cstddef>
#include <filesystem>
#include <thread>

namespace tesstest {

inline std::size_t procEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// ThreadSanitizer starts a thread of its own at the process's first thread start, so a
// count taken before any thread existed would be one short for the rest of the run:
// the first count starts and joins one thread first.
inline std::size_t threadsOfProcess() {
  static const bool primed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)primed;
  return procEntries("/proc/self/task");
}

}  // namespace tesstest
