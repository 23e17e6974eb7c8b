// A session clock that moves only when the test says so. Waits on it look at the time
// every millisecond of real time, so a wait ends soon after the test steps past its
// deadline, never before.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "detail/clock.hpp"

namespace tesstest {

class FakeClock final : public tesspipe::detail::sessionClock {
 public:
  static std::shared_ptr<FakeClock> Make() { return std::make_shared<FakeClock>(); }

  tesspipe::Deadline now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    now_ += d;
  }

  bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                 std::stop_token ctx, tesspipe::Deadline until,
                 const std::function<bool()>& pred) const override {
    while (!pred()) {
      if (ctx.stop_requested() || now() >= until) return pred();
      cv.wait_for(lk, ctx, std::chrono::milliseconds(1), pred);
    }
    return true;
  }

 private:
  mutable std::mutex mu_;
  tesspipe::Deadline now_ = std::chrono::steady_clock::now();
};

}  // namespace tesstest
