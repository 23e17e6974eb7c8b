// What the streams being received may hold, for one session and for the whole node:
// streams open at once, the descriptors of the files among them, and clipboard image
// bytes. One budget is shared by every session of a bus, so that many sessions, each
// within its own bounds, cannot exhaust the node together.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tesspipe {

class PeerSession;

namespace detail {

struct inboundStream;

// A file being received holds its temporary file and the folder it is in.
inline constexpr std::size_t DescriptorsPerFileStream = 2;

struct streamLimits {
  std::size_t streams = 0;      // streams being received at once
  std::size_t fileStreams = 0;  // of them, files (each holding descriptors)
  std::int64_t imageBytes = 0;  // clipboard image bytes held or promised
};

// The streams a node may receive at once when its open-file limit is `openFiles`: the
// files among them hold no more descriptors than that limit minus `reserve` (at most
// half the limit), which stay free for the listener, handshakes and sessions.
streamLimits nodeStreamLimits(std::size_t streams, std::int64_t imageBytes, std::size_t openFiles,
                              std::size_t reserve);

class streamBudget {
 public:
  streamBudget(streamLimits perSession, streamLimits node);
  streamBudget(const streamBudget&) = delete;
  streamBudget& operator=(const streamBudget&) = delete;

  // A stream that should give up its place for a newcomer.
  struct victim {
    std::weak_ptr<PeerSession> owner;
    std::uint32_t id = 0;
    std::shared_ptr<inboundStream> s;
  };
  struct admission {
    bool admitted = false;
    const char* refusal = nullptr;  // when not admitted
    // When admitted: the streams that gave way for it. They are no longer counted; the
    // caller ends them in their sessions.
    std::vector<victim> gaveWay;
  };

  // Counts stream `s` (image or file, with `imageBytes` promised) that `owner` received
  // under `id`, when it fits both the session's limits and the node's, or fits once
  // streams give way to it, in one step so that no other session takes the room they
  // free: at the session's limit its own stream idle the longest, once idle at least
  // `minIdle`; at the node's limit the stream idle the longest of the session holding
  // the most streams, when that is at least two more than `owner` holds (fair between
  // peers), else the stream idle the longest in the node, once idle at least `minIdle`.
  // Only settled streams give way. Refused, nothing gives way. `nowNanos` is the time on
  // the clock of the streams' lastRecv.
  admission admit(const std::shared_ptr<PeerSession>& owner, std::uint32_t id,
                  const std::shared_ptr<inboundStream>& s, std::int64_t imageBytes,
                  std::chrono::nanoseconds minIdle, std::int64_t nowNanos);
  // `s` is in its session's map now: from here on it may give way.
  void settle(const inboundStream* s);

  // Grows what image stream `s` is charged to `bytes` (never shrinks it); false, and
  // nothing charged, when the session's or the node's image bytes would pass their limit.
  bool growImage(const inboundStream* s, std::int64_t bytes);

  // Forgets a stream, or every stream of a session; safe to call for one not counted.
  void release(const inboundStream* s);
  void releaseOwner(const PeerSession* owner);

  struct usage {
    std::size_t streams = 0;
    std::size_t fileStreams = 0;
    std::int64_t imageBytes = 0;
  };
  usage inUse() const;

 private:
  struct entry {
    const PeerSession* ownerKey = nullptr;
    std::weak_ptr<PeerSession> owner;
    std::uint32_t id = 0;
    std::shared_ptr<inboundStream> s;
    bool file = false;
    bool settled = false;      // in its session's map
    std::int64_t charged = 0;  // image bytes
  };
  enum class need { stream, file, imageBytes };

  // What stream `s` would need that is not free, and whether at its session's limit.
  std::optional<std::pair<need, bool>> shortOf(const PeerSession* owner, bool file,
                                               std::int64_t bytes) const;
  void add(const entry& e, int sign);
  // The longest idle settled stream that frees what `what` needs, among those of `only`
  // (all when null), idle at least `minIdle`.
  const entry* idlest(need what, const PeerSession* only, std::chrono::nanoseconds minIdle,
                      std::int64_t nowNanos) const;
  const entry* pick(need what, const PeerSession* newcomer, bool sessionFull,
                    std::chrono::nanoseconds minIdle, std::int64_t nowNanos) const;

  const streamLimits perSession_, node_;
  mutable std::mutex mu_;
  std::map<const inboundStream*, entry> streams_;
  std::map<const PeerSession*, usage> owners_;
  usage total_;
};

}  // namespace detail
}  // namespace tesspipe
