// The session's state of streams in flight: one received stream, and the slot in which
// a sender waits for its acknowledgement.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "detail/conn.hpp"
#include "detail/filestore_part.hpp"
#include "detail/session_stream.hpp"
#include "detail/sha256.hpp"
#include "tess/thread_start.hpp"

namespace tesspipe::detail {

class chunkCrew;
class chunkSink;

// Test seam: run while a stream's file is in use, before each chunk the writer stores and
// before the read loop commits a file, so that a test can end it in the middle of either.
struct streamWriteHooks {
  std::function<void()> beforeWrite;
  std::function<void()> beforeCommit;
};
streamWriteHooks& writeHooks();

// One stream being received. The read loop works on it; a file's chunks are written by
// the session's chunk crew, and Close or a stream giving way ends it from any thread.
// Its file or buffer has one user at a time (the chunk writer, or the read loop for an
// image's bytes and a file's commit), which may be a slow write. Nobody waits for it:
// the read loop's checks per chunk are atomic reads, and whoever ends the stream marks it
// dead and removes the file itself only when no user is at it, else the user does so as
// it leaves. Its image bytes are counted by the stream budget.
struct inboundStream {
  StreamMeta meta;
  bool image = false;

  std::optional<partWriter> part;      // touched only between enter() and leave()
  std::vector<std::uint8_t> memBuf;    // the same
  std::atomic<bool> hasFailed{false};  // `failed` holds the first failed write
  std::optional<Error> failed;         // written once, by the chunk writer, before hasFailed
  std::atomic<std::shared_ptr<chunkCrew>> crew;  // a file's hashing and storing threads
  bool inlineWrite = false;              // a small file, hashed and written by the read loop itself
  chunkSink* sink = nullptr;             // the session's, which outlives its streams
  std::int64_t queued = 0;               // file bytes handed to the crew (read loop only)
  std::atomic<std::size_t> pending{0};   // chunks in the crew
  std::atomic<std::int64_t> lastRecv{};  // session clock at its open frame and latest data

  std::optional<sha256> memHash;   // an image's digest (read loop only)
  std::optional<sha256> fileHash;  // a file's digest (the crew's hasher, then the read loop)
  Deadline lastTick{};             // its last progress report, on the session's clock

  std::int64_t received = 0;  // image bytes so far (read loop only)

  bool dead() const { return (state_.load(std::memory_order_acquire) & kDead) != 0; }

  // Takes the file or buffer for a write or the commit; false once the stream was ended.
  bool enter() {
    unsigned idle = 0;
    return state_.compare_exchange_strong(idle, kBusy, std::memory_order_acq_rel);
  }
  // Gives it back; an end that came meanwhile is carried out here.
  void leave() {
    if (state_.fetch_and(~kBusy, std::memory_order_acq_rel) & kDead) drop();
  }

  // Ends the stream: nothing more is written, and the temporary file or the buffer goes,
  // now or as its user leaves; also lets go of the crew. Never waits, so a read loop, a
  // write loop or Close may call it during a write; called once the stream left the
  // session, and safe to call again.
  void discard() {
    const unsigned before = state_.fetch_or(kDead, std::memory_order_acq_rel);
    if ((before & (kBusy | kDead)) == 0) drop();
    leaveCrew();  // the last file stream to go ends the crew here, outside any lock
  }

  // Lets go of the crew once a file was committed or refused at its close. The last
  // stream to go ends the crew, which joins its threads: at once when its writer is idle,
  // else later, by the session (retire), so that the caller never waits for a write.
  void leaveCrew();

 private:
  static constexpr unsigned kBusy = 1, kDead = 2;
  std::atomic<unsigned> state_{0};

