// The bounds that keep a beacon flood small: the endpoint book and the dial gate.
#include "detail/radar_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tesspipe {
namespace {

using namespace std::chrono_literals;

TEST(RadarLimits, EndpointBookEvictsBeaconOnlyEntriesFirst) {
  detail::endpointBook book(3);
  book.remember("a", 1, true);
  book.remember("b", 2, false);
  book.remember("a", 5, false);  // latest port wins, stays confirmed
  book.remember("c", 3, false);
  book.remember("d", 4, false);  // evicts b, the oldest beacon-only entry
  EXPECT_EQ(book.snapshot(),
            (std::vector<std::pair<std::string, int>>{{"d", 4}, {"c", 3}, {"a", 5}}));
  book.remember("e", 6, true);   // evicts c
  book.remember("f", 7, true);   // evicts d
  book.remember("g", 8, false);  // full of confirmed entries: not taken
  EXPECT_EQ(book.snapshot(),
            (std::vector<std::pair<std::string, int>>{{"f", 7}, {"e", 6}, {"a", 5}}));
  book.remember("h", 9, true);  // a confirmed newcomer replaces the oldest confirmed
  EXPECT_EQ(book.snapshot(),
            (std::vector<std::pair<std::string, int>>{{"h", 9}, {"f", 7}, {"e", 6}}));
}

TEST(RadarLimits, DialGateCooldownAndBucket) {
  detail::dialGate gate(detail::dialGate::limits{.burst = 4, .perSecond = 2, .cooldown = 1000ms});
  const auto t0 = detail::dialGate::clock::now();
  for (const char* e : {"a:1", "b:1", "c:1", "d:1"}) EXPECT_TRUE(gate.admit(e, false, t0)) << e;
  EXPECT_FALSE(gate.admit("e:1", false, t0));          // bucket empty
  EXPECT_TRUE(gate.admit("k:1", true, t0));            // known peers skip the bucket
  EXPECT_FALSE(gate.admit("a:1", false, t0 + 500ms));  // cooldown
  EXPECT_FALSE(gate.admit("k:1", true, t0 + 500ms));   // cooldown holds for known peers too
  EXPECT_TRUE(gate.admit("e:1", false, t0 + 500ms));   // one token back after 0.5 s
  EXPECT_FALSE(gate.admit("f:1", false, t0 + 500ms));
  EXPECT_TRUE(gate.admit("a:1", false, t0 + 1000ms));  // cooldown over, one more token
  // Tracking stays bounded however many endpoints pass through over time.
  for (int i = 0; i < 5000; ++i) {
    (void)gate.admit("x" + std::to_string(i), false, t0 + 2s + i * 1000ms);
  }
  EXPECT_LE(gate.tracked(), 520u);
}

}  // namespace
}  // namespace tesspipe
