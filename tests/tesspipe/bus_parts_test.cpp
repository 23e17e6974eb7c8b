// The bus's pure pieces: the hello payload, the admission bounds and the handshake rate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "detail/bus_gate.hpp"
#include "detail/bus_hello.hpp"
#include "detail/bus_state.hpp"

namespace tesspipe {
namespace {

using namespace std::chrono_literals;

TEST(Hello, EncodesAllFourKeysInOrder) {
  EXPECT_EQ(EncodeHello({.Alias = "desk", .Model = "", .Platform = "linux", .ListenPort = 53319}),
            R"({"alias":"desk","model":"","platform":"linux","port":53319})");
  auto back =
      DecodeHello(EncodeHello({.Alias = "a\"b", .Model = "m", .Platform = "p", .ListenPort = 7}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Alias, "a\"b");
  EXPECT_EQ(back->ListenPort, 7);
}

TEST(Hello, Decodes) {
  struct tc {
    const char* name;
    const char* json;
    bool ok;
    const char* alias;
    std::int64_t port;
  } cases[] = {
      {"full", R"({"alias":"a","model":"m","platform":"p","port":9})", true, "a", 9},
      {"missing keys", R"({"alias":"a"})", true, "a", 0},
      {"unknown keys", R"({"x":1,"port":5})", true, "", 5},
      {"out of range port", R"({"port":70000})", true, "", 0},
      {"negative port", R"({"port":-3})", true, "", 0},
      {"not json", "hello", false, "", 0},
      {"not object", "[1]", false, "", 0},
      {"wrong type", R"({"alias":3})", false, "", 0},
      {"port as text", R"({"port":"1"})", false, "", 0},
      {"alias cleaned", R"({"alias":"\u202e\u001b]0;x\u0007desk\u2800\u2800"})", true, "]0;xdesk",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = DecodeHello(c.json);
    ASSERT_EQ(h.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(h.error().message(), "tesspipe: invalid hello");
      continue;
    }
    EXPECT_EQ(h->Alias, c.alias);
    EXPECT_EQ(h->ListenPort, c.port);
  }
}

TEST(KnownEndpoints, SkipsWhatIsNoEndpoint) {
  const auto got = detail::knownEndpoints({"10.0.0.2:53319", "10.0.0.3", "10.0.0.4:http",
                                           "[fe80::1]:7000", ":53319", "10.0.0.5:0", "h:99999"});
  const std::vector<std::pair<std::string, int>> want = {{"10.0.0.2", 53319}, {"fe80::1", 7000}};
  EXPECT_EQ(got, want);
}

TEST(RateGate, AnAddressStartsABurstThenOneAPeriod) {
  detail::rateGate gate(3, 1s, 2);
  const auto t0 = detail::rateGate::clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.take("a", t0)) << i;
  EXPECT_FALSE(gate.take("a", t0)) << "the burst is spent";
  EXPECT_TRUE(gate.take("b", t0)) << "each address has its own";
  EXPECT_FALSE(gate.take("a", t0 + 900ms));
  EXPECT_TRUE(gate.take("a", t0 + 1000ms)) << "one a period after it";
  EXPECT_FALSE(gate.take("a", t0 + 1500ms));
  EXPECT_TRUE(gate.take("a", t0 + 10s));
  EXPECT_TRUE(gate.take("a", t0 + 10s)) << "the burst refills, up to its size";
  EXPECT_TRUE(gate.take("a", t0 + 10s));
  EXPECT_FALSE(gate.take("a", t0 + 10s));
  detail::rateGate open(3, 0s, 2);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(open.take("a", t0));
}

TEST(SlotGate, BoundsTotalAndPerHost) {
  detail::slotGate gate(3, 2, false);
  auto a1 = gate.tryEnter("a");
  auto a2 = gate.tryEnter("a");
  EXPECT_TRUE(a1 && a2);
  EXPECT_FALSE(gate.tryEnter("a")) << "one host holds at most its share";
  auto b1 = gate.tryEnter("b");
  EXPECT_TRUE(b1);
  EXPECT_FALSE(gate.tryEnter("c")) << "the whole gate is full";
  a1.reset();
  EXPECT_TRUE(gate.tryEnter("c")) << "a released slot is free again (and released at once)";
  EXPECT_EQ(gate.inUse(), 2u);
}

TEST(SlotGate, AFullGateMakesTheBusiestAddressYieldToANewcomer) {
  detail::slotGate gate(4, 3, true);
  std::vector<detail::slotGate::ticket> flood;
  for (const char* h : {"x", "x", "x", "y"}) flood.push_back(*gate.tryEnter(h));
  EXPECT_FALSE(gate.tryEnter("x")) << "x is at its share";

  auto peer = gate.tryEnter("peer");
  ASSERT_TRUE(peer) << "a newcomer gets in although the gate is full";
  EXPECT_TRUE(flood[0].evicted().stop_requested()) << "x's oldest slot is asked back";
  EXPECT_FALSE(flood[1].evicted().stop_requested());
  EXPECT_FALSE(flood[3].evicted().stop_requested());
  EXPECT_EQ(gate.inUse(), 5u) << "over the limit until the evicted holder lets go";
  flood[0].release();
  EXPECT_EQ(gate.inUse(), 4u);

  // y holds one slot, like the peer now: neither is busier than the other.
  auto y2 = gate.tryEnter("y");
  ASSERT_TRUE(y2) << "x (two live slots) is still busier than y (one)";
  EXPECT_TRUE(flood[1].evicted().stop_requested());
  auto z = gate.tryEnter("z");
  ASSERT_TRUE(z);
  EXPECT_TRUE(flood[3].evicted().stop_requested()) << "y, busiest now, yields its oldest";

  // A settled slot is never asked back, whoever else must give way.
  flood[2].settle();
  auto w = gate.tryEnter("w");
  ASSERT_TRUE(w);
  EXPECT_FALSE(flood[2].evicted().stop_requested());

  detail::slotGate strict(1, 1, false);
  auto only = strict.tryEnter("a");
  EXPECT_FALSE(strict.tryEnter("b")) << "without eviction a full gate is full";
}

}  // namespace
}  // namespace tesspipe
