// ctest-labels: nosan
// What readFrame allocates for hostile headers, seen through a replaced operator new
// (the sanitizers bring their own, so this runs in the plain build only).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "detail/wire.hpp"
#include "support/duplex_pipe.hpp"

namespace {
std::atomic<bool> recording{false};
std::atomic<std::size_t> largest{0};
}  // namespace

void* operator new(std::size_t n) {
  if (recording.load(std::memory_order_relaxed)) {
    std::size_t cur = largest.load();
    while (n > cur && !largest.compare_exchange_weak(cur, n)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(WireAlloc, OneReadAllocatesAtMostTheDeclaredLegalPayload) {
  struct Case {
    const char* name;
    std::uint32_t declared;
    std::size_t sent;  // payload bytes actually present before the end of the stream
    std::size_t maxAlloc;
  } cases[] = {
      {"4 GiB claimed", 0xffffffffu, 64, 1024},
      {"one byte over the limit", 262145, 64, 1024},
      {"the limit, then the stream ends", 262144, 64, 262144},
      {"a small frame", 100, 100, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes{'T', 'P', 1, 33, 0, 0, 0, 0, 0, 1};
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(c.declared >> s));
    bytes.resize(bytes.size() + c.sent, 0x42);
    auto r = tesstest::DuplexPipe::Reader(bytes);
    largest = 0;
    recording = true;
    auto f = tesspipe::readFrame(*r);
    recording = false;
    EXPECT_EQ(f.has_value(), c.declared == c.sent);
    EXPECT_LE(largest.load(), c.maxAlloc);
  }
}

}  // namespace
