// A session clock that moves only when the test says so. Waits on it look at the time
// every millisecond of real time, so a wait ends soon after the test steps past its
// deadline, never before.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "detail/clock.hpp"
#include "detail/wire.hpp"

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

// The frames `peer` reads before one of type `until`, which it reads too.
inline tesspipe::Result<std::vector<tesspipe::Frame>> readUntil(tesspipe::Conn& peer,
                                                                tesspipe::FrameType until) {
  peer.SetReadDeadline(tesspipe::deadlineIn(std::chrono::seconds(5)));
  std::vector<tesspipe::Frame> before;
  for (;;) {
    auto f = tesspipe::readFrame(peer);
    if (!f) return tesspipe::fail(f.error());
    if (f->Type == until) return before;
    before.push_back(std::move(*f));
  }
}

// Reads `peer` until the session has dispatched every frame the test wrote before: it
// answers a ping after them. Returns the frames read on the way.
inline tesspipe::Result<std::vector<tesspipe::Frame>> settle(tesspipe::Conn& peer) {
  peer.SetWriteDeadline(tesspipe::deadlineIn(std::chrono::seconds(5)));
  if (auto w = tesspipe::writeFrame(peer, tesspipe::FramePing, 0, 0, std::vector<std::uint8_t>(8));
      !w)
    return tesspipe::fail(w.error());
  return readUntil(peer, tesspipe::FramePong);
}

// Steps the clock of a session whose peer the test plays on `peer`, then reads up to the
// ping of that tick. The write loop queues the ping once the tick's silence check passed
// and ends idle streams right after it, so when this returns the tick is done; what it
// ended comes before the next tick's ping. Returns the frames read before the ping, or
// the read's error (the session closed).
inline tesspipe::Result<std::vector<tesspipe::Frame>> tick(FakeClock& clock, tesspipe::Conn& peer,
                                                           std::chrono::nanoseconds d) {
  clock.advance(d);
  return readUntil(peer, tesspipe::FramePing);
}

}  // namespace tesstest
