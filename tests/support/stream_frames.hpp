// A session's peer played frame by frame by a test: stream frames written by hand, the
// session's acknowledgements read back, and what the session left below a folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detail/session_stream.hpp"
#include "detail/wire.hpp"
#include "support/stream_fixture.hpp"

namespace tesstest {

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Reads frames on the test's end until one of `type` for `streamID`, skipping the rest.
inline tesspipe::Result<tesspipe::Frame> awaitFrame(
    tesspipe::Conn& c, tesspipe::FrameType type, std::uint32_t streamID,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  c.SetReadDeadline(tesspipe::deadlineIn(limit));
  for (;;) {
    auto f = tesspipe::readFrame(c);
    if (!f || (f->Type == type && f->StreamID == streamID)) return f;
  }
}

inline void put(tesspipe::Conn& c, tesspipe::FrameType t, std::uint32_t id,
                std::span<const std::uint8_t> p) {
  c.SetWriteDeadline(tesspipe::deadlineIn(std::chrono::seconds(20)));
  ASSERT_TRUE(tesspipe::writeFrame(c, t, 0, id, p));
}

inline void putOpen(tesspipe::Conn& c, std::uint32_t id, int kind, const std::string& name,
                    std::int64_t size) {
  put(c, tesspipe::FrameStreamOpen, id,
      bytes(tesspipe::EncodeStreamMeta(
          {.Kind = static_cast<tesspipe::StreamKind>(kind), .Name = name, .Size = size})));
}

// `n` bytes of data in frames of up to 64 KiB.
inline void putData(tesspipe::Conn& c, std::uint32_t id, std::int64_t n) {
  std::vector<std::uint8_t> chunk(tesspipe::StreamChunkSize, 'x');
  for (; n > 0; n -= static_cast<std::int64_t>(chunk.size())) {
    if (n < static_cast<std::int64_t>(chunk.size())) chunk.resize(static_cast<std::size_t>(n));
    put(c, tesspipe::FrameStreamData, id, chunk);
  }
}

// The acknowledgement the session sends for stream `id`.
inline tesspipe::StreamAck ackFor(tesspipe::Conn& c, std::uint32_t id,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto f = awaitFrame(c, tesspipe::FrameStreamAck, id, limit);
  if (!f) return {.Error = "no acknowledgement: " + f.error().message()};
  auto a = tesspipe::DecodeStreamAck(f->Payload);
  return a ? *a : tesspipe::StreamAck{.Error = "undecodable acknowledgement"};
}

inline bool nameBelow(const std::filesystem::path& dir, std::string_view part) {
  for (const auto& e : listTree(dir))
    if (e.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace tesstest
