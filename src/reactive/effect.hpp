// Effects: functions that run once when registered and again after every change of a
// signal they read in their last run. A Scope owns effects and ends them together, so
// a view's effects end with the view. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "reactive/signal.hpp"

namespace reactive {

namespace detail {
class effectNode;
}

// One effect, ended when the owner is destroyed or dispose() is called. Runs fn at
// once; later runs are queued and run, in the order they were triggered, as soon as
// the set() that triggered them (or the outermost batch) returns.
class Effect {
 public:
  Effect() = default;
  explicit Effect(std::function<void()> fn);
  Effect(Effect&&) noexcept;
  Effect& operator=(Effect&&) noexcept;
  ~Effect();

  // Unsubscribes the effect and runs its clean-ups; it never runs again. Safe from
  // inside the effect's own run.
  void dispose();
  bool active() const;

 private:
  std::shared_ptr<detail::effectNode> node_;
};

// A set of effects and clean-up functions that end together.
class Scope {
 public:
  Scope() = default;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope();

  // Registers an effect owned by this scope; it runs at once.
  void effect(std::function<void()> fn);
  // Runs fn when the scope is disposed.
  void onDispose(std::function<void()> fn);
  // Ends every effect and runs the clean-ups, newest first. The scope can be reused.
  void dispose();

 private:
  std::vector<Effect> effects_;
  std::vector<std::function<void()>> cleanups_;
};

// Within a running effect: runs fn before the effect's next run and when it ends.
// Outside an effect it does nothing.
void onCleanup(std::function<void()> fn);

// Runs fn without subscribing the running effect to what fn reads.
template <class F>
decltype(auto) untrack(F&& fn);

// Runs fn and then the effects its set() calls triggered, each once.
void batch(const std::function<void()>& fn);

namespace detail {
// The effect running now (null outside effects), swapped by untrack.
observer* swapCurrent(observer* o);
}  // namespace detail

template <class F>
decltype(auto) untrack(F&& fn) {
  struct restore {
    detail::observer* prev;
    ~restore() { detail::swapCurrent(prev); }
  } r{detail::swapCurrent(nullptr)};
  return std::forward<F>(fn)();
}

}  // namespace reactive
