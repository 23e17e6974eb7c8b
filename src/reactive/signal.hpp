// Reactive values: a Signal holds a value; reading it with get() inside an effect
// subscribes that effect, and set() re-runs every subscribed effect. Everything here
// belongs to the UI thread: other threads post to it before they touch a signal
// (checked by assertions in debug builds).
#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace reactive {

// Makes the calling thread the UI thread. Until a thread is bound, the first thread
// that touches a signal or an effect is taken as the UI thread.
void bindUiThread();
// True on the UI thread, and on any thread while none is bound.
bool onUiThread();

// The equality rule "equal when the values compare equal", for signals that must not
// notify when set to the value they already hold.
inline constexpr auto byValue = [](const auto& a, const auto& b) { return a == b; };

namespace detail {

class source;
void subscribe(const source& s, class observer& o);

// What a signal notifies: an effect.
class observer {
 public:
  virtual ~observer() = default;
  virtual void schedule() = 0;

 protected:
  friend class source;
  friend void subscribe(const source& s, observer& o);
  // Removes this observer from every source it read during its last run.
  void dropSources();
  std::vector<source*> sources_;
};

// The part of a signal that keeps its subscribers.
class source {
 public:
  source() = default;
  source(const source&) = delete;
  source& operator=(const source&) = delete;
  ~source();

 protected:
  void track() const;  // subscribes the effect running now, if any
  void notify();       // schedules every subscriber and runs them unless batched

 private:
  friend class observer;
  friend void subscribe(const source& s, observer& o);
  mutable std::vector<observer*> observers_;
};

// Asserts the UI thread (binding it on first use).
void checkThread();

}  // namespace detail

// An observable value. Without an equality rule every set() notifies; with one, a
// set() to a value equal to the current one does nothing.
template <class T>
class Signal : detail::source {
 public:
  using Equal = std::function<bool(const T&, const T&)>;

  explicit Signal(T initial = T{}, Equal equal = {})
      : value_(std::move(initial)), equal_(std::move(equal)) {}

  // The value; subscribes the effect that is running, if any.
  const T& get() const {
    detail::checkThread();
    track();
    return value_;
  }
  // The value without subscribing.
  const T& peek() const {
    detail::checkThread();
    return value_;
  }
  // Replaces the value and re-runs the subscribers (unless the equality rule says it is
  // the same value).
  void set(T v) {
    detail::checkThread();
    if (equal_ && equal_(value_, v)) return;
    value_ = std::move(v);
    notify();
  }
  // Changes a copy of the value with f(T&) and sets it.
  template <class F>
  void update(F&& f) {
    T copy = peek();
    std::forward<F>(f)(copy);
    set(std::move(copy));
  }

 private:
  T value_;
  Equal equal_;
};

}  // namespace reactive
