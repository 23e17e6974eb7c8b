// What a peer can make one session hold in memory. Measures the process's resident
// memory, which the sanitizers' own allocators distort.
// ctest-labels: nosan
#include <gtest/gtest.h>

#include "support/stream_fixture.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

void put(tesspipe::Conn& c, tesspipe::FrameType t, std::uint32_t id,
         std::span<const std::uint8_t> p) {
  c.SetWriteDeadline(tesspipe::deadlineIn(30s));
  ASSERT_TRUE(tesspipe::writeFrame(c, t, 0, id, p));
}

TEST(StreamMemory, AThousandImagesOpenedAtOnceStayBoundedAndTheSessionServes) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), tesstest::streamTiming(), 8 << 20);
  auto& c = *r.peer;
  constexpr std::uint32_t n = 1000;
  constexpr int chunksEach = 4;  // 256 KiB each: 250 MiB if every stream were kept
  const auto meta = bytes(tesspipe::EncodeStreamMeta(
      {.Kind = tesspipe::KindClipImage, .Name = "clip.png", .Size = tesspipe::MaxClipImageBytes}));
  const std::vector<std::uint8_t> chunk(tesspipe::StreamChunkSize, 'i');

  std::int64_t rise = 0;
  {
    tesstest::residentPeak peak;
    for (std::uint32_t id = 1; id <= n; ++id) put(c, tesspipe::FrameStreamOpen, id, meta);
    for (int k = 0; k < chunksEach; ++k)
      for (std::uint32_t id = 1; id <= n; ++id) put(c, tesspipe::FrameStreamData, id, chunk);
    // The session still serves: a file is stored and clipboard text delivered.
    put(c, tesspipe::FrameStreamOpen, 5000,
        bytes(tesspipe::EncodeStreamMeta(
            {.Kind = tesspipe::KindFile, .Name = "after.txt", .Size = 2})));
    put(c, tesspipe::FrameStreamData, 5000, bytes("ok"));
    put(c, tesspipe::FrameStreamClose, 5000, {});
    put(c, tesspipe::FrameClipText, 0, bytes("still here"));

    int refusedForBytes = 0;
    c.SetReadDeadline(tesspipe::deadlineIn(60s));
    for (;;) {
      auto f = tesspipe::readFrame(c);
      ASSERT_TRUE(f) << f.error().message();
      if (f->Type != tesspipe::FrameStreamAck) continue;
      auto a = tesspipe::DecodeStreamAck(f->Payload);
      ASSERT_TRUE(a);
      if (f->StreamID == 5000) {
        EXPECT_TRUE(a->OK) << a->Error;
        break;
      }
      EXPECT_EQ(a->Error, "too much clipboard image data in flight");
      ++refusedForBytes;
    }
    // Two images fit in the session's 64 MiB; acknowledgements beyond the control queue's
    // room may be dropped, so not every refusal need arrive.
    EXPECT_GT(refusedForBytes, 0);
    EXPECT_LE(refusedForBytes, static_cast<int>(n) - 2);
    rise = peak.rise();
  }
  EXPECT_LT(rise, 100 << 20) << "resident memory rose by " << (rise >> 20) << " MiB";
  std::unique_lock lk(got.mu);
  ASSERT_TRUE(got.cv.wait_for(lk, 5s, [&] { return !got.texts.empty() && !got.files.empty(); }));
  EXPECT_EQ(got.texts[0], "still here");
  EXPECT_EQ(got.files[0].Relative, "after.txt");
}

}  // namespace
