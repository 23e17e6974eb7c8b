// The application's own background tasks: one thread each, counted so that the end of
// the app (and a test) can wait until none runs. A system out of threads refuses a task
// instead of ending the app; the caller decides what a refused task means.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "tess/thread_start.hpp"

namespace tessivo {

class taskGroup {
 public:
  taskGroup() = default;
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;
  ~taskGroup() { wait(std::chrono::hours(24)); }

  // Any thread. Runs fn on a thread of its own; false when no thread could be had, and
  // then fn never runs.
  [[nodiscard]] bool spawn(std::function<void()> fn) {
    {
      std::lock_guard l(mu_);
      ++running_;
    }
    auto t = tess::startThread("app task", [this, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // what it captured goes before the count drops
      done();
    });
    if (!t) {
      done();
      return false;
    }
    t->detach();
    return true;
  }

  // Waits until no task runs, up to limit. Returns whether none runs.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    return idle_.wait_for(l, limit, [&] { return running_ == 0; });
  }

  std::size_t running() const {
    std::lock_guard l(mu_);
    return running_;
  }

 private:
  void done() {
    std::lock_guard l(mu_);
    if (--running_ == 0) idle_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace tessivo
