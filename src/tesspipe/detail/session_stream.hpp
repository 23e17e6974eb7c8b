// What travels in a stream: its kind, the JSON metadata of its open frame and the JSON
// acknowledgement the receiver answers with, plus the limits both sides keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tesspipe/busapi.hpp"
#include "tesspipe/error.hpp"

namespace tesspipe {

// The kind of a stream. A receiver treats every value but KindClipImage as a file; only
// KindClipFile marks the file as clipboard content.
enum StreamKind : std::uint8_t {
  KindFile = 1,
  KindClipImage = 2,
  KindClipFile = 3,
};

// Content moves in data frames of at most this many bytes.
inline constexpr std::size_t StreamChunkSize = 65536;
// MaxClipImageBytes and MaxClipTextBytes (tesspipe/busapi.hpp) bound clipboard content.
// What one session receives at once: streams in progress, and clipboard image bytes held
// or promised by their open frames. A stream beyond either is refused at its open frame.
inline constexpr std::size_t MaxInboundStreams = 64;
inline constexpr std::int64_t MaxInboundImageBytes = 64 << 20;

// The payload of a stream's open frame.
struct StreamMeta {
  StreamKind Kind{};
  std::string Name{};        // may be a relative path, "/" between segments
  std::int64_t Size = 0;     // negative: unknown, no size checks
  std::int64_t ModUnix = 0;  // seconds since 1970; informative only
  std::string MIME{};
};

// The payload of a stream acknowledgement.
struct StreamAck {
  bool OK = false;
  std::string SavedName{};  // the stored file's relative path, "/" between segments
  std::string Error{};      // why the stream was refused or failed
};

// JSON with the keys "kind", "name", "size", "modUnix", "mime" in this order; "modUnix"
// is left out when 0 and "mime" when empty. Invalid UTF-8 in the texts is replaced.
std::string EncodeStreamMeta(const StreamMeta& m);
// Missing or null keys keep their zero value and unknown keys are ignored; anything but
// a JSON object whose known keys have the right types (kind an integer 0 to 255, size
// and modUnix signed 64-bit integers, name and mime strings) fails with
// "invalid stream metadata".
Result<StreamMeta> DecodeStreamMeta(std::span<const std::uint8_t> payload);

// JSON with the keys "ok", "savedName", "error" in this order; the last two are left
// out when empty.
std::string EncodeStreamAck(const StreamAck& a);
// As DecodeStreamMeta ("ok" a boolean, the others strings); fails with
// "tesspipe: invalid stream acknowledgement".
Result<StreamAck> DecodeStreamAck(std::span<const std::uint8_t> payload);

}  // namespace tesspipe
