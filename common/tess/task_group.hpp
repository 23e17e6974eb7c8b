// Short-lived detached tasks, counted so that their owner can wait until none runs. The
// count lives in a block every task holds, so a task that ends while its owner is being
// destroyed touches nothing freed. A system out of threads refuses a task instead of
// ending the process; the caller decides what a refused task means.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tess/thread_start.hpp"

namespace tess {

class taskGroup {
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t running = 0;
  };

 public:
  // what names the tasks in the "no thread for …" log line. atTaskEnd runs on each task's
  // thread after its work (a library's per-thread clean-up); may be empty.
  explicit taskGroup(std::string what = "a task", std::function<void()> atTaskEnd = {})
      : st_(std::make_shared<state>()), what_(std::move(what)), atTaskEnd_(std::move(atTaskEnd)) {}
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;
  // The owner waits before it ends (wait()): the group does not, since a task that holds
  // its owner must be outlived by the owner, not by the group.
  ~taskGroup() = default;

  // Any thread. Runs fn on a new thread; false (fn never runs) when none could be had.
  [[nodiscard]] bool spawn(std::move_only_function<void()> fn) {
    {
      std::lock_guard lock(st_->mu);
      ++st_->running;
    }
    auto t = tess::startThread(what_, [st = st_, end = atTaskEnd_, fn = std::move(fn)]() mutable {
      current() = st.get();
      // fn and what it captured are gone before the count drops.
      std::exchange(fn, nullptr)();
      if (end) end();
      finish(*st);
    });
    if (t) {
      t->detach();
      return true;
    }
    finish(*st_);
    return false;
  }

  // Blocks until every task has returned. Never from one of the tasks (see inTask).
  void wait() {
    std::unique_lock lock(st_->mu);
    st_->cv.wait(lock, [&] { return st_->running == 0; });
  }

  // The same, up to limit; whether none runs.
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(st_->mu);
    return st_->cv.wait_for(lock, limit, [&] { return st_->running == 0; });
  }

  std::size_t running() const {
    std::lock_guard lock(st_->mu);
    return st_->running;
  }

  // True on the thread of one of this group's tasks.
  bool inTask() const { return current() == st_.get(); }

 private:
  static void finish(state& st) {
    std::lock_guard lock(st.mu);
    if (--st.running == 0) st.cv.notify_all();
  }

  static const state*& current() {
    thread_local const state* group = nullptr;
    return group;
  }

  std::shared_ptr<state> st_;
  std::string what_;
  std::function<void()> atTaskEnd_;
};

}  // namespace tess
