// What this process holds, as Linux lists it: threads (/proc/self/task) and open
// descriptors (/proc/self/fd).
#pragma once

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#endif

#include <cstddef>
#include <filesystem>
#include <thread>

namespace tesstest {

#ifndef _WIN32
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
#else
// Windows (Wine): the process's threads in a snapshot of the system's.
inline std::size_t threadsOfProcess() {
  const HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  std::size_t n = 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = ::Thread32First(snap, &t); more; more = ::Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
  }
  ::CloseHandle(snap);
  return n;
}
#endif

}  // namespace tesstest
