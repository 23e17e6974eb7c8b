// The UI thread's loop as the application core sees it: the clock every window is
// measured on, posting work to the UI thread, and one-shot timers. The desktop form
// wraps the toolkit's event loop; tests use FakeLoop, whose clock moves only when told.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tessivo::platform {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using TimerId = std::uint64_t;

class Loop {
 public:
  virtual ~Loop() = default;

  // Any thread. The monotonic time on which every window and time limit is measured.
  virtual SteadyTime now() const = 0;
  // Any thread. The wall-clock time: feed times, file names with the time of day.
  virtual WallTime wallNow() const = 0;
  // Any thread. Runs fn on the UI thread soon; posts from one thread run in order.
  virtual void post(std::function<void()> fn) = 0;
  // UI thread. Runs fn once on the UI thread when delay has passed on now(); never
  // from inside this call, even for a zero delay. Timers stop with the loop.
  virtual TimerId startTimer(std::chrono::nanoseconds delay, std::function<void()> fn) = 0;
  // UI thread. Drops a timer that has not fired; an unknown or fired id is ignored.
  virtual void cancelTimer(TimerId id) = 0;
};

}  // namespace tessivo::platform
