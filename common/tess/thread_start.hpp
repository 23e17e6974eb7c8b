// The one way the peer link and the CLI start a thread. The system may have no thread
// to give (a process or cgroup limit, or the kernel's), and std::thread reports that by
// throwing: here that becomes an error value, so that every caller refuses its session
// or skips its task instead of ending the process. Failures are logged together, at
// most once per window, so a node out of threads does not flood its log.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "tess/error.hpp"

namespace tess {

struct threadStartHooks {
  // Asked before every start with what is being started; false makes that start fail as
  // if the system had no thread to give. Empty: every start goes ahead.
  std::function<bool(std::string_view what)> admit;
  // Receives the log lines; empty: standard error.
  std::function<void(std::string_view line)> log;
  // Failures within this long of a logged one are only counted, and the count goes out
  // with the next line.
  std::chrono::steady_clock::duration logEvery = std::chrono::seconds(10);
};

namespace detail {

struct threadStartState {
  std::mutex mu;
  threadStartHooks hooks;
  bool logged = false;
  std::chrono::steady_clock::time_point lastLog{};
  std::uint64_t unlogged = 0;  // failures since the last line
};

inline threadStartState& threadStarts() {
  static threadStartState* s = new threadStartState;  // threads may still start at exit
  return *s;
}

inline bool admitThreadStart(std::string_view what) {
  auto& s = threadStarts();
  std::lock_guard lock(s.mu);
  return !s.hooks.admit || s.hooks.admit(what);
}

inline void noteThreadStartFailure(std::string_view what, std::string_view why) {
  auto& s = threadStarts();
  std::function<void(std::string_view)> sink;
  std::string line;
  {
    std::lock_guard lock(s.mu);
    ++s.unlogged;
    const auto now = std::chrono::steady_clock::now();
    if (s.logged && now - s.lastLog < s.hooks.logEvery) return;
    line = "no thread for ";
    line += what;
    line += ": ";
    line += why;
    if (s.unlogged > 1) line += " (" + std::to_string(s.unlogged) + " failed starts)";
    s.logged = true;
    s.lastLog = now;
    s.unlogged = 0;
    sink = s.hooks.log;
  }
  if (sink) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace detail

// Replaces the hooks for as long as it lives (tests only: start and end it while no
// thread of the code under test is starting threads).
class scopedThreadStartHooks {
 public:
  explicit scopedThreadStartHooks(threadStartHooks h) {
    auto& s = detail::threadStarts();
    std::lock_guard lock(s.mu);
    saved_ = std::exchange(s.hooks, std::move(h));
    s.logged = false;
    s.unlogged = 0;
  }
  ~scopedThreadStartHooks() {
    auto& s = detail::threadStarts();
    std::lock_guard lock(s.mu);
    s.hooks = std::move(saved_);
    s.logged = false;
    s.unlogged = 0;
  }
  scopedThreadStartHooks(const scopedThreadStartHooks&) = delete;
  scopedThreadStartHooks& operator=(const scopedThreadStartHooks&) = delete;

 private:
  threadStartHooks saved_;
};

// Starts fn(args...) on a new std::jthread (fn may take the thread's stop token first).
// "no thread for <what>" when the system or the test hook refuses; fn and args are then
// destroyed without running.
template <class F, class... Args>
Result<std::jthread> startThread(std::string_view what, F&& fn, Args&&... args) {
  if (!detail::admitThreadStart(what)) {
    detail::noteThreadStartFailure(what, "refused by the test hook");
    return fail("no thread for " + std::string(what));
  }
  try {
    return std::jthread(std::forward<F>(fn), std::forward<Args>(args)...);
  } catch (const std::system_error& e) {
    detail::noteThreadStartFailure(what, e.what());
    return fail("no thread for " + std::string(what) + ": " + e.what());
  }
}

}  // namespace tess
