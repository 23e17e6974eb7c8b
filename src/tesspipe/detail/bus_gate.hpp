// Bounds on what each connection or dial may hold (a thread, a socket, a TLS state), so
// that a flood of connections or of spoofed beacons cannot exhaust the node or keep a
// real peer out. And the group that owns the bus's short-lived tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tesspipe::detail {

// Admission slots: at most `total` held at once and at most `perHost` by one remote
// address. A device that opens thousands of connections fills its own share only, so a
// peer on another address still finds a free slot.
class slotGate {
  struct state {
    std::mutex mu;
    std::size_t total = 0;
    std::size_t perHost = 0;
    std::size_t used = 0;
    std::map<std::string, std::size_t> byHost;
  };

 public:
  // Releases its slot when destroyed.
  class ticket {
   public:
    ticket(ticket&& o) noexcept = default;
    ticket& operator=(ticket&& o) noexcept {
      if (this != &o) {
        release();
        st_ = std::move(o.st_);
        host_ = std::move(o.host_);
      }
      return *this;
    }
    ticket(const ticket&) = delete;
    ticket& operator=(const ticket&) = delete;
    ~ticket() { release(); }

   private:
    friend class slotGate;
    ticket(std::shared_ptr<state> st, std::string host) : st_(std::move(st)), host_(std::move(host)) {}
    void release() noexcept {
      if (!st_) return;
      std::lock_guard lock(st_->mu);
      --st_->used;
      auto it = st_->byHost.find(host_);
      if (it != st_->byHost.end() && --it->second == 0) st_->byHost.erase(it);
      st_.reset();
    }
    std::shared_ptr<state> st_;
    std::string host_;
  };

  slotGate(std::size_t total, std::size_t perHost) : st_(std::make_shared<state>()) {
    st_->total = total;
    st_->perHost = perHost;
  }

  // A slot for `host`, or none when the gate or the host's share is full.
  std::optional<ticket> tryEnter(const std::string& host) {
    std::lock_guard lock(st_->mu);
    if (st_->used >= st_->total) return std::nullopt;
    auto& n = st_->byHost[host];
    if (n >= st_->perHost) {
      if (n == 0) st_->byHost.erase(host);
      return std::nullopt;
    }
    ++n;
    ++st_->used;
    return ticket(st_, host);
  }

  std::size_t inUse() const {
    std::lock_guard lock(st_->mu);
    return st_->used;
  }

 private:
  std::shared_ptr<state> st_;
};

// Detached tasks that `wait` can outlast: each task keeps the group's counter alive, so
// a task that finishes while its owner is being destroyed touches nothing freed.
class taskGroup {
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t running = 0;
  };

 public:
  taskGroup() : st_(std::make_shared<state>()) {}
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;

  // Runs fn on a new thread. False (fn not run) when the system has no thread to give.
  bool spawn(std::move_only_function<void()> fn) {
    {
      std::lock_guard lock(st_->mu);
      ++st_->running;
    }
    try {
      std::thread([st = st_, fn = std::move(fn)]() mutable {
        current() = st.get();
        // fn and what it captured are gone before the count drops.
        std::exchange(fn, nullptr)();
        std::lock_guard lock(st->mu);
        --st->running;
        st->cv.notify_all();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      std::lock_guard lock(st_->mu);
      --st_->running;
      st_->cv.notify_all();
      return false;
    }
  }

  // Blocks until every task has returned. Must not be called from one of the tasks.
  void wait() {
    std::unique_lock lock(st_->mu);
    st_->cv.wait(lock, [&] { return st_->running == 0; });
  }

  std::size_t running() const {
    std::lock_guard lock(st_->mu);
    return st_->running;
  }

  // True on the thread of one of this group's tasks (which must not wait for the group).
  bool inTask() const { return current() == st_.get(); }

 private:
  static const state*& current() {
    thread_local const state* group = nullptr;
    return group;
  }

  std::shared_ptr<state> st_;
};

}  // namespace tesspipe::detail
