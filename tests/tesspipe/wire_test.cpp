/*
 * Sends frames through an in-memory pipe and checks what writeFrame puts in, what readFrame takes
 * out and how each reports failure. Round trips use both ends of a DuplexPipe; malformed input is
 * built by header() and fed through DuplexPipe::Reader, which replays fixed bytes and then ends
 * the stream. The byte counts from consumed() and pending() matter as much as the returned values,
 * since they show where a call stopped.
 */
#include "detail/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/duplex_pipe.hpp"

namespace {

using tesspipe::Frame;
using tesstest::DuplexPipe;

// Lays out 14 header bytes: two of magic, the version, a type of 2, six zeros for flags and stream
// ID, then the length. Just the first two characters of magic are read, so it must hold at least
// two.
std::vector<std::uint8_t> header(std::string_view magic, std::uint8_t version, std::uint32_t len) {
  std::vector<std::uint8_t> h{static_cast<std::uint8_t>(magic[0]),
                              static_cast<std::uint8_t>(magic[1]),
                              version,
                              2,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0};
  // Most significant byte first: 262145 is 0x00040001 and goes out as 00 04 00 01.
  for (int s = 24; s >= 0; s -= 8) h.push_back(static_cast<std::uint8_t>(len >> s));
  return h;
}

TEST(Wire, RoundTripKeepsEveryField) {
  struct Case {
    const char* name;
    Frame f;
  } cases[] = {
      {"empty payload", {tesspipe::FramePing, 0, 0, {}}},
      {"max unsigned ids", {tesspipe::FrameStreamData, 65535, 4294967295u, {1, 2, 3}}},
      {"payload at the limit",
       {tesspipe::FrameStreamData, 0, 7,
        std::vector<std::uint8_t>(tesspipe::MaxFramePayload, 0xab)}},
      {"unknown type", {static_cast<tesspipe::FrameType>(200), 1, 2, {9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for the largest frame and its header, because the write must finish before the same
    // thread starts to read.
    auto [a, b] = DuplexPipe::Make(2 * tesspipe::MaxFramePayload);
    ASSERT_TRUE(tesspipe::writeFrame(*a, c.f));
    EXPECT_EQ(b->consumed() + a->pending(), tesspipe::FrameHeaderSize + c.f.Payload.size());
    auto got = tesspipe::readFrame(*b);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Type, c.f.Type);
    EXPECT_EQ(got->Flags, c.f.Flags);
    EXPECT_EQ(got->StreamID, c.f.StreamID);
    EXPECT_EQ(got->Payload, c.f.Payload);
    EXPECT_EQ(a->pending(), 0u);
  }
}

TEST(Wire, OversizedPayloadIsRefusedBeforeWriting) {
  auto [a, b] = DuplexPipe::Make();
  std::vector<std::uint8_t> big(tesspipe::MaxFramePayload + 1);
  auto s = tesspipe::writeFrame(*a, tesspipe::FrameStreamData, 0, 1, big);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "tesspipe: frame payload 262145 exceeds limit 262144");
  EXPECT_EQ(a->pending(), 0u);
}

// A header with several faults shows by its message which check ran first. The length 16777216 is
// 0x01000000, so a reader that lost the top byte would take it for an empty frame.
TEST(Wire, HeaderChecksRunInOrderBeforeAnyPayloadByte) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string want;
  } cases[] = {
      {"bad magic wins over bad version and length", header("TX", 9, 0x7fffffff),
       "tesspipe: invalid frame magic"},
      {"bad first magic byte", header("XP", 1, 0), "tesspipe: invalid frame magic"},
      {"bad version wins over length", header("TP", 2, 262145),
       "tesspipe: unsupported protocol version 2"},
      {"one byte over the limit", header("TP", 1, 262145), "tesspipe: oversized frame 262145"},
      {"high length byte set", header("TP", 1, 16777216), "tesspipe: oversized frame 16777216"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.bytes;
    bytes.resize(bytes.size() + 32, 0x55);  // payload bytes that must stay unread
    auto r = DuplexPipe::Reader(bytes);
    auto got = tesspipe::readFrame(*r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(r->consumed(), tesspipe::FrameHeaderSize);
  }
}

// A stream that ends before its first byte gives ErrEOF; one cut after 5 of the 14 header bytes,
// or after 23 of the 24 bytes in full, gives ErrUnexpectedEOF.
TEST(Wire, EndOfStreamFailsTheRead) {
  auto full = header("TP", 1, 10);
  full.resize(full.size() + 10, 1);
  struct Case {
    const char* name;
    std::size_t keep;
    const tesspipe::Error& want;
  } cases[] = {
      {"nothing at all", 0, tesspipe::ErrEOF()},
      {"inside the header", 5, tesspipe::ErrUnexpectedEOF()},
      {"inside the payload", full.size() - 1, tesspipe::ErrUnexpectedEOF()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DuplexPipe::Reader(std::span(full).first(c.keep));
    auto got = tesspipe::readFrame(*r);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(c.want)) << got.error().message();
  }
}

TEST(Wire, TransportErrorsPassThrough) {
  auto [a, b] = DuplexPipe::Make(16);
  b->SetReadDeadline(tesspipe::deadlineIn(std::chrono::milliseconds(20)));
  auto got = tesspipe::readFrame(*b);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(tesspipe::ErrDeadline()));

  // The frame needs 114 bytes and the pipe holds 16 with nobody reading, so the write can end only
  // by its deadline.
  a->SetWriteDeadline(tesspipe::deadlineIn(std::chrono::milliseconds(20)));
  std::vector<std::uint8_t> payload(100);
  auto s = tesspipe::writeFrame(*a, tesspipe::FrameStreamData, 0, 1, payload);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(tesspipe::ErrDeadline()));
}

}  // namespace
