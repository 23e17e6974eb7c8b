// The session's two bounded outgoing queues behind one lock, so that the write loop can
// wait for either and always drain control frames first. Control frames are numbered as
// they are queued and the write loop reports each one it wrote, so that a sender can wait
// until its frame is on the connection rather than merely queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "detail/clock.hpp"
#include "detail/conn.hpp"
#include "detail/wire.hpp"
#include "tesspipe/error.hpp"

namespace tesspipe::detail {

class sendQueues {
 public:
  // Deadlines are on `clock`, which must outlive the queues.
  sendQueues(std::size_t ctrlCap, std::size_t dataCap, const sessionClock& clock)
      : clock_(clock), ctrlCap_(ctrlCap), dataCap_(dataCap) {}

  // Queues a control frame without waiting; false when the queue is full or closed.
  bool tryPushCtrl(Frame f) {
    std::lock_guard lk(mu_);
    if (closed_ || ctrl_.size() >= ctrlCap_) return false;
    ctrl_.push_back({std::move(f), ++ctrlQueued_});
    ready_.notify_one();
    return true;
  }

  // Waits for room and queues: the frame's number for awaitWritten, ErrClosed once
  // closed, ErrCanceled when ctx is triggered first. A triggered ctx refuses even when
  // there is room, so that a cancelled sender queues nothing more.
  Result<std::uint64_t> pushCtrl(std::stop_token ctx, Frame f) {
    std::unique_lock lk(mu_);
    room_.wait(lk, ctx, [&] { return closed_ || ctrl_.size() < ctrlCap_; });
    if (closed_) return fail(ErrClosed());
    if (ctx.stop_requested()) return fail(ErrCanceled());
    ctrl_.push_back({std::move(f), ++ctrlQueued_});
    ready_.notify_one();
    return ctrlQueued_;
  }

  // As pushCtrl, for the data queue.
  Status pushData(std::stop_token ctx, Frame f) {
    std::unique_lock lk(mu_);
    room_.wait(lk, ctx, [&] { return closed_ || data_.size() < dataCap_; });
    if (closed_) return fail(ErrClosed());
    if (ctx.stop_requested()) return fail(ErrCanceled());
    return queueData(std::move(f));
  }

  // Queues on the data queue, waiting for room until `until` at the latest (ErrDeadline).
  Status pushDataBy(Deadline until, Frame f) {
    std::unique_lock lk(mu_);
    clock_.waitUntil(room_, lk, {}, until, [&] { return closed_ || data_.size() < dataCap_; });
    if (closed_) return fail(ErrClosed());
    if (data_.size() >= dataCap_) return fail(ErrDeadline());
    return queueData(std::move(f));
  }

  // Takes every frame of the outgoing stream `streamID` that still waits in the data
  // queue, in order; the write loop may be writing one of them at this moment.
  std::vector<Frame> withdrawStream(std::uint32_t streamID) {
    std::vector<Frame> out;
    std::lock_guard lk(mu_);
    for (auto it = data_.begin(); it != data_.end();) {
      if (it->StreamID == streamID) {
        out.push_back(std::move(*it));
        it = data_.erase(it);
      } else {
        ++it;
      }
    }
    if (!out.empty()) room_.notify_all();
    return out;
  }

  // Waits until the write loop wrote control frame `seq`: none. ErrClosed when the queues
  // close first (the frame was not written). When ctx is triggered first the frame is
  // taken back if it still waits; ErrCanceled either way, though a frame that was being
  // written at that moment may still arrive.
  Status awaitWritten(std::stop_token ctx, std::uint64_t seq) {
    std::unique_lock lk(mu_);
    wrote_.wait(lk, ctx, [&] { return closed_ || ctrlWritten_ >= seq; });
    if (ctrlWritten_ >= seq) return {};
    if (closed_) return fail(ErrClosed());
    std::erase_if(ctrl_, [&](const ctrlItem& c) { return c.seq == seq; });
    room_.notify_all();
    return fail(ErrCanceled());
  }

  // Waits until every control frame queued before the call was written, the queues
  // closed, or `until` passed. Frames queued meanwhile are not waited for.
  void drainCtrl(Deadline until) {
    std::unique_lock lk(mu_);
    const std::uint64_t target = ctrl_.empty() ? ctrlPopped_ : ctrl_.back().seq;
    clock_.waitUntil(wrote_, lk, {}, until, [&] { return closed_ || ctrlWritten_ >= target; });
  }

  struct item {
    Frame frame;
    bool control;
    std::uint64_t seq;  // a control frame's number, for written()
  };

  // Waits for the next frame, control frames first, until `until` at most; nothing once
  // closed or when the time is up.
  std::optional<item> pop(Deadline until) {
    std::unique_lock lk(mu_);
    clock_.waitUntil(ready_, lk, {}, until,
                     [&] { return closed_ || !ctrl_.empty() || !data_.empty(); });
    if (closed_ || (ctrl_.empty() && data_.empty())) return std::nullopt;
    std::optional<item> it;
    if (!ctrl_.empty()) {
      ctrlPopped_ = ctrl_.front().seq;
      it.emplace(item{std::move(ctrl_.front().frame), true, ctrlPopped_});
      ctrl_.pop_front();
    } else {
      it.emplace(item{std::move(data_.front()), false, 0});
      data_.pop_front();
    }
    room_.notify_all();
    return it;
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  // The write loop wrote control frame `seq` to the connection.
  void written(std::uint64_t seq) {
    std::lock_guard lk(mu_);
    ctrlWritten_ = seq;
    wrote_.notify_all();
  }

  // Discards what is queued and wakes every waiter.
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    ctrl_.clear();
    data_.clear();
    ready_.notify_all();
    room_.notify_all();
    wrote_.notify_all();
  }

 private:
  struct ctrlItem {
    Frame frame;
    std::uint64_t seq;
  };

  Status queueData(Frame f) {
    data_.push_back(std::move(f));
    ready_.notify_one();
    return {};
  }

  const sessionClock& clock_;
  mutable std::mutex mu_;
  std::condition_variable_any ready_, room_, wrote_;
  std::deque<ctrlItem> ctrl_;
  std::deque<Frame> data_;
  std::size_t ctrlCap_, dataCap_;
  std::uint64_t ctrlQueued_ = 0;   // number of the last control frame queued
  std::uint64_t ctrlPopped_ = 0;   // number of the last control frame taken for writing
  std::uint64_t ctrlWritten_ = 0;  // number of the last control frame written
  bool closed_ = false;
};

}  // namespace tesspipe::detail
