// An in-memory duplex byte pipe whose two ends implement tesspipe::Conn, with deadlines,
// Close from any thread, a bounded buffer per direction (so a writer can be made to
// block) and byte counters for checking what a reader consumed.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "detail/clock.hpp"
#include "detail/conn.hpp"

namespace tesstest {

class DuplexPipe {
  // One direction of the pipe.
  struct Lane {
    std::deque<std::uint8_t> buf;
    bool writerClosed = false;  // the writing end closed: reads drain, then EOF
    bool readerClosed = false;  // the reading end closed: writes fail
    std::size_t consumed = 0;
  };

  struct Shared {
    std::mutex mu;
    std::condition_variable_any cv;
    std::size_t capacity;
    Lane lanes[2];
    std::uint64_t changes = 0;  // counts notifications, for waits on a clock
    tesspipe::Deadline readDeadline[2] = {tesspipe::NoDeadline, tesspipe::NoDeadline};

    void notify() {
      ++changes;
      cv.notify_all();
    }
  };

 public:
  class End final : public tesspipe::Conn {
   public:
    End(std::shared_ptr<Shared> s, int side,
        std::shared_ptr<const tesspipe::detail::sessionClock> clock)
        : s_(std::move(s)),
          side_(side),
          clock_(clock ? std::move(clock) : tesspipe::detail::steadyClock()) {}
    ~End() override { Close(); }

    tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
      std::unique_lock lk(s_->mu);
      Lane& in = s_->lanes[1 - side_];
      for (;;) {
        if (closed_) return tesspipe::fail(tesspipe::ErrClosed());
        if (!in.buf.empty()) {
          std::size_t n = std::min(buf.size(), in.buf.size());
          std::copy_n(in.buf.begin(), n, buf.begin());
          in.buf.erase(in.buf.begin(), in.buf.begin() + static_cast<std::ptrdiff_t>(n));
          in.consumed += n;
          s_->notify();
          return n;
        }
        if (in.writerClosed) return tesspipe::fail(tesspipe::ErrEOF());
        if (!waitUntil(lk, s_->readDeadline[side_])) return tesspipe::fail(tesspipe::ErrDeadline());
      }
    }

    tesspipe::Status Write(std::span<const std::uint8_t> buf) override {
      std::unique_lock lk(s_->mu);
      Lane& out = s_->lanes[side_];
      while (!buf.empty()) {
        if (closed_) return tesspipe::fail(tesspipe::ErrClosed());
        if (out.readerClosed)
          return tesspipe::fail(tesspipe::Error("tesspipe: write on closed pipe"));
        std::size_t room = s_->capacity - std::min(s_->capacity, out.buf.size());
        if (room > 0) {
          std::size_t n = std::min(room, buf.size());
          out.buf.insert(out.buf.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
          buf = buf.subspan(n);
          s_->notify();
          continue;
        }
        if (!waitUntil(lk, writeDeadline_)) return tesspipe::fail(tesspipe::ErrDeadline());
      }
      return {};
    }

    void SetReadDeadline(tesspipe::Deadline d) override {
      std::lock_guard lk(s_->mu);
      s_->readDeadline[side_] = d;
      s_->notify();
    }
    void SetWriteDeadline(tesspipe::Deadline d) override {
      std::lock_guard lk(s_->mu);
      writeDeadline_ = d;
      s_->notify();
    }

    void Close() override {
      std::lock_guard lk(s_->mu);
      closed_ = true;
      s_->lanes[side_].writerClosed = true;
      s_->lanes[1 - side_].readerClosed = true;
      s_->notify();
    }

    std::string RemoteAddr() const override { return side_ == 0 ? "127.0.0.2:2" : "127.0.0.1:1"; }

    // The read deadline the other end set last.
    tesspipe::Deadline peerReadDeadline() const {
      std::lock_guard lk(s_->mu);
      return s_->readDeadline[1 - side_];
    }
    // Bytes this end has read so far.
    std::size_t consumed() const {
      std::lock_guard lk(s_->mu);
      return s_->lanes[1 - side_].consumed;
    }
    // Bytes written by this end that the other end has not read yet.
    std::size_t pending() const {
      std::lock_guard lk(s_->mu);
      return s_->lanes[side_].buf.size();
    }

   private:
    // Waits for any change; false when the deadline passed.
    bool waitUntil(std::unique_lock<std::mutex>& lk, tesspipe::Deadline d) {
      const std::uint64_t seen = s_->changes;
      if (d == tesspipe::NoDeadline) {
        s_->cv.wait(lk, [&] { return s_->changes != seen; });
        return true;
      }
      if (clock_->now() >= d) return false;
      clock_->waitUntil(s_->cv, lk, {}, d, [&] { return s_->changes != seen; });
      return true;
    }

    std::shared_ptr<Shared> s_;
    int side_;
    std::shared_ptr<const tesspipe::detail::sessionClock> clock_;  // its deadlines are on it
    bool closed_ = false;
    tesspipe::Deadline writeDeadline_ = tesspipe::NoDeadline;
  };

  // Two connected ends; each direction buffers at most `capacity` bytes. Each end's
  // deadlines are on its clock (empty: the steady clock).
  static std::pair<std::unique_ptr<End>, std::unique_ptr<End>> Make(
      std::size_t capacity = 1 << 20,
      std::shared_ptr<const tesspipe::detail::sessionClock> clockA = nullptr,
      std::shared_ptr<const tesspipe::detail::sessionClock> clockB = nullptr) {
    auto s = std::make_shared<Shared>();
    s->capacity = capacity;
    return {std::make_unique<End>(s, 0, std::move(clockA)),
            std::make_unique<End>(s, 1, std::move(clockB))};
  }

  // Feeds fixed bytes to a reader: an end whose peer wrote `bytes` and closed.
  static std::unique_ptr<End> Reader(std::span<const std::uint8_t> bytes) {
    auto [a, b] = Make(bytes.size() + 1);
    if (!b->Write(bytes)) return nullptr;
    b->Close();
    return std::move(a);
  }
};

}  // namespace tesstest
