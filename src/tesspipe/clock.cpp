#include "detail/clock.hpp"

namespace tesspipe::detail {

namespace {

class steady final : public sessionClock {
 public:
  Deadline now() const override { return std::chrono::steady_clock::now(); }
  bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                 std::stop_token ctx, Deadline until,
                 const std::function<bool()>& pred) const override {
    return cv.wait_until(lk, std::move(ctx), until, pred);
  }
};

}  // namespace

std::shared_ptr<const sessionClock> steadyClock() {
  // Never destroyed: detached threads may still read it while the process exits.
  static const auto* clock = new std::shared_ptr<const sessionClock>(std::make_shared<steady>());
  return *clock;
}

}  // namespace tesspipe::detail
