// The byte-stream connection every layer of the peer link talks through: frames, the
// hello exchange and sessions see only this interface, so they run unchanged over TCP,
// TLS or the in-memory pipe of the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "tesspipe/error.hpp"

namespace tesspipe {

// Deadlines are points on the monotonic clock, so setting the wall clock back cannot
// stretch or cut them.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline NoDeadline = Deadline::max();

inline Deadline deadlineIn(std::chrono::nanoseconds d) {
  return std::chrono::steady_clock::now() + d;
}

// A connection with Go-like semantics. One thread may read while another writes and a
// third calls Close; Read and Write themselves are not meant to be called by two threads
// at once each.
class Conn {
 public:
  virtual ~Conn() = default;

  // Reads at least one and at most buf.size() bytes. Fails with ErrEOF when the peer
  // ended the stream, ErrDeadline when the read deadline passes, ErrClosed after Close,
  // or the transport's error.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;

  // Writes all of buf or fails (ErrDeadline, ErrClosed, the transport's error); after a
  // failure part of buf may have been sent and the connection is unusable.
  virtual Status Write(std::span<const std::uint8_t> buf) = 0;

  // Writes `first` and then `second`, as two Writes would; a connection that can send
  // both in one go (TLS: their records in one system call) overrides it.
  virtual Status WriteBoth(std::span<const std::uint8_t> first,
                           std::span<const std::uint8_t> second) {
    if (auto s = Write(first); !s) return s;
    if (second.empty()) return {};
    return Write(second);
  }

  // As WriteBoth, but what is written may wait in this end's buffer until Flush, so that
  // several frames leave together; a connection without a buffer writes it at once.
  virtual Status WriteHeld(std::span<const std::uint8_t> first,
                           std::span<const std::uint8_t> second) {
    return WriteBoth(first, second);
  }
  // Sends whatever WriteHeld left in the buffer.
  virtual Status Flush() { return {}; }

  // A deadline applies to every Read (Write) that waits after it is set; NoDeadline
  // clears it. A deadline in the past makes the next wait fail at once.
  virtual void SetReadDeadline(Deadline d) = 0;
  virtual void SetWriteDeadline(Deadline d) = 0;
  void SetDeadline(Deadline d) {
    SetReadDeadline(d);
    SetWriteDeadline(d);
  }

  // Closes the connection; safe from any thread and any number of times. A blocked Read
  // or Write wakes with ErrClosed.
  virtual void Close() = 0;

  // The peer's address, "host:port" ("[host]:port" for IPv6), or "" when unknown.
  virtual std::string RemoteAddr() const = 0;
  // This end's address, in the same form, or "" when unknown.
  virtual std::string LocalAddr() const { return {}; }
};

}  // namespace tesspipe
