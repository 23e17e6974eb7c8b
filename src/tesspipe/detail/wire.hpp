// Wire frames: a 14-byte header ("TP", version 1, type, flags, stream ID, length; all
// big-endian) followed by at most MaxFramePayload bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "detail/conn.hpp"
#include "tesspipe/error.hpp"

namespace tesspipe {

inline constexpr std::size_t MaxFramePayload = 262144;  // inclusive
inline constexpr std::size_t FrameHeaderSize = 14;
inline constexpr std::uint8_t ProtocolVersion = 1;

// The frame's type byte. Unknown values travel as they are: a receiver reads such a
// frame whole and ignores it.
enum FrameType : std::uint8_t {
  FrameHello = 1,
  FramePing = 2,
  FramePong = 3,
  FrameClipText = 16,
  FrameStreamOpen = 32,
  FrameStreamData = 33,
  FrameStreamClose = 34,
  FrameStreamAck = 35,
  FrameStreamAbort = 36,
};

struct Frame {
  FrameType Type{};
  std::uint16_t Flags = 0;  // reserved: written as 0, ignored on receipt
  std::uint32_t StreamID = 0;
  std::vector<std::uint8_t> Payload;
};

// Writes the header and then the payload with one WriteBoth (a payload is never copied
// to prepend its header; over TLS both leave in one system call). A payload over the limit fails
// with "tesspipe: frame payload %d exceeds limit %d" and nothing is written; otherwise the
// transport's error is returned as is.
Status writeFrame(Conn& w, FrameType type, std::uint16_t flags, std::uint32_t streamID,
                  std::span<const std::uint8_t> payload);
inline Status writeFrame(Conn& w, const Frame& f) {
  return writeFrame(w, f.Type, f.Flags, f.StreamID, f.Payload);
}

// The header of a frame with `len` bytes of payload.
std::array<std::uint8_t, FrameHeaderSize> frameHeader(FrameType type, std::uint16_t flags,
                                                      std::uint32_t streamID, std::uint32_t len);

// Appends the whole frame (header and payload) to `out`, for frames written together;
// false, with nothing appended, for a payload over the limit.
bool appendFrame(std::vector<std::uint8_t>& out, const Frame& f);

// Reads one whole frame. Checks magic, then version, then length, all before a payload
// byte is read, and allocates exactly the declared length (so at most MaxFramePayload
// per call). Transport errors come back as they are; the end of the stream inside a
// header or payload is ErrUnexpectedEOF. The caller gives the connection up after any
// error: there is no resynchronisation.
Result<Frame> readFrame(Conn& r);
// The same, but a payload of more than 16 KiB is read into `spare` (moved out of it),
// reusing its memory: a reader that hands back the buffers of large frames it is done
// with allocates nothing per frame. Smaller payloads leave `spare` alone, so that a
// frame of a few bytes never holds a large buffer.
Result<Frame> readFrame(Conn& r, std::vector<std::uint8_t>& spare);

}  // namespace tesspipe
