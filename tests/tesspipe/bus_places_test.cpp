// Session places on a real bus over loopback (discovery off; the peers come from
// 127.0.0.x addresses, all loopback): untrusted peers share a small budget, a trusted
// peer always gets in, idle untrusted places rotate to peers not seen yet, and strangers
// without a place are listed all the same.
#include "detail/bus_places.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_peer.hpp"
#include "support/temp_dir.hpp"
#include "tesspipe/bus.hpp"
#include "tesspipe/identity.hpp"

namespace tesspipe {
namespace {

using namespace std::chrono_literals;
using tesstest::rawPeer;

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

NodeID nid(std::uint8_t n) {
  NodeID id;
  id.Bytes[0] = n;
  return id;
}

TEST(PlaceChoice, BudgetsGiveWayAndRotation) {
  using detail::placeHolder;
  const detail::placeLimits lim{.sessions = 4,
                                .sessionsPerHost = 3,
                                .untrusted = 2,
                                .untrustedPerHost = 1,
                                .rotateIdle = 10s};
  const placeHolder t1{nid(1), "a", true, 50s}, u2{nid(2), "b", false, 20s},
      u3{nid(3), "c", false, 30s}, u4{nid(4), "a", false, 5s};
  const struct {
    const char* name;
    std::vector<placeHolder> held;
    placeHolder newcomer;
    bool mayRotate;
    bool admit;
    std::optional<NodeID> giveWay;
  } cases[] = {
      {"untrusted with room", {t1}, {nid(9), "d", false, {}}, false, true, {}},
      {"untrusted budget full, seen before",
       {t1, u2, u3},
       {nid(9), "d", false, {}},
       false,
       false,
       {}},
      {"untrusted budget full, new: the idlest rotates",
       {t1, u2, u3},
       {nid(9), "d", false, {}},
       true,
       true,
       nid(3)},
      {"only a place idle long enough rotates",
       {t1, u2, u4},
       {nid(9), "d", false, {}},
       true,
       true,
       nid(2)},
      {"only busy places",
       {t1, u4, {nid(5), "e", false, 1s}},
       {nid(9), "d", false, {}},
       true,
       false,
       {}},
      {"host's untrusted share full: only its own rotates",
       {t1, u2, u3},
       {nid(9), "b", false, {}},
       true,
       true,
       nid(2)},
      {"host's share full of busy ones", {u4}, {nid(9), "a", false, {}}, true, false, {}},
      {"trusted beside a full untrusted budget",
       {u2, u3},
       {nid(9), "d", true, {}},
       false,
       true,
       {}},
      {"trusted at the node's bound: the idlest untrusted gives way",
       {t1, u2, u3, u4},
       {nid(9), "d", true, {}},
       false,
       true,
       nid(3)},
      {"trusted at its host's bound",
       {t1, {nid(6), "a", true, 1s}, u4, u2},
       {nid(9), "a", true, {}},
       false,
       true,
       nid(4)},
      {"trusted at a bound of trusted ones",
       {t1, {nid(6), "a", true, 1s}, {nid(7), "a", true, 1s}},
       {nid(9), "a", true, {}},
       false,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = detail::choosePlace(c.held, c.newcomer, c.mayRotate, lim);
    EXPECT_EQ(got.admit, c.admit);
    EXPECT_EQ(got.giveWay, c.giveWay);
  }
}

TEST(PlaceMemory, NewcomersAreThoseThatNeverHeldAPlaceAndJustAppeared) {
  detail::placeMemory m(2);
  const auto t0 = detail::placeMemory::clock::now();
  EXPECT_TRUE(m.tryFor(nid(1), t0, 10s));
  EXPECT_TRUE(m.tryFor(nid(1), t0 + 9s, 10s)) << "refused once, still new for a while";
  EXPECT_FALSE(m.tryFor(nid(1), t0 + 10s, 10s)) << "around too long";
  EXPECT_TRUE(m.tryFor(nid(2), t0, 10s));
  m.held(nid(2));
  EXPECT_FALSE(m.tryFor(nid(2), t0 + 1s, 10s)) << "held a place already";
  EXPECT_TRUE(m.tryFor(nid(3), t0 + 20s, 10s));  // past the cap: the oldest is forgotten
  EXPECT_TRUE(m.tryFor(nid(1), t0 + 20s, 10s));
}

TEST(PlaceMemory, BeaconsOfUntrustedPeersLeadToFewDials) {
  detail::placeMemory m(8);
  const auto t0 = detail::placeMemory::clock::now();
  EXPECT_TRUE(m.mayDial(nid(1), t0, 10s, 3s, false));
  EXPECT_FALSE(m.mayDial(nid(1), t0 + 2s, 10s, 3s, false)) << "once every 3 s";
  EXPECT_TRUE(m.mayDial(nid(1), t0 + 3s, 10s, 3s, false));
  EXPECT_TRUE(m.mayDial(nid(2), t0 + 3s, 10s, 3s, true)) << "a newcomer may still rotate in";
  EXPECT_FALSE(m.mayDial(nid(1), t0 + 20s, 10s, 3s, true)) << "no place for one long around";
  m.held(nid(2));
  EXPECT_FALSE(m.mayDial(nid(2), t0 + 20s, 10s, 3s, true));
  EXPECT_TRUE(m.mayDial(nid(2), t0 + 20s, 10s, 3s, false)) << "a free place is for anyone";
}

TEST(StrangerBook, ListsPeersMetWhileTheyAreHeardFrom) {
  using namespace std::chrono;
  detail::strangerBook b(4);
  const auto t0 = detail::strangerBook::clock::now();
  auto peer = [](int n, const char* ip) {
    PeerInfo p;
    p.ID = nid(static_cast<std::uint8_t>(n));
    p.Alias = "p" + std::to_string(n);
    p.IP = ip;
    return p;
  };
  auto ids = [&](seconds at, std::size_t most, std::size_t perHost, std::set<NodeID> skip = {}) {
    std::vector<int> out;
    for (const auto& p :
         b.listed(t0 + at, 10s, most, perHost, [&](const NodeID& id) { return skip.contains(id); }))
      out.push_back(p.ID.Bytes[0]);
    return out;
  };
  b.heard(nid(9), t0);  // a beacon alone lists nothing
  b.met(peer(1, "a"), t0);
  b.met(peer(2, "a"), t0 + 1s);
  b.met(peer(3, "a"), t0 + 2s);
  b.met(peer(4, "b"), t0 + 3s);
  b.heard(nid(1), t0 + 8s);
  const struct {
    const char* name;
    std::vector<int> got, want;
  } cases[] = {
      {"newest heard first", ids(8s, 8, 8), {1, 4, 3, 2}},
      {"at most two of an address", ids(8s, 8, 2), {1, 4, 3}},
      {"at most three in all", ids(8s, 3, 8), {1, 4, 3}},
      {"skipped (a session holds it)", ids(8s, 8, 8, {nid(4)}), {1, 3, 2}},
      {"gone quiet", ids(12s, 8, 8), {1, 4}},
      {"beacon of one met keeps it", ids(17s, 8, 8), {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // Beyond the cap the one heard from longest ago makes room.
  b.met(peer(5, "c"), t0 + 9s);
  EXPECT_EQ(ids(9s, 8, 8), (std::vector<int>{5, 1, 4, 3}));
}

struct BusPlaces : ::testing::Test {
  tesstest::TempDir dir;
  std::vector<Identity> ids;
  std::set<NodeID> trusted;
  std::shared_ptr<Bus> bus;

  void start(BusLimits limits, std::chrono::milliseconds rotate,
             std::chrono::milliseconds newcomer = 1h, std::chrono::milliseconds online = 10s) {
    for (int i = 0; i < 9; ++i) {
      auto id = LoadIdentity(dir / std::to_string(i));
      ASSERT_TRUE(id);
      ids.push_back(std::move(*id));
    }
    auto b = StartBus(
        {.Identity = &ids[0],
         .Alias = [] { return std::string("node"); },
         .Addr = "127.0.0.1:0",
         .Trusted = [this](const NodeID& id) { return trusted.contains(id); },
         .DisableRadar = true,
         .Timing = {.Online = online, .UntrustedRotate = rotate, .UntrustedNewcomer = newcomer},
         .Limits = limits});
    ASSERT_TRUE(b) << b.error().message();
    bus = *b;
  }
  ~BusPlaces() override {
    if (bus) bus->Stop();
  }

  // Peer i from 127.0.0.<host>, after its hello.
  rawPeer join(int i, int host) {
    auto p = rawPeer::dial(ids[static_cast<std::size_t>(i)], bus->Port(), 3s,
                           "127.0.0." + std::to_string(host));
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    if (!p) return {};
    EXPECT_TRUE(p->hello({.Alias = "p" + std::to_string(i)}));
    return std::move(*p);
  }
  bool listed(int i) const {
    for (const auto& p : bus->Peers())
      if (p.ID == ids[static_cast<std::size_t>(i)].ID) return true;
    return false;
  }
  std::vector<std::string> strangers() const {
    std::vector<std::string> out;
    for (const auto& p : bus->Strangers()) out.push_back(p.Alias + "@" + p.IP);
    return out;
  }
  // Peer i is listed within a moment, and its connection stays open.
  void admitted(int i) {
    EXPECT_TRUE(eventually([&] { return listed(i); })) << "peer " << i;
  }
};

TEST_F(BusPlaces, UntrustedPeersShareASmallBudgetAndATrustedOneAlwaysGetsIn) {
  start(
      {.Sessions = 4, .SessionsPerHost = 3, .UntrustedSessions = 2, .UntrustedSessionsPerHost = 1},
      1h);
  trusted = {ids[5].ID, ids[6].ID, ids[7].ID};
  auto u1 = join(1, 2);
  admitted(1);
  auto u2 = join(2, 2);
  EXPECT_TRUE(u2.closedWithin(2s)) << "one untrusted session per address";
  auto u3 = join(3, 3);
  admitted(3);
  auto u4 = join(4, 4);
  EXPECT_TRUE(u4.closedWithin(2s)) << "two untrusted sessions on the node";

  auto t5 = join(5, 5);
  auto t6 = join(6, 5);
  admitted(5);
  admitted(6);
  EXPECT_EQ(bus->PeerCount(), 4u);
  // The node is full: the untrusted session idle longest makes room for a trusted peer.
  auto t7 = join(7, 6);
  admitted(7);
  EXPECT_TRUE(u1.closedWithin(2s));
  EXPECT_FALSE(listed(1));
  EXPECT_TRUE(listed(3) && listed(5) && listed(6));
  EXPECT_EQ(bus->PeerCount(), 4u);
}

TEST_F(BusPlaces, IdleUntrustedPlacesGoToNewcomers) {
  // Places rotate after 1 s without an offer, to peers that first came within 2 s.
  start({.UntrustedSessions = 2, .UntrustedSessionsPerHost = 2}, 1000ms, 2000ms);
  const auto t0 = std::chrono::steady_clock::now();
  auto u1 = join(1, 2);
  auto u2 = join(2, 3);
  admitted(1);
  admitted(2);
  auto early = join(3, 4);
  EXPECT_TRUE(early.closedWithin(2s)) << "no place is idle long enough yet";
  auto stranger = join(5, 6);
  EXPECT_TRUE(stranger.closedWithin(2s));

  // Peer 2 offers content (refused, as it is not trusted): it keeps its place.
  std::this_thread::sleep_until(t0 + 500ms);
  ASSERT_TRUE(u2.send(FrameClipText, "let me in"));
  std::this_thread::sleep_until(t0 + 1200ms);
  auto u3 = join(3, 4);
  admitted(3);
  EXPECT_TRUE(u1.closedWithin(2s)) << "the place that offered nothing rotated";
  EXPECT_TRUE(listed(2));

  std::this_thread::sleep_until(t0 + 2400ms);
  auto again = join(1, 2);
  EXPECT_TRUE(again.closedWithin(2s)) << "it held a place already";
  auto late = join(5, 6);
  EXPECT_TRUE(late.closedWithin(2s)) << "around too long to be a newcomer";
  auto u4 = join(4, 5);
  admitted(4);
  EXPECT_TRUE(u2.closedWithin(2s)) << "the place idle longest rotated";
  EXPECT_EQ(bus->PeerCount(), 2u);
}

TEST_F(BusPlaces, StrangersWithoutAPlaceAreStillListed) {
  start({.UntrustedSessions = 1, .UntrustedSessionsPerHost = 1}, 1h, 1h, 3s);
  auto u1 = join(1, 2);
  admitted(1);
  auto u2 = join(2, 3);
  EXPECT_TRUE(u2.closedWithin(2s)) << "no place for it";
  EXPECT_EQ(strangers(), (std::vector<std::string>{"p2@127.0.0.3"}))
      << "refused, yet listed with what its hello said; the one holding a place is a peer";
  trusted.insert(ids[3].ID);
  auto t3 = join(3, 4);
  admitted(3);
  u1.conn.reset();
  EXPECT_TRUE(eventually([&] { return !listed(1); }));
  EXPECT_EQ(strangers(), (std::vector<std::string>{"p1@127.0.0.2", "p2@127.0.0.3"}))
      << "a session that ended leaves a stranger; a trusted peer is none";
  trusted.insert(ids[2].ID);
  EXPECT_EQ(strangers(), (std::vector<std::string>{"p1@127.0.0.2"})) << "trusted since";
  EXPECT_TRUE(eventually([&] { return strangers().empty(); }, 6s))
      << "nothing heard from it since: gone";
}

}  // namespace
}  // namespace tesspipe
