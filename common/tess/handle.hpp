// The one owner of an operating-system handle: move-only, closes what it holds on
// destruction. Traits name the handle type, its empty value, what counts as valid and
// how it is closed; tess/fd_posix.hpp and tess/handle_windows.hpp define the two kinds.
#pragma once

#include <utility>

namespace tess {

template <class Traits>
class uniqueHandle {
 public:
  using native_type = typename Traits::type;

  uniqueHandle() = default;
  explicit uniqueHandle(native_type h) noexcept : h_(h) {}
  uniqueHandle(uniqueHandle&& o) noexcept : h_(o.release()) {}
  uniqueHandle& operator=(uniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  uniqueHandle(const uniqueHandle&) = delete;
  uniqueHandle& operator=(const uniqueHandle&) = delete;
  ~uniqueHandle() { reset(); }

  native_type get() const noexcept { return h_; }
  bool valid() const noexcept { return Traits::valid(h_); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives up ownership; the owner is empty afterwards.
  native_type release() noexcept { return std::exchange(h_, Traits::empty()); }
  // Closes what it holds (errors ignored: call Traits::close on release() to see them)
  // and takes h.
  void reset(native_type h = Traits::empty()) noexcept {
    native_type old = std::exchange(h_, h);
    if (Traits::valid(old)) (void)Traits::close(old);
  }

 private:
  native_type h_ = Traits::empty();
};

}  // namespace tess
