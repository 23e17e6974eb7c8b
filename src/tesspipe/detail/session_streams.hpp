// The session's state of streams in flight: one received stream, and the slot in which
// a sender waits for its acknowledgement.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "detail/sha256.hpp"
#include "tesspipe/filestore.hpp"
#include "tesspipe/session_stream.hpp"

namespace tesspipe::detail {

// One stream being received. Only the read loop works on it, except that Close aborts it
// while the read loop may be halfway through a chunk: `mu` orders the two. The byte
// counts of an image are the session's (guarded by the session's mutex).
struct inboundStream {
  StreamMeta meta;
  bool image = false;

  std::mutex mu;  // guards part, memBuf and dead
  std::optional<partWriter> part;
  std::vector<std::uint8_t> memBuf;
  bool dead = false;  // aborted by Close: nothing more is written

  std::optional<sha256> memHash;  // read loop only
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
