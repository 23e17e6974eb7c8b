// Error values shared by every Qt-free part of the code base: the peer link, the
// catalog, the CLI and the installer core. No exception crosses a module boundary;
// fallible calls return Result<T>.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tess {

// An error: a message, an optional wrapped cause that stays retrievable (Go's "%w"),
// and an optional identity so that fixed errors are recognised by `is`, not by text.
class Error {
 public:
  explicit Error(std::string message) : msg_(std::move(message)) {}

  // A fixed error with its own identity, compared with `is`. Define each one with
  // fixedError below, never as a plain value that copies could be told apart from.
  static Error Fixed(std::string message) {
    Error e(std::move(message));
    e.id_ = std::make_shared<const char>(0);
    return e;
  }

  // "prefix: cause", keeping cause walkable.
  static Error Wrap(std::string_view prefix, Error cause) {
    std::string m(prefix);
    m += ": ";
    m += cause.message();
    Error e(std::move(m));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // Sets the wrapped cause without changing the text (used by the formatter for %w).
  Error WithCause(Error cause) && {
    cause_ = std::make_shared<const Error>(std::move(cause));
    return std::move(*this);
  }

  const std::string& message() const noexcept { return msg_; }
  const char* what() const noexcept { return msg_.c_str(); }
  const Error* cause() const noexcept { return cause_.get(); }

  // True when this error or any error it wraps is `target` (same identity for fixed
  // errors, same text for plain ones).
  bool is(const Error& target) const noexcept {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->sameAs(target)) return true;
    }
    return false;
  }

  friend bool operator==(const Error& a, const Error& b) noexcept { return a.sameAs(b); }

 private:
  bool sameAs(const Error& o) const noexcept {
    if (id_ || o.id_) return id_ == o.id_;
    return msg_ == o.msg_;
  }

  std::string msg_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const char> id_;
};

// The one way to define a fixed error: a function that returns the value made at its
// first call and never destroyed, so that threads still ending at exit may return it:
//
//   const Error& ErrClosed() {
//     static const Error& e = tess::fixedError("tesspipe: use of closed connection");
//     return e;
//   }
inline const Error& fixedError(std::string message) {
  return *new Error(Error::Fixed(std::move(message)));
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace tess
