// The clock a session and its streams read and wait on. Production uses the steady clock;
// tests hand in one they move forward themselves, so that a limit of seconds is checked
// without waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "detail/conn.hpp"

namespace tesspipe::detail {

class sessionClock {
 public:
  virtual ~sessionClock() = default;

  virtual Deadline now() const = 0;
  // Waits on cv, whose mutex lk holds, until pred holds, `until` has passed on this
  // clock or ctx is stopped; the result is pred's last answer.
  virtual bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                         std::stop_token ctx, Deadline until,
                         const std::function<bool()>& pred) const = 0;

  Deadline in(std::chrono::nanoseconds d) const { return now() + d; }
  // Nanoseconds since this clock's epoch, for the times kept in atomics.
  std::int64_t nanos() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  }
};

// The steady clock; shared, never destroyed before its users.
std::shared_ptr<const sessionClock> steadyClock();

}  // namespace tesspipe::detail