  void drop() {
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
// each step, so a fast peer is held back by the read loop. The file streams being
// received share one crew and hold it: the last one to end stops and joins its threads,
// so an idle session holds none.
class chunkCrew {
 public:
  // A crew with both threads running, or none when the system gave no thread.
  static std::shared_ptr<chunkCrew> start(std::size_t capacity, chunkPool& pool) {
    auto c = std::shared_ptr<chunkCrew>(new chunkCrew(capacity, pool));
    if (!startThreads(*c)) return nullptr;  // the one that started is joined with c
    return c;
  }
  ~chunkCrew() {
    toHash_.stop();
    toWrite_.stop();
  }  // the jthread members join
  chunkCrew(const chunkCrew&) = delete;
  chunkCrew& operator=(const chunkCrew&) = delete;

  // Queues a chunk of `s`, waiting for room. One thread (the read loop) pushes.
  void push(std::shared_ptr<inboundStream> s, std::vector<std::uint8_t> chunk) {
    ++s->pending;
    toHash_.push({std::move(s), std::move(chunk)});
  }

  // True while the writer is storing a chunk (which may take as long as the disk does).
  bool busy() const { return busy_.load(); }

  // Waits until every chunk of `s` queued so far has been hashed and written (or
  // skipped); afterwards the caller may read the stream's digest.
  void drain(const inboundStream& s) {
    std::unique_lock lk(drainMu_);
    drained_.wait(lk, [&] { return s.pending.load() == 0; });
  }

 private:
  chunkCrew(std::size_t capacity, chunkPool& pool)
      : toHash_(capacity), toWrite_(capacity), pool_(pool) {}

  // Every thread the crew starts, in one place; false when the system has none to give
  // (a hasher that did start ends with the crew).
  static bool startThreads(chunkCrew& c) {
    auto h = tess::startThread("a session's chunk hasher", [&c] { c.hashLoop(); });
    if (!h) return false;
    c.hasher_ = std::move(*h);
    auto w = tess::startThread("a session's chunk writer", [&c] { c.writeLoop(); });
    if (!w) return false;
    c.writer_ = std::move(*w);
    return true;
  }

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
    // False once stopped: the crew is ending and queued chunks are dropped with it.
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
      inboundStream& s = *j.s;
      if (!s.hasFailed.load() && s.enter()) {
        busy_.store(true);
        if (s.part) {
          if (auto& hook = writeHooks().beforeWrite) hook();
          if (auto st = s.part->WriteChunk(j.chunk); !st) {
            s.failed = st.error();
            s.hasFailed.store(true, std::memory_order_release);
          }
        }
        s.leave();  // an end that came during the write is carried out here
        busy_.store(false);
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
  std::atomic<bool> busy_{false};
  std::jthread hasher_, writer_;
};

// The crew of a session's file streams: the running one, or a new one for the first
// file stream after none was open. It also keeps crews whose last stream went while their
// writer was busy, until the write is done and they can be joined without waiting.
class chunkSink {
 public:
  chunkSink(std::size_t capacity, chunkPool& pool) : capacity_(capacity), pool_(pool) {}

  // Empty when no crew runs and the system gives no thread for one.
  std::shared_ptr<chunkCrew> crew() {
    reap();
    std::lock_guard lk(mu_);
    auto c = current_.lock();
    if (!c) {
      c = chunkCrew::start(capacity_, pool_);
      current_ = c;
    }
    return c;
  }

  void retire(std::shared_ptr<chunkCrew> c) {
    std::lock_guard lk(mu_);
    retired_.push_back(std::move(c));
  }

  // Ends the retired crews whose writer is done (the session's write loop calls it at
  // every tick); their threads are joined here, outside the lock.
  void reap() {
    std::vector<std::shared_ptr<chunkCrew>> done;
    {
      std::lock_guard lk(mu_);
      std::erase_if(retired_, [&](std::shared_ptr<chunkCrew>& c) {
        if (c->busy()) return false;
        done.push_back(std::move(c));
        return true;
      });
    }
  }

 private:
  std::size_t capacity_;
  chunkPool& pool_;
  std::mutex mu_;
  std::weak_ptr<chunkCrew> current_;
  std::vector<std::shared_ptr<chunkCrew>> retired_;
};

inline void inboundStream::leaveCrew() {
  std::shared_ptr<chunkCrew> done = crew.exchange(nullptr);
  if (done && sink && done->busy() && done.use_count() == 1) sink->retire(std::move(done));
  // Otherwise `done` ends here, on the caller's thread: never the crew's own writer's.
}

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
