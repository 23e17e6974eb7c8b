// The cancellation and the time limit of one send, shared by the UI thread that starts
// and ends it and the task that runs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>

#include "platform/loop.hpp"

namespace tessivo {

// One send's cancellation: by the user, by a newer batch, or by its time limit.
class sendContext {
 public:
  std::stop_token token() const { return src_.get_token(); }
  void cancel() { end(1); }  // any thread
  void expire() { end(2); }  // any thread: the time limit passed
  bool expired() const { return reason_.load() == 2; }
  bool canceled() const { return reason_.load() == 1; }
  platform::TimerId timer = 0;

 private:
  void end(int reason) {
    int none = 0;
    reason_.compare_exchange_strong(none, reason);  // the first reason stays
    src_.request_stop();
  }

  std::stop_source src_;
  std::atomic<int> reason_{0};

 public:
  // Counts progress reports (any thread); a stall watch looks whether it moved.
  std::atomic<std::uint64_t> moved{0};
};

}  // namespace tessivo
