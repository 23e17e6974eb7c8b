// Content keys for clipboard text, images and lists of files, and the bus's state that
// uses them to drop duplicate arrivals and to keep received content from echoing back.
// A key is empty or 64 lowercase hex digits (SHA-256 of a kind prefix and the content's
// canonical form); keys are compared only within one node and never cross the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tesspipe {

// The key of clipboard text: CR LF becomes LF and surrounding white space is ignored.
// Empty for text of white space only.
std::string CanonicalTextKey(std::string_view text);

// The key of image bytes. A PNG is keyed by its pixels (size, then up to 255 x 255 evenly
// spaced samples as 8-bit alpha-premultiplied RGBA), so re-encodings of the same pixels
// give the same key; the image is decoded row by row, so memory grows with its width,
// never with its area. Bytes that do not decode, images wider or taller than 1,000,000
// pixels, and images of more than 2^28 pixels or 1 GiB of scanlines (which would take
// too long to decode) are keyed by the raw bytes. Empty for no bytes.
std::string CanonicalImageKey(std::span<const std::uint8_t> bytes);

// The key of a list of files: for each regular file, in order, its size and its first
// and last 32 KiB. Paths that cannot be opened and non-regular files are skipped; empty
// when none is left. Names and times do not enter the key.
std::string CanonicalFilesKey(std::span<const std::string> paths);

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
