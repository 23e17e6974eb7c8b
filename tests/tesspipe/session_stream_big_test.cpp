// Large files between two sessions over TLS on 127.0.0.1: intact, and received in
// bounded memory. Stored on /dev/shm so that the disk does not set the pace.
// ctest-labels: slow nosan
#include <gtest/gtest.h>

#include "support/stream_fixture.hpp"

namespace {

using namespace std::chrono_literals;

// Falls back to the system's temporary directory where /dev/shm is missing; with the error_code
// overload a failed lookup reads as false instead of throwing.
std::filesystem::path fastTmp() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                       : std::filesystem::temp_directory_path();
}

struct Case {
  const char* name;
  std::uint64_t size;
  std::int64_t maxRise;  // resident memory the transfer may add, 0 for no check
};

class StreamBig : public testing::TestWithParam<Case> {};

TEST_P(StreamBig, ArrivesIntactInBoundedMemory) {
  const auto& c = GetParam();
  tesstest::TempDir dir(fastTmp());
  tesstest::Received got;
  auto tls = tesstest::makeTlsSessions({}, got.callbacks(dir.path()), tesstest::streamTiming());
  auto& sender = *tls->pair.a;
  {
    // Warm up, so that threads' first allocations are not counted as the transfer's.
    tesstest::patternSource warm(9, 4 << 20);
    ASSERT_TRUE(
        sender.SendStream({}, warm, nullptr, tesspipe::KindFile, "warm.bin", 4 << 20, 0, ""));
  }

  // Created after the warm-up and read before the stored file is hashed, so that neither counts
  // towards the rise.
  tesstest::residentPeak peak;
  tesstest::patternSource src(5, c.size);
  std::int64_t lastProgress = 0;
  const auto start = std::chrono::steady_clock::now();
  auto st = sender.SendStream(
      {}, src, [&](std::int64_t n) { lastProgress = n; }, tesspipe::KindFile, c.name,
      static_cast<std::int64_t>(c.size), 0, "");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(st) << st.error().message();
  const auto rise = peak.rise();
  // Speed is in decimal megabytes and memory in binary ones: 1 GiB in 2 s prints as 537 MB/s.
  std::printf("%s: %.0f MB/s, resident memory +%.1f MiB\n", c.name,
              static_cast<double>(c.size) / 1e6 / took.count(),
              static_cast<double>(rise) / (1 << 20));
  if (c.maxRise > 0) {
    EXPECT_LE(rise, c.maxRise);
  }
  EXPECT_EQ(lastProgress, static_cast<std::int64_t>(c.size));

  std::unique_lock lk(got.mu);
  // The receiver's report may come after SendStream has returned, so wait for it; the two files
  // are warm.bin at index 0 and this one at index 1.
  ASSERT_TRUE(got.cv.wait_for(lk, 10s, [&] { return got.files.size() == 2; }));
  const auto& f = got.files[1];
  EXPECT_EQ(f.Size, static_cast<std::int64_t>(c.size));
  EXPECT_EQ(tesstest::fileSha256Hex(f.Path), src.hex());
  ASSERT_FALSE(got.progress.empty());
  EXPECT_TRUE(got.progress.back().Done);
  EXPECT_EQ(got.progress.back().Bytes, static_cast<std::int64_t>(c.size));
}

// The larger case may add 16 MiB, 1/64 of its size, so a receiver that held the whole file would
// fail it.
INSTANTIATE_TEST_SUITE_P(Files, StreamBig,
                         testing::Values(Case{"200MiB.bin", 200ull << 20, 0},
                                         Case{"1GiB.bin", 1ull << 30, 16 << 20}),
                         [](const auto& info) {
                           // GoogleTest allows no dots in these names, so "1GiB.bin" cannot serve.
                           // 200 MiB falls below the 512 MiB split and 1 GiB above; a second size
                           // on either side would repeat a name, which GoogleTest rejects.
                           return std::string(info.param.size > (512u << 20) ? "OneGiB"
                                                                             : "TwoHundredMiB");
                         });

}  // namespace
