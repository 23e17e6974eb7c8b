// The bus's use of content keys: it drops duplicate arrivals and keeps received content
// from echoing back.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tesspipe/clipkey.hpp"

namespace tesspipe {

// The bus's memory of clipboard content received from peers: a duplicate filter for
// arrivals and an echo check for automatic pushes. Safe to call from any thread; the
// caller must not hold a lock of its own around the calls.
class clipEchoGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A key accepted from a peer refuses the same key for this long...
  static constexpr std::chrono::milliseconds kDuplicateWindow{1800};
  // ...and is remembered for this long.
  static constexpr std::chrono::seconds kMemory{15};

  explicit clipEchoGuard(Clock now = [] { return std::chrono::steady_clock::now(); });

  // True when content with this key, received from a peer, is to be delivered; false for
  // the same key accepted less than 1.8 s ago. An empty key is always accepted.
  bool acceptInboundClip(const std::string& key);

  // True when content with this key may be pushed; false when an automatic push would
  // send back what was just received. Pushes the user asked for are always allowed.
  bool checkOutboundClip(const std::string& key, bool automatic);

 private:
  std::mutex mu_;
  Clock now_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> inboundClips_;
  std::string lastInboundKey_;
};

}  // namespace tesspipe
