#include "detail/wire.hpp"

#include <array>

namespace tesspipe {
namespace {

// Fills buf completely. The end of the stream after at least one byte is an unexpected
// end: the caller asked for a whole unit.
Status readFull(Conn& r, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = r.Read(buf.subspan(got));
    if (!n) {
      if (got > 0 && n.error().is(ErrEOF())) return fail(ErrUnexpectedEOF());
      return fail(n.error());
    }
    got += *n;
  }
  return {};
}

// Payloads above this size are read into the caller's spare buffer.
constexpr std::uint32_t kReuseAbove = 16384;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

std::array<std::uint8_t, FrameHeaderSize> frameHeader(FrameType type, std::uint16_t flags,
                                                      std::uint32_t streamID, std::uint32_t len) {
  return {
      'T',
      'P',
      ProtocolVersion,
      type,
      static_cast<std::uint8_t>(flags >> 8),
      static_cast<std::uint8_t>(flags),
      static_cast<std::uint8_t>(streamID >> 24),
      static_cast<std::uint8_t>(streamID >> 16),
      static_cast<std::uint8_t>(streamID >> 8),
      static_cast<std::uint8_t>(streamID),
      static_cast<std::uint8_t>(len >> 24),
      static_cast<std::uint8_t>(len >> 16),
      static_cast<std::uint8_t>(len >> 8),
      static_cast<std::uint8_t>(len),
  };
}

Status writeFrame(Conn& w, FrameType type, std::uint16_t flags, std::uint32_t streamID,
                  std::span<const std::uint8_t> payload) {
  if (payload.size() > MaxFramePayload)
    return fail(
        errorf("tesspipe: frame payload %d exceeds limit %d", payload.size(), MaxFramePayload));
  const auto h = frameHeader(type, flags, streamID, static_cast<std::uint32_t>(payload.size()));
  return w.WriteBoth(h, payload);
}

bool appendFrame(std::vector<std::uint8_t>& out, const Frame& f) {
  if (f.Payload.size() > MaxFramePayload) return false;
  const auto h =
      frameHeader(f.Type, f.Flags, f.StreamID, static_cast<std::uint32_t>(f.Payload.size()));
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), f.Payload.begin(), f.Payload.end());
  return true;
}

Result<Frame> readFrame(Conn& r) {
  std::vector<std::uint8_t> none;
  return readFrame(r, none);
}

Result<Frame> readFrame(Conn& r, std::vector<std::uint8_t>& spare) {
  std::array<std::uint8_t, FrameHeaderSize> h{};
  if (auto s = readFull(r, h); !s) return fail(s.error());
  if (h[0] != 'T' || h[1] != 'P') return fail("tesspipe: invalid frame magic");
  if (h[2] != ProtocolVersion)
    return fail(errorf("tesspipe: unsupported protocol version %d", h[2]));
  std::uint32_t len = be32(&h[10]);
  if (len > MaxFramePayload) return fail(errorf("tesspipe: oversized frame %d", len));
  Frame f;
  f.Type = static_cast<FrameType>(h[3]);
  f.Flags = static_cast<std::uint16_t>((h[4] << 8) | h[5]);
  f.StreamID = be32(&h[6]);
  if (len > 0) {
    if (len > kReuseAbove) f.Payload = std::move(spare);
    f.Payload.resize(len);
    if (auto s = readFull(r, f.Payload); !s) return fail(s.error());
  }
  return f;
}

}  // namespace tesspipe
