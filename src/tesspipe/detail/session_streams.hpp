// The session's state of streams in flight: one received stream, and the slot in which
// a sender waits for its acknowledgement.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "detail/filestore_part.hpp"
#include "detail/session_stream.hpp"
#include "detail/sha256.hpp"

namespace tesspipe::detail {

// One stream being received. The read loop works on it; a file's chunks are written by
// the session's chunk sink, and Close aborts it from any thread: `mu` orders the three.
// The byte counts of an image are the session's (guarded by the session's mutex).
struct inboundStream {
  StreamMeta meta;
  bool image = false;

  std::mutex mu;  // guards part, memBuf, dead and failed
  std::optional<partWriter> part;
  std::vector<std::uint8_t> memBuf;
  bool dead = false;                    // aborted: nothing more is written
  std::optional<Error> failed;          // the first failed write of a chunk
  std::int64_t queued = 0;              // file bytes handed to the sink (read loop only)
  std::atomic<std::size_t> pending{0};  // chunks in the sink

  std::optional<sha256> memHash;   // an image's digest (read loop only)
  std::optional<sha256> fileHash;  // a file's digest (the sink's hasher, then the read loop)
  std::chrono::steady_clock::time_point lastTick{};

  std::int64_t received = 0;  // image bytes so far (session mutex)
  std::int64_t charged = 0;   // image bytes counted against the session (session mutex)

  // Releases the temporary file or the buffer; called once the stream left the session.
  void discard() {
    std::lock_guard lk(mu);
    dead = true;
    if (part) part->Abort();
    part.reset();
    std::vector<std::uint8_t>().swap(memBuf);
  }
};

// Buffers of data frames done with (written by the write loop, or stored by the sink),
// kept for the next chunks a sender reads or the read loop receives, so that a running
// stream allocates (and the system zeroes) no memory per chunk.
class chunkPool {
 public:
  explicit chunkPool(std::size_t keep) : keep_(keep) {}

  // A recycled buffer (usually of a full chunk's size), or an empty one when none is free.
  std::vector<std::uint8_t> take() {
    std::lock_guard lk(mu_);
    if (free_.empty()) return {};
    auto b = std::move(free_.back());
    free_.pop_back();
    return b;
  }

  void give(std::vector<std::uint8_t> b) {
    if (b.capacity() < StreamChunkSize || b.capacity() > 2 * StreamChunkSize) return;
    std::lock_guard lk(mu_);
    if (free_.size() < keep_) free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::size_t keep_;
};

// Hashes and writes the chunks of received files on two threads of its own, so that
// hashing one chunk, writing the one before and reading and decrypting the next all
// overlap. Chunks are hashed and written in the order given; at most `capacity` wait at
// each step, so a fast peer is held back by the read loop.
class chunkSink {
 public:
  chunkSink(std::size_t capacity, chunkPool& pool)
      : toHash_(capacity), toWrite_(capacity), pool_(pool) {}
  ~chunkSink() {
    toHash_.stop();
    toWrite_.stop();
  }  // the jthread members join

  // Queues a chunk of `s`, waiting for room. One thread (the read loop) pushes.
  void push(std::shared_ptr<inboundStream> s, std::vector<std::uint8_t> chunk) {
    if (!hasher_.joinable()) {
      hasher_ = std::jthread([this] { hashLoop(); });
      writer_ = std::jthread([this] { writeLoop(); });
    }
    ++s->pending;
    toHash_.push({std::move(s), std::move(chunk)});
  }

  // Waits until every chunk of `s` queued so far has been hashed and written (or
  // skipped); afterwards the caller may read the stream's digest.
  void drain(const inboundStream& s) {
    std::unique_lock lk(drainMu_);
    drained_.wait(lk, [&] { return s.pending.load() == 0; });
  }

 private:
  struct job {
    std::shared_ptr<inboundStream> s;
    std::vector<std::uint8_t> chunk;
  };

  // One bounded step of the pipeline, with a lock of its own.
  class stage {
   public:
    explicit stage(std::size_t cap) : cap_(cap) {}
    void push(job j) {
      std::unique_lock lk(mu_);
      room_.wait(lk, [&] { return stop_ || q_.size() < cap_; });
      if (stop_) return;
      q_.push_back(std::move(j));
      ready_.notify_one();
    }
    // False once stopped: the session is gone and queued chunks are dropped with it.
    bool pop(job& j) {
      std::unique_lock lk(mu_);
      ready_.wait(lk, [&] { return stop_ || !q_.empty(); });
      if (stop_) return false;
      j = std::move(q_.front());
      q_.pop_front();
      room_.notify_one();
      return true;
    }
    void stop() {
      std::lock_guard lk(mu_);
      stop_ = true;
      ready_.notify_all();
      room_.notify_all();
    }

   private:
    std::mutex mu_;
    std::condition_variable ready_, room_;
    std::deque<job> q_;
    std::size_t cap_;
    bool stop_ = false;
  };

  void hashLoop() {
    job j;
    while (toHash_.pop(j)) {
      j.s->fileHash->update(j.chunk);  // only this thread touches it until drained
      toWrite_.push(std::move(j));
    }
  }

  void writeLoop() {
    job j;
    while (toWrite_.pop(j)) {
      {
        std::lock_guard lk(j.s->mu);
        if (!j.s->dead && !j.s->failed && j.s->part) {
          if (auto st = j.s->part->WriteChunk(j.chunk); !st) j.s->failed = st.error();
        }
      }
      pool_.give(std::move(j.chunk));
      if (--j.s->pending == 0) {
        std::lock_guard lk(drainMu_);
        drained_.notify_all();
      }
      j.s.reset();
    }
  }

  stage toHash_, toWrite_;
  chunkPool& pool_;
  std::mutex drainMu_;
  std::condition_variable drained_;
  std::jthread hasher_, writer_;  // started with the first chunk
};

// Where one sender waits: filled by the read loop on an acknowledgement, or closed
// without one when the session ends.
struct ackSlot {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<StreamAck> ack;
  bool closed = false;

  void deliver(std::optional<StreamAck> a) {
    std::lock_guard lk(mu);
    if (closed) return;
    ack = std::move(a);
    closed = true;
    cv.notify_all();
  }
};

}  // namespace tesspipe::detail
