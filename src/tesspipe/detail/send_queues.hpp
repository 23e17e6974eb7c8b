// The session's two bounded outgoing queues behind one lock, so that the write loop can
// wait for either and always drain control frames first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "detail/wire.hpp"
#include "tesspipe/error.hpp"

namespace tesspipe::detail {

class sendQueues {
 public:
  sendQueues(std::size_t ctrlCap, std::size_t dataCap) : ctrlCap_(ctrlCap), dataCap_(dataCap) {}

  // Queues a control frame without waiting; false when the queue is full or closed.
  bool tryPushCtrl(Frame f) {
    std::lock_guard lk(mu_);
    if (closed_ || ctrl_.size() >= ctrlCap_) return false;
    ctrl_.push_back(std::move(f));
    ready_.notify_one();
    return true;
  }

  // Waits for room: ErrClosed once closed, ErrCanceled when ctx is triggered first.
  Status pushCtrl(std::stop_token ctx, Frame f) { return push(ctx, std::move(f), ctrl_, ctrlCap_); }
  Status pushData(std::stop_token ctx, Frame f) { return push(ctx, std::move(f), data_, dataCap_); }

  struct item {
    Frame frame;
    bool control;
  };

  // Waits for the next frame, control frames first, until `until` at most; nothing once
  // closed or when the time is up.
  std::optional<item> pop(std::chrono::steady_clock::time_point until) {
    std::unique_lock lk(mu_);
    ready_.wait_until(lk, until, [&] { return closed_ || !ctrl_.empty() || !data_.empty(); });
    if (closed_ || (ctrl_.empty() && data_.empty())) return std::nullopt;
    bool control = !ctrl_.empty();
    auto& q = control ? ctrl_ : data_;
    item it{std::move(q.front()), control};
    q.pop_front();
    room_.notify_all();
    return it;
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  // Discards what is queued and wakes every waiter.
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    ctrl_.clear();
    data_.clear();
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  Status push(std::stop_token ctx, Frame f, std::deque<Frame>& q, std::size_t cap) {
    std::unique_lock lk(mu_);
    bool ok = room_.wait(lk, ctx, [&] { return closed_ || q.size() < cap; });
    if (closed_) return fail(ErrClosed());
    if (!ok) return fail(ErrCanceled());
    q.push_back(std::move(f));
    ready_.notify_one();
    return {};
  }

  mutable std::mutex mu_;
  std::condition_variable_any ready_, room_;
  std::deque<Frame> ctrl_, data_;
  std::size_t ctrlCap_, dataCap_;
  bool closed_ = false;
};

}  // namespace tesspipe::detail
