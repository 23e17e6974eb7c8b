// The bus on loopback with discovery off: admission, tie-break, de-duplication, the
// hello rules, the peer list, start-up and stopping, and the sending operations between
// real nodes.
#include "tesspipe/bus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "detail/bus_hello.hpp"
#include "detail/bus_probe.hpp"
#include "detail/fdlimit.hpp"
#include "support/mem_source.hpp"
#include "support/proc_counts.hpp"
#include "support/raw_peer.hpp"
#include "support/stream_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_faults.hpp"

namespace tesspipe {
namespace {

using namespace std::chrono_literals;
using tesstest::memSource;
using tesstest::rawListener;
using tesstest::rawPeer;

// Polls cond until it holds or the time runs out.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last check after the time is up, so a condition that came true during the final sleep
  // still counts.
  return cond();
}

// The content is captured by value and each Open makes a new source, so one OutgoingFile can be
// sent to several peers.
OutgoingFile memFile(const std::string& name, const std::string& content) {
  return OutgoingFile{.Name = name,
                      .Size = static_cast<std::int64_t>(content.size()),
                      .ModUnix = 0,
                      .MIME = "",
                      .Clipboard = false,
                      .Open = [content]() -> Result<std::unique_ptr<ByteSource>> {
                        return std::make_unique<memSource>(content);
                      }};
}

// Identities made once: a few of them, in ascending NodeID order.
struct identities {
  tesstest::TempDir dir;
  std::vector<Identity> ids;
  identities() {
    for (int i = 0; i < 5; ++i) {
      auto id = LoadIdentity(dir / std::to_string(i));
      if (!id) std::abort();
      ids.push_back(std::move(*id));
    }
    // The tests lean on this order: ids[0] is the smallest NodeID, and the smaller ID decides
    // which of two crossing connections stays.
    std::sort(ids.begin(), ids.end(),
              [](const Identity& a, const Identity& b) { return a.ID < b.ID; });
  }
};

const identities& keys() {
  // Built on first use and kept until the process ends, so the pointers that the bus
  // configurations hold into ids stay valid across tests.
  static identities k;
  return k;
}

// What one bus reported, under a lock.
struct recorder {
  // Guards the four lists below; the callbacks run on the bus's threads while the test thread
  // reads.
  std::mutex mu;
  std::vector<std::vector<PeerInfo>> peerReports;
  std::vector<std::string> endpoints;
  std::vector<std::string> texts;
  std::vector<std::string> files;  // "alias:name"

  // The callbacks keep a pointer to this recorder, so it must stay at one address and outlive the
  // bus.
  void wire(BusConfig& c) {
    c.OnPeersChanged = [this](const std::vector<PeerInfo>& p) {
      std::lock_guard l(mu);
      peerReports.push_back(p);
    };
    c.OnEndpointSeen = [this](const std::string& e) {
      std::lock_guard l(mu);
      endpoints.push_back(e);
    };
    c.OnClipText = [this](const PeerInfo&, const std::string& t) {
      std::lock_guard l(mu);
      texts.push_back(t);
    };
  }
  // Runs f with the lock held and returns its result by value, since plain auto drops a reference;
  // a list read this way is a copy that later reports cannot change. f must not call with again,
  // as the mutex is not recursive.
  template <class F>
  auto with(F&& f) {
    std::lock_guard l(mu);
    return f();
  }
};

struct node {
  recorder rec;
  tesstest::TempDir recv;
  std::shared_ptr<Bus> bus;
  // After Stop no callback runs, so the recorder may go.
  ~node() {
    // The destructor body runs before the members are destroyed, so the bus is stopped while rec
    // and recv still exist.
    if (bus) bus->Stop();
  }
};

// A started bus on 127.0.0.1 with discovery off.
std::unique_ptr<node> startNode(const Identity& id, const std::string& alias,
                                const std::function<void(BusConfig&)>& tweak = nullptr) {
  // Made on the heap first: wire stores the address of n->rec, which stays the same when the
  // pointer is returned.
  auto n = std::make_unique<node>();
  BusConfig c{.Identity = &id,
              .Alias = [alias] { return alias; },
              .Model = "test",
              .Platform = "linux",
              .Addr = "127.0.0.1:0",
              .ReceiveDir = nullptr,
              .AutoAccept = nullptr,
              .DisableRadar = true};
  c.ReceiveDir = [dir = n->recv.path().string()] { return dir; };
  n->rec.wire(c);
  // Short, so that tests with peers that never finish a handshake end soon. It is set before tweak
  // runs, which lets a test put its own value, or the default, in its place.
  c.Timing.Handshake = 1000ms;
  if (tweak) tweak(c);
  auto b = StartBus(std::move(c));
  if (!b) {
    // Marks the test as failed with the reason; the caller still has to check for null before
    // using the node.
    ADD_FAILURE() << b.error().message();
    return nullptr;
  }
  n->bus = std::move(*b);
  return n;
}

// Both nodes dial each other at once, which can give two connections for one pair. The one dialed
// by the node with the smaller ID has to win, so small must see its session as outbound and large
// must see its own as inbound.
TEST(Bus, SimultaneousDialsEndOnTheSmallerNodesConnection) {
  const auto& k = keys();
  auto small = startNode(k.ids[0], "small");
  auto large = startNode(k.ids[1], "large");
  ASSERT_TRUE(small && large);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The two threads make the calls overlap. Joining them means just that both dials were asked
    // for, since ConnectEndpoint returns while a dial is still going on; the outcome is polled for
    // below.
    std::jthread a([&] { small->bus->ConnectEndpoint("127.0.0.1", large->bus->Port()); });
    std::jthread b([&] { large->bus->ConnectEndpoint("127.0.0.1", small->bus->Port()); });
    a.join();
    b.join();
    // Each side is compared with a filled optional, so an end that has no session does not pass as
    // settled.
    auto settled = [&] {
      return detail::busProbe(*small->bus).sessionOutbound(k.ids[1].ID) ==
                 std::optional<bool>(true) &&
             detail::busProbe(*large->bus).sessionOutbound(k.ids[0].ID) ==
                 std::optional<bool>(false);
    };
    ASSERT_TRUE(eventually(settled));
    // And the two ends are one connection: it stays, and nothing else comes up.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(settled());
    EXPECT_EQ(small->bus->PeerCount(), 1u);
    EXPECT_EQ(large->bus->PeerCount(), 1u);
    small->bus->SuspendSessions();
    // Large must have dropped the session before the next round, because a dial to an endpoint
    // with a live session is skipped.
    ASSERT_TRUE(eventually([&] { return large->bus->PeerCount() == 0; }));
  }
}

// The bus has the smaller NodeID here, so a connection it accepts is its
// non-preferred direction.
void replaceCase(std::chrono::milliseconds window, std::chrono::milliseconds silence) {
  const auto& k = keys();
  // The window is how long a session must have been silent before a connection in the
  // non-preferred direction may replace it.
  auto n = startNode(k.ids[0], "bus", [&](BusConfig& c) { c.Timing.ReplaceSilent = window; });
  ASSERT_TRUE(n);
  auto first = rawPeer::dial(k.ids[1], n->bus->Port());
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->hello({.Alias = "p", .Model = "", .Platform = "", .ListenPort = 0}));
  ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 1; }));

  // Alive (it keeps pinging): the second connection is refused.
  std::atomic<bool> pinging{true};
  std::jthread pinger([&] {
    while (pinging) {
      (void)first->ping();
      // A ping every 50 ms keeps the silence far below the smallest window used, 400 ms.
      std::this_thread::sleep_for(50ms);
    }
  });
  auto second = rawPeer::dial(k.ids[1], n->bus->Port());
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->hello({.Alias = "p2", .Model = "", .Platform = "", .ListenPort = 0}));
  EXPECT_TRUE(second->closedWithin(2s));
  // Both connections carry the same NodeID, so the count would be 1 whichever had won; the alias
  // tells which one stayed.
  EXPECT_EQ(n->bus->Peers().at(0).Alias, "p");

  // Silent for longer than the replace window: a new connection takes over.
  pinging = false;
  // Joined before the sleep, so no late ping can cut the measured silence short.
  pinger.join();
  std::this_thread::sleep_for(silence);
  auto third = rawPeer::dial(k.ids[1], n->bus->Port());
  ASSERT_TRUE(third);
  ASSERT_TRUE(third->hello({.Alias = "p3", .Model = "", .Platform = "", .ListenPort = 0}));
  // The old connection must be closed as well as taken off the list.
  EXPECT_TRUE(first->closedWithin(2s));
  ASSERT_TRUE(eventually([&] {
    auto p = n->bus->Peers();
    return p.size() == 1 && p[0].Alias == "p3";
  }));
}

TEST(Bus, LiveSessionIsKeptAgainstTheNonPreferredDirectionButASilentOneIsReplaced) {
  // The first row runs the rule with a small window: 600 ms of silence is past 400 ms. The second
  // keeps the default window and is silent for 6 s, so it checks the value that is really used and
  // takes that much longer.
  struct tc {
    const char* name;
    std::chrono::milliseconds window;  // ReplaceSilent
    std::chrono::milliseconds silence;
  } cases[] = {{"scaled", 400ms, 600ms}, {"real time", BusTiming{}.ReplaceSilent, 6000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replaceCase(c.window, c.silence);
  }
}

// The bus dials a peer that listens at two addresses (a device on cable and Wi-Fi, found
// by a beacon and a sweep at once). Were both connections greeted, the two ends could
// admit them in opposite orders and each keep the one the other closed.
TEST(Bus, ADialerGreetsAPeerOnOneConnectionAtATime) {
  const auto& k = keys();
  const HelloPayload hello{.Alias = "peer", .Model = "", .Platform = "", .ListenPort = 0};
  struct tc {
    const char* name;
    int bus, peer;  // indexes into keys(): the bus wins the tie-break when bus < peer
  } cases[] = {{"the winning direction", 0, 1}, {"the losing direction", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = startNode(k.ids[c.bus], "bus");
    ASSERT_TRUE(n);
    auto at1 = rawListener::listen(k.ids[c.peer], "127.0.0.1");
    auto at2 = rawListener::listen(k.ids[c.peer], "127.0.0.2");
    ASSERT_TRUE(at1 && at2);
    n->bus->ConnectEndpoint("127.0.0.1", at1->port());
    n->bus->ConnectEndpoint("127.0.0.2", at2->port());
    auto c1 = at1->accept();
    auto c2 = at2->accept();
    ASSERT_TRUE(c1 && c2) << (c1 ? c2.error().message() : c1.error().message());
    // Both are through TLS; the bus greets on one and closes the other without a word.
    auto f1 = c1->read(500ms);
    auto f2 = c2->read(500ms);
    ASSERT_NE(static_cast<bool>(f1), static_cast<bool>(f2)) << "hellos on both connections";
    auto& greeted = f1 ? *c1 : *c2;
    const auto& quiet = f1 ? f2 : f1;
    EXPECT_EQ((f1 ? f1 : f2)->Type, FrameHello);
    EXPECT_FALSE(quiet.error().is(ErrDeadline())) << "left open: " << quiet.error().message();
    ASSERT_TRUE(greeted.hello(hello));
    ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 1; }));
    auto addrs = detail::busProbe(*n->bus).sessionAddrs(k.ids[c.peer].ID);
    ASSERT_TRUE(addrs);
    EXPECT_EQ(addrs->second, greeted.conn->LocalAddr());
  }
}

// With a live session to the peer, a further connection this node dials is greeted only
// when it wins the tie-break against that session; once the session is silent past the
// replace window, any new one is.
TEST(Bus, ADialerGreetsBesideALiveSessionOnlyWhatWouldReplaceIt) {
  const auto& k = keys();
  const HelloPayload hello{.Alias = "peer", .Model = "", .Platform = "", .ListenPort = 0};
  struct tc {
    const char* name;
    int bus, peer;
    bool existingDialed;  // the live session is one the bus dialed, else one it accepted
    bool silent;          // the session has been silent past the replace window
    bool greeted;
  } cases[] = {
      {"own live session, winning direction", 0, 1, true, false, false},
      {"own live session, losing direction", 1, 0, true, false, false},
      {"peer's live session, losing direction", 1, 0, false, false, false},
      {"peer's live session, winning direction", 0, 1, false, false, true},
      {"own silent session, losing direction", 1, 0, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = startNode(k.ids[c.bus], "bus", [](BusConfig& b) { b.Timing.ReplaceSilent = 300ms; });
    ASSERT_TRUE(n);
    auto at1 = rawListener::listen(k.ids[c.peer], "127.0.0.1");
    auto at2 = rawListener::listen(k.ids[c.peer], "127.0.0.2");
    ASSERT_TRUE(at1 && at2);
    std::optional<rawPeer> first;
    if (c.existingDialed) {
      n->bus->ConnectEndpoint("127.0.0.1", at1->port());
      auto p = at1->accept();
      ASSERT_TRUE(p);
      first = std::move(*p);
    } else {
      auto p = rawPeer::dial(k.ids[c.peer], n->bus->Port());
      ASSERT_TRUE(p);
      first = std::move(*p);
    }
    ASSERT_TRUE(first->hello(hello));
    ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 1; }));
    if (c.silent) std::this_thread::sleep_for(400ms);

    n->bus->ConnectEndpoint("127.0.0.2", at2->port());
    auto second = at2->accept();
    ASSERT_TRUE(second);
    auto f = second->read(500ms);
    if (!c.greeted) {
      // Closed before the bus's hello: the peer never gets as far as admitting it.
      ASSERT_FALSE(f) << "greeted";
      EXPECT_FALSE(f.error().is(ErrDeadline())) << "left open";
      EXPECT_EQ(detail::busProbe(*n->bus).sessionAddrs(k.ids[c.peer].ID)->second,
                first->conn->LocalAddr());
      continue;
    }
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->Type, FrameHello);
    ASSERT_TRUE(second->hello(hello));
    // The new connection takes over at once, and the one it replaced is closed.
    EXPECT_TRUE(first->closedWithin(1s));
    auto addrs = detail::busProbe(*n->bus).sessionAddrs(k.ids[c.peer].ID);
    ASSERT_TRUE(addrs);
    EXPECT_EQ(addrs->second, second->conn->LocalAddr());
  }
}

// Two real nodes dial each other at once, as a node that restarts and the peer that hears
// its beacons do, and each end admits the two connections in the order the case says.
// Whatever the orders, both ends keep the same connection, the one the smaller node
// dialed, and the other one is closed at both ends at once: no session is left open that
// its end does not hold as registered.
TEST(Bus, BothEndsKeepTheSameConnectionWhateverOrderTheyAdmitIn) {
  const auto& k = keys();
  // Holds each connection at the admission step until both have got there, then lets
  // the one named first go on, and the other once the first has been decided.
  struct orderGate {
    explicit orderGate(bool dialed) : dialedFirst(dialed) {}
    const bool dialedFirst;  // the connection this node dialed goes first
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    bool firstDone = false;
    void at(bool outbound, bool admitted) {
      std::unique_lock lock(mu);
      const bool first = outbound == dialedFirst;
      if (admitted) {
        if (first) firstDone = true;
        cv.notify_all();
        return;
      }
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, 2s, [&] { return arrived == 2 && (first || firstDone); });
    }
  };
  struct tc {
    const char* name;
    bool smallDialedFirst, largeDialedFirst;
  } cases[] = {{"winner first at both ends", true, false},
               {"loser first at both ends", false, true},
               {"each end its own first", true, true},
               {"each end the other's first", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orderGate gs(c.smallDialedFirst), gl(c.largeDialedFirst);  // outlive the nodes
    auto small = startNode(k.ids[0], "small");
    auto large = startNode(k.ids[1], "large");
    ASSERT_TRUE(small && large);
    detail::busProbe(*small->bus).setAdmitHook([&gs](const NodeID&, bool outbound, bool admitted) {
      gs.at(outbound, admitted);
    });
    detail::busProbe(*large->bus).setAdmitHook([&gl](const NodeID&, bool outbound, bool admitted) {
      gl.at(outbound, admitted);
    });
    small->bus->ConnectEndpoint("127.0.0.1", large->bus->Port());
    large->bus->ConnectEndpoint("127.0.0.1", small->bus->Port());
    const detail::busProbe ps(*small->bus), pl(*large->bus);
    auto agreed = [&] {
      auto s = ps.sessionAddrs(k.ids[1].ID);
      auto l = pl.sessionAddrs(k.ids[0].ID);
      return s && l && s->first == l->second && s->second == l->first &&
             ps.sessionOutbound(k.ids[1].ID) == std::optional<bool>(true) &&
             ps.openSessions(k.ids[1].ID) == 1 && pl.openSessions(k.ids[0].ID) == 1;
    };
    ASSERT_TRUE(eventually(agreed, 3s));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(agreed());
    {
      std::lock_guard a(gs.mu), b(gl.mu);
      EXPECT_EQ(gs.arrived, 2);
      EXPECT_EQ(gl.arrived, 2);
    }
    small->bus->Stop();
    large->bus->Stop();
  }
}

TEST(Bus, StopWaitsForTheReportOfASessionThatEndedByItself) {
  const auto& k = keys();
  // A's report of the peer's leaving blocks until the test lets it go.
  std::mutex mu;
  std::condition_variable cv;
  bool inReport = false, release = false;
  auto a = startNode(k.ids[0], "a", [&](BusConfig& c) {
    c.OnPeersChanged = [&](const std::vector<PeerInfo>& peers) {
      if (!peers.empty()) return;
      std::unique_lock l(mu);
      inReport = true;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
    };
  });
  auto b = startNode(k.ids[1], "b");
  ASSERT_TRUE(a && b);
  b->bus->ConnectEndpoint("127.0.0.1", a->bus->Port());
  ASSERT_TRUE(eventually([&] { return a->bus->PeerCount() == 1; }));
  b->bus->Stop();  // A's session ends on its own read loop, which then reports it
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return inReport; }));
  }
  std::atomic<bool> stopped{false};
  std::jthread stopper([&] {
    a->bus->Stop();
    stopped = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(stopped.load()) << "Stop returned while a callback was still running";
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  EXPECT_TRUE(stopped.load());
}

TEST(Bus, ConnectEndpointDialsOnlyWhenWarranted) {
  const auto& k = keys();
  auto a = startNode(k.ids[0], "a");
  auto b = startNode(k.ids[1], "b");
  ASSERT_TRUE(a && b);

  // A listener that accepts but never speaks TLS keeps a dial in progress.
  auto mute = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(mute);
  a->bus->ConnectEndpoint("127.0.0.1", (*mute)->Port());
  EXPECT_TRUE(detail::busProbe(*a->bus).isDialing("127.0.0.1", (*mute)->Port()));
  // A second call for an endpoint already being dialed adds nothing: the count below stays at 1.
  a->bus->ConnectEndpoint("127.0.0.1", (*mute)->Port());
  EXPECT_EQ(detail::busProbe(*a->bus).dialsInFlight(), 1u);

  a->bus->ConnectEndpoint("127.0.0.1", b->bus->Port());
  ASSERT_TRUE(eventually([&] { return a->bus->PeerCount() == 1; }));
  // The first dial must have left the table before the next check, or isDialing would be true
  // because of it and not because of a new dial.
  ASSERT_TRUE(eventually(
      [&] { return !detail::busProbe(*a->bus).isDialing("127.0.0.1", b->bus->Port()); }));
  a->bus->ConnectEndpoint("127.0.0.1", b->bus->Port());
  EXPECT_FALSE(detail::busProbe(*a->bus).isDialing("127.0.0.1", b->bus->Port()))
      << "a live session to it exists";
  auto mute2 = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(mute2);
  a->bus->ConnectEndpoint("127.0.0.1", (*mute2)->Port());
  EXPECT_TRUE(detail::busProbe(*a->bus).isDialing("127.0.0.1", (*mute2)->Port()))
      << "the same host on another port is dialed";

  struct {
    const char* host;
    // An empty host, and ports of zero, below zero and above 65535, must not reach the dial table.
    int port;
  } ignored[] = {{"", 5}, {"127.0.0.1", 0}, {"127.0.0.1", -1}, {"127.0.0.1", 70000}};
  for (const auto& c : ignored) {
    a->bus->ConnectEndpoint(c.host, c.port);
    EXPECT_FALSE(detail::busProbe(*a->bus).isDialing(c.host, c.port)) << c.host << ":" << c.port;
  }
}

TEST(Bus, DialsInFlightAreBounded) {
  const auto& k = keys();
  auto n = startNode(k.ids[0], "bus");
  ASSERT_TRUE(n);
  // Endpoints that accept but never finish TLS, as a burst of spoofed beacons would name.
  // All listen before the first dial, so that no dial times out before the last is asked
  // for where making a listener is slow (Wine).
  std::vector<std::unique_ptr<TcpListener>> mutes;
  for (int i = 0; i < 100; ++i) {
    auto l = TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    mutes.push_back(std::move(*l));
  }
  for (const auto& l : mutes) n->bus->ConnectEndpoint("127.0.0.1", l->Port());
  EXPECT_EQ(detail::busProbe(*n->bus).dialsInFlight(), BusLimits{}.Dials);
  EXPECT_LE(detail::busProbe(*n->bus).tasksInFlight(), BusLimits{}.Dials);
  // Once they have timed out, dials start again.
  ASSERT_TRUE(eventually([&] { return detail::busProbe(*n->bus).dialsInFlight() == 0; }, 5s));
  n->bus->ConnectEndpoint("127.0.0.1", mutes.back()->Port());
  EXPECT_EQ(detail::busProbe(*n->bus).dialsInFlight(), 1u);
}

TEST(Bus, HelloRules) {
  const auto& k = keys();
  auto n = startNode(k.ids[0], "bus");
  ASSERT_TRUE(n);
  const std::string hex = k.ids[1].ID.Hex();

  auto blank = rawPeer::dial(k.ids[1], n->bus->Port());
  ASSERT_TRUE(blank);
  ASSERT_TRUE(blank->hello({.Alias = "  ", .Model = "m", .Platform = "p", .ListenPort = 0}));
  ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 1; }));
  auto peers = n->bus->Peers();
  // An alias of blanks counts as none, and the first eight hex digits of the peer's ID stand in
  // for it.
  EXPECT_EQ(peers[0].Alias, hex.substr(0, 8));
  EXPECT_EQ(peers[0].IP, "127.0.0.1");
  EXPECT_TRUE(n->rec.with([&] { return n->rec.endpoints.empty(); })) << "port 0 is no endpoint";

  // The bus's own hello carries its real port and alias.
  auto theirs = blank->read();
  ASSERT_TRUE(theirs);
  ASSERT_EQ(theirs->Type, FrameHello);
  auto h = DecodeHello(std::string_view(reinterpret_cast<const char*>(theirs->Payload.data()),
                                        theirs->Payload.size()));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Alias, "bus");
  EXPECT_EQ(h->ListenPort, n->bus->Port());

  auto withPort = rawPeer::dial(k.ids[2], n->bus->Port());
  ASSERT_TRUE(withPort);
  ASSERT_TRUE(withPort->hello({.Alias = "x", .Model = "", .Platform = "", .ListenPort = 4242}));
  // Exactly one endpoint after two peers: the hello with port 0 added none, and this one joins the
  // address the connection came from with the port the peer named.
  ASSERT_TRUE(
      eventually([&] { return n->rec.with([&] { return n->rec.endpoints.size() == 1; }); }));
  EXPECT_EQ(n->rec.with([&] { return n->rec.endpoints[0]; }), "127.0.0.1:4242");
}

TEST(Bus, ConnectionsThatFailTheHelloAreClosed) {
  const auto& k = keys();
  // The bus runs as ids[1], which makes the first row a peer with the bus's own ID. The limit is
  // 300 ms to keep the late row short.
  auto n = startNode(k.ids[1], "bus", [](BusConfig& c) { c.Timing.Handshake = 300ms; });
  ASSERT_TRUE(n);
  struct tc {
    const char* name;
    const Identity* id;
    std::function<void(rawPeer&)> act;
  } cases[] = {
      {"own node id", &k.ids[1], [](rawPeer& p) { (void)p.hello({.Alias = "me"}); }},
      {"first frame not a hello", &k.ids[2], [](rawPeer& p) { (void)p.ping(); }},
      {"hello not json", &k.ids[2], [](rawPeer& p) { (void)p.send(FrameHello, "{alias"); }},
      {"hello too late", &k.ids[2],
       [](rawPeer& p) {
         // Twice the 300 ms limit, so the hello is sent well after the bus has given up.
         std::this_thread::sleep_for(600ms);
         (void)p.hello({.Alias = "late"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = rawPeer::dial(*c.id, n->bus->Port());
    if (!p) {
      // The own-ID case may already fail in the handshake's last step; either way no session.
      EXPECT_EQ(n->bus->PeerCount(), 0u);
      continue;
    }
    c.act(*p);
    EXPECT_TRUE(p->closedWithin(2s));
    // Closed is not enough: a session that was listed and then dropped would pass the line above
    // if it were still in the count.
    EXPECT_EQ(n->bus->PeerCount(), 0u);
  }
}

TEST(Bus, AHelloAfterTheRealFourSecondsIsTooLate) {
  const auto& k = keys();
  auto n =
      startNode(k.ids[1], "bus", [](BusConfig& c) { c.Timing.Handshake = BusTiming{}.Handshake; });
  ASSERT_TRUE(n);
  auto p = rawPeer::dial(k.ids[2], n->bus->Port());
  ASSERT_TRUE(p);
  // Taken after the dial has returned, when the bus's clock may already be running; the lower
  // bound of 3800 ms, a little under four seconds, leaves room for that.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(p->closedWithin(5s));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 3800ms);
  EXPECT_LE(waited, 4600ms);
  (void)p->hello({.Alias = "late"});
  EXPECT_EQ(n->bus->PeerCount(), 0u);
}

TEST(Bus, PeersAreOrderedByAliasThenHex) {
  const auto& k = keys();
  auto n = startNode(k.ids[0], "bus");
  ASSERT_TRUE(n);
  // b has the smallest ID, the two named a come in descending ID order.
  std::vector<rawPeer> conns;
  // The expected order is 2, 3, 1. It matches neither the order of arrival (1, 3, 2) nor plain ID
  // order (1, 2, 3), so a list sorted by just one of them fails.
  const std::pair<int, const char*> order[] = {{1, "b"}, {3, "a"}, {2, "a"}};
  for (auto [i, alias] : order) {
    auto p = rawPeer::dial(k.ids[i], n->bus->Port());
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->hello({.Alias = alias}));
    // Kept open until the end, or the peers would drop off the list before it is read.
    conns.push_back(std::move(*p));
  }
  ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 3; }));
  auto peers = n->bus->Peers();
  EXPECT_EQ(peers[0].Alias, "a");
  EXPECT_EQ(peers[0].ID, k.ids[2].ID);
  EXPECT_EQ(peers[1].ID, k.ids[3].ID);
  EXPECT_EQ(peers[2].Alias, "b");
  // The report of the last admission follows it from the admitting task.
  ASSERT_TRUE(eventually([&] {
    return n->rec.with(
        [&] { return !n->rec.peerReports.empty() && n->rec.peerReports.back().size() == 3; });
  }));
  auto last = n->rec.with([&] { return n->rec.peerReports.back(); });
  // The list given to the callback is sorted the same way as the one Peers returns.
  EXPECT_EQ(last[0].ID, peers[0].ID);
  EXPECT_EQ(last[2].Alias, "b");
}

TEST(Bus, SessionsFromOneAddressAreCapped) {
  const auto& k = keys();
  // Two sessions per address: the third row is over that, while the fourth comes from another
  // address and gets in, which shows that the cap is not a total.
  auto n = startNode(k.ids[0], "bus", [](BusConfig& c) { c.Limits.SessionsPerHost = 2; });
  ASSERT_TRUE(n);
  struct tc {
    int id;
    const char* source;
    bool admitted;
  } cases[] = {{1, "127.0.0.1", true},
               {2, "127.0.0.1", true},
               {3, "127.0.0.1", false},
               {4, "127.0.0.2", true}};
  std::vector<rawPeer> conns;
  std::size_t want = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto p = rawPeer::dial(k.ids[c.id], n->bus->Port(), 3s, c.source);
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_TRUE(p->hello({.Alias = "p"}));
    if (c.admitted) {
      // Polled, as admission happens on the bus's side some time after the hello was written.
      EXPECT_TRUE(eventually([&] { return n->bus->PeerCount() == want + 1; }));
      ++want;
    } else {
      EXPECT_TRUE(p->closedWithin(2s));
      EXPECT_EQ(n->bus->PeerCount(), want);
    }
    // The refused connection is kept as well; the admitted ones have to stay open to go on holding
    // their places.
    conns.push_back(std::move(*p));
  }
}

TEST(Bus, StartStopAndThePortFallback) {
  const auto& k = keys();
  // An empty configuration has no identity, and that is reported before anything is started.
  EXPECT_EQ(StartBus(BusConfig{}).error().message(), "tesspipe: nil identity");

  // Port 53319 held by someone else (or by another node on this machine already).
  auto holder = TcpListener::Listen(":53319");
  // An empty address asks for the usual port but accepts another when it is taken.
  auto n = startNode(k.ids[0], "bus", [](BusConfig& c) { c.Addr = ""; });
  ASSERT_TRUE(n);
  EXPECT_NE(n->bus->Port(), 53319);
  EXPECT_GT(n->bus->Port(), 0);
  auto p = rawPeer::dial(k.ids[1], n->bus->Port());
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->hello({.Alias = "p"}));
  auto theirs = p->read();
  ASSERT_TRUE(theirs);
  auto h = DecodeHello(std::string_view(reinterpret_cast<const char*>(theirs->Payload.data()),
                                        theirs->Payload.size()));
  ASSERT_TRUE(h);
  // The hello must name the port that was really bound, or peers would dial whoever holds 53319.
  EXPECT_EQ(h->ListenPort, n->bus->Port());
  // On the listener of every address an IPv4 peer still shows with its IPv4 address.
  ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 1; }));
  EXPECT_EQ(n->bus->Peers()[0].IP, "127.0.0.1");

  BusConfig fixed{.Identity = &k.ids[1], .Addr = ":53319", .DisableRadar = true};
  // A port asked for by name has no fallback: when it is taken, the start fails.
  auto refused = StartBus(std::move(fixed));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("tesspipe: listen tcp: "))
      << refused.error().message();

  n->bus->Stop();
  // Stop may be called again; the node's destructor calls it a third time.
  n->bus->Stop();
  EXPECT_EQ(n->bus->PeerCount(), 0u);
  EXPECT_TRUE(p->closedWithin(2s));
  n->bus->ConnectEndpoint("127.0.0.1", 9);
  // After Stop a new endpoint is ignored and starts no dial.
  EXPECT_FALSE(detail::busProbe(*n->bus).isDialing("127.0.0.1", 9));
  EXPECT_FALSE(rawPeer::dial(k.ids[1], n->bus->Port(), 500ms)) << "no longer listening";
}

// A receive cut short by a kill leaves its temporary file; the next start removes it,
// says so in the log, and leaves the user's files alone.
TEST(Bus, AStartRemovesTemporaryFilesThatInterruptedReceivesLeft) {
  std::mutex mu;
  std::vector<std::string> logs;
  std::filesystem::path recv;
  auto n = startNode(keys().ids[0], "bus", [&](BusConfig& c) {
    recv = c.ReceiveDir();
    std::ofstream(recv / "big.iso.part.0a1b2c3d") << std::string(800, 'x');
    std::ofstream(recv / "notes.txt.part") << "the user's";
    c.OnLog = [&](const std::string& line) {
      std::lock_guard l(mu);
      logs.push_back(line);
    };
  });
  ASSERT_TRUE(n);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(recv / "big.iso.part.0a1b2c3d"); }));
  EXPECT_TRUE(std::filesystem::exists(recv / "notes.txt.part"));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(mu);
    return std::count(logs.begin(), logs.end(),
                      "tesspipe: removed 1 temporary files (800 bytes) that interrupted "
                      "receives left") == 1;
  }));
}

// The open-file limit is worth a log line only when the start changed it.
TEST(Bus, TheOpenFileLimitIsLoggedOnlyWhenRaised) {
  EXPECT_EQ(detail::openFileLimitNote(4096, 4096), "");
  EXPECT_EQ(detail::openFileLimitNote(detail::kNoFileLimit, detail::kNoFileLimit), "");
  EXPECT_EQ(detail::openFileLimitNote(1024, 4096),
            "tesspipe: open files: soft limit raised from 1024 to 4096");
  EXPECT_EQ(detail::openFileLimitNote(1024, detail::kNoFileLimit),
            "tesspipe: open files: soft limit raised from 1024 to unlimited");
}

// Text being pushed when Stop comes: the sessions get the drain time to write it, and it
// counts as sent only when it was written.
TEST(Bus, StopGivesQueuedTextItsDrainTimeAndReportsOnlyWhatWasWritten) {
  const auto& k = keys();
  // Bytes without end, for a file that fills the connection.
  class fill final : public ByteSource {
   public:
    Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
      // The buffer is filled whole each time and the count is never 0, so the source has no end of
      // its own.
      std::fill(buf.begin(), buf.end(), std::uint8_t{'f'});
      return buf.size();
    }
  };
  // 1 GiB, far more than the connection and the data queue can hold while nobody reads.
  const std::int64_t big = std::int64_t{1} << 30;
  const OutgoingFile endless{
      .Name = "endless.bin",
      .Size = big,
      .ModUnix = 0,
      .MIME = "",
      .Clipboard = false,
      .Open = []() -> Result<std::unique_ptr<ByteSource>> { return std::make_unique<fill>(); }};
  struct Case {
    const char* name;
    bool peerReads;  // from 100 ms into Stop on
    std::chrono::milliseconds drain;
  } cases[] = {{"the peer reads during the drain", true, 5000ms},
               {"the peer never reads", false, 300ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row gives 5 s, much more than a reading peer needs; the second gives 300 ms, all
    // of which a peer that never reads will use up.
    auto n = startNode(k.ids[0], "bus", [&](BusConfig& cfg) { cfg.Timing.StopDrain = c.drain; });
    ASSERT_TRUE(n);
    auto p = rawPeer::dial(k.ids[1], n->bus->Port());
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->hello({.Alias = "p"}));
    ASSERT_TRUE(p->read());  // the bus's hello
    ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 1; }));

    // The peer reads nothing: the file fills the connection and the data queue, and the
    // write loop waits inside a data frame.
    std::atomic<std::int64_t> queued{0};
    // Run on its own thread because the call blocks once the connection is full.
    auto file = std::async(std::launch::async, [&] {
      return n->bus->SendFiles(
          {}, {endless}, [&](std::int64_t d, std::int64_t) { queued = d; }, k.ids[1].ID);
    });
    std::int64_t seen = -1;
    // Waits until two samples 200 ms apart are equal and not 0, for at most 100 rounds or about 20
    // s. With 0 first and then a count that stops growing, the loop ends one round after the last
    // change.
    for (int i = 0; i < 100 && (queued.load() == 0 || queued.load() != seen); ++i) {
      seen = queued.load();
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_GT(seen, 0);
    // If the rounds ran out while the count was still moving, the connection was never full and
    // the rest would prove nothing.
    ASSERT_EQ(queued.load(), seen) << "the file never stalled";

    auto text = std::async(std::launch::async, [&] {
      return n->bus->PushClipText({}, "pushed at stop", false, k.ids[1].ID);
    });
    // The push must still be waiting: the text sits behind a data frame that cannot be written,
    // and being queued does not count as sent.
    EXPECT_EQ(text.wait_for(100ms), std::future_status::timeout) << "reported sent while queued";
    const auto stopAt = std::chrono::steady_clock::now();
    // Stop blocks while it drains, and this thread has to play the reading peer meanwhile.
    auto stopped = std::async(std::launch::async, [&] {
      n->bus->Stop();
      return std::chrono::steady_clock::now() - stopAt;
    });
    bool arrived = false;
    if (c.peerReads) {
      std::this_thread::sleep_for(100ms);
      // Reads on after the text has come, so that the bus is not held up again, and ends when the
      // connection closes or nothing arrives for 3 s.
      while (auto f = p->read(3s)) {
        if (f->Type == FrameClipText &&
            std::string(f->Payload.begin(), f->Payload.end()) == "pushed at stop")
          arrived = true;
      }
    }
    const auto took = stopped.get();
    auto st = text.get();
    if (c.peerReads) {
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_TRUE(arrived);
      // Stop has to return once the text is written, well before the 5 s are over.
      EXPECT_LT(took, c.drain) << "Stop waited out the whole drain time";
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().is(ErrClosed())) << st.error().message();
      // With a peer that never reads, the whole 300 ms must pass before the text is given up; the
      // line below allows 2 s more for the closing itself.
      EXPECT_GE(took, c.drain);
      EXPECT_LT(took, c.drain + 2s);
    }
    auto fst = file.get();
    // The file fails in both rows, even where the peer reads: the drain time is there for the
    // queued text, not to finish a stream.
    ASSERT_FALSE(fst);
    EXPECT_TRUE(fst.error().is(ErrClosed())) << fst.error().message();
  }
}

// The application is slow with one report while the next peer is admitted: the list it
// is left with must still be the latest, not the one taken before that admission.
TEST(Bus, TheLastPeerReportIsTheLatestListWhenReportsOverlap) {
  const auto& k = keys();
  // These are declared before the node, so they are still there when its destructor stops the bus
  // and the last callbacks end.
  std::mutex mu;
  std::condition_variable cv;
  bool inFirst = false, release = false;
  std::vector<std::size_t> sizes;  // in the order the reports were finished
  auto n = startNode(k.ids[0], "bus", [&](BusConfig& c) {
    c.OnPeersChanged = [&](const std::vector<PeerInfo>& p) {
      std::unique_lock l(mu);
      // Holds up just the first report. A later one finds inFirst set and goes straight on.
      if (sizes.empty() && !inFirst) {
        inFirst = true;
        cv.notify_all();
        // The wait gives up the mutex, so the test thread and an overlapping report can get in.
        // The 3 s limit keeps a failed test from hanging.
        cv.wait_for(l, 3s, [&] { return release; });
      }
      // Recorded after the wait, so the order is that of finishing. If a report of 2 overtook the
      // held one, sizes would be 2, 1 and the stale list would come last; the right outcome is 1,
      // 2.
      sizes.push_back(p.size());
    };
  });
  ASSERT_TRUE(n);
  auto p1 = rawPeer::dial(k.ids[1], n->bus->Port());
  ASSERT_TRUE(p1);
  ASSERT_TRUE(p1->hello({.Alias = "p1"}));
  {
    std::unique_lock l(mu);
    // The second peer may dial only once the first report is being held, otherwise the two would
    // not overlap.
    ASSERT_TRUE(cv.wait_for(l, 3s, [&] { return inFirst; }));
  }
  auto p2 = rawPeer::dial(k.ids[2], n->bus->Port());
  ASSERT_TRUE(p2);
  ASSERT_TRUE(p2->hello({.Alias = "p2"}));
  // The count reaches 2 while the callback is still blocked, so a slow application must not delay
  // an admission.
  ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 2; }));
  std::this_thread::sleep_for(100ms);  // a report of the second admission would be done by now
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(mu);
    return sizes.size() >= 2 && sizes.back() == 2;
  }));
  std::lock_guard l(mu);
  EXPECT_EQ(sizes.front(), 1u);
}

TEST(Bus, ClosingTheLastSessionReportsAnEmptyList) {
  const auto& k = keys();
  auto n = startNode(k.ids[0], "bus");
  ASSERT_TRUE(n);
  auto p = rawPeer::dial(k.ids[1], n->bus->Port());
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->hello({.Alias = "p"}));
  ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 1; }));
  p->conn->Close();
  ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 0; }));
  // Polled apart from the count, because the report may come a moment after the session has left
  // the list.
  ASSERT_TRUE(eventually([&] {
    return n->rec.with(
        [&] { return !n->rec.peerReports.empty() && n->rec.peerReports.back().empty(); });
  }));
  // Taken once the empty list has arrived, so that any further report shows as a change in this
  // number.
  const auto reports = n->rec.with([&] { return n->rec.peerReports.size(); });
  n->bus->SuspendSessions();  // nothing left to suspend, and nothing reported
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(n->rec.with([&] { return n->rec.peerReports.size(); }), reports);
}

// b trusts c from the start and a only once told: a's content is refused until then,
// with the fixed error on a's side and nothing at all stored on b's.
TEST(Bus, ContentFromAPeerIsAcceptedOnlyWhileTheTrustCallbackSaysSo) {
  const auto& k = keys();
  std::atomic<bool> trustA{false};
  std::mutex askedMu;
  std::set<NodeID> asked;
  auto a = startNode(k.ids[0], "a");
  auto b = startNode(k.ids[1], "b", [&](BusConfig& c) {
    c.Trusted = [&](const NodeID& id) {
      std::lock_guard l(askedMu);
      asked.insert(id);
      return id == k.ids[2].ID || (id == k.ids[0].ID && trustA.load());
    };
  });
  auto c = startNode(k.ids[2], "c");
  ASSERT_TRUE(a && b && c);
  a->bus->ConnectEndpoint("127.0.0.1", b->bus->Port());
  c->bus->ConnectEndpoint("127.0.0.1", b->bus->Port());
  ASSERT_TRUE(eventually([&] {
    return b->bus->PeerCount() == 2 && a->bus->PeerCount() == 1 && c->bus->PeerCount() == 1;
  })) << "sessions form with untrusted peers too";

  auto dropped = a->bus->PushClipText({}, "from a", false, k.ids[1].ID);
  ASSERT_FALSE(dropped) << "the sender hears that its text was dropped";
  EXPECT_TRUE(dropped.error().is(ErrPeerNotTrusted()));
  auto refused = a->bus->SendFiles({}, {memFile("a.txt", "from a")}, nullptr, k.ids[1].ID);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "tesspipe: peer rejected stream: device not trusted");
  EXPECT_TRUE(refused.error().is(ErrPeerNotTrusted()));
  const std::vector<std::uint8_t> png{1, 2, 3};
  auto image = a->bus->PushClipImage({}, png, false, k.ids[1].ID);
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().is(ErrPeerNotTrusted()));
  EXPECT_TRUE(tesstest::listTree(b->recv.path()).empty());

  ASSERT_TRUE(c->bus->PushClipText({}, "from c", false, k.ids[1].ID));
  ASSERT_TRUE(c->bus->SendFiles({}, {memFile("c.txt", "from c")}, nullptr, k.ids[1].ID));
  ASSERT_TRUE(eventually([&] { return b->rec.with([&] { return b->rec.texts.size() == 1; }); }));
  EXPECT_EQ(b->rec.with([&] { return b->rec.texts; }), std::vector<std::string>{"from c"});

  trustA = true;  // takes effect with the next text and stream
  ASSERT_TRUE(a->bus->PushClipText({}, "now trusted", false, k.ids[1].ID));
  auto st = a->bus->SendFiles({}, {memFile("a.txt", "from a")}, nullptr, k.ids[1].ID);
  EXPECT_TRUE(st) << st.error().message();
  ASSERT_TRUE(eventually([&] { return b->rec.with([&] { return b->rec.texts.size() == 2; }); }));
  EXPECT_EQ(tesstest::listTree(b->recv.path()), (std::vector<std::string>{"a.txt", "c.txt"}));
  std::lock_guard l(askedMu);
  EXPECT_EQ(asked, (std::set<NodeID>{k.ids[0].ID, k.ids[2].ID}));
}

// Three nodes: a sends to b and c.
struct meshFixture : ::testing::Test {
  std::unique_ptr<node> a, b, c;
  std::mutex logMu;
  std::vector<std::string> log;  // "receiver:name" in arrival order

  void SetUp() override {
    const auto& k = keys();
    // Makes the tweak that startNode applies to one receiver. The name is captured by value,
    // because the callback outlives this function, and both receivers write to the same log so
    // that their order can be compared.
    auto logFiles = [this](const std::string& who) {
      return [this, who](BusConfig& cfg) {
        cfg.OnFileReceived = [this, who](const PeerInfo&, const ReceivedFile& f) {
          std::lock_guard l(logMu);
          log.push_back(who + ":" + f.Name);
        };
      };
    };
    a = startNode(k.ids[0], "a");
    b = startNode(k.ids[1], "b", logFiles("b"));
    c = startNode(k.ids[2], "c", logFiles("c"));
    ASSERT_TRUE(a && b && c);
    a->bus->ConnectEndpoint("127.0.0.1", b->bus->Port());
    a->bus->ConnectEndpoint("127.0.0.1", c->bus->Port());
    // All three counts are needed: a may list a session before the other end does. b and c have no
    // session with each other.
    ASSERT_TRUE(eventually([&] {
      return a->bus->PeerCount() == 2 && b->bus->PeerCount() == 1 && c->bus->PeerCount() == 1;
    }));
  }
};

TEST_F(meshFixture, SendFilesGoesPeerByPeerWithTheGrandTotal) {
  std::int64_t lastDone = 0, total = 0;
  auto st = a->bus->SendFiles(
      {}, {memFile("f1.txt", "one"), memFile("f2.txt", "second")},
      [&](std::int64_t d, std::int64_t t) {
        lastDone = d;
        total = t;
      },
      NodeID{});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(total, 18);
  EXPECT_EQ(lastDone, 18);
  // A receiver answers a file before it reports it: the last report may follow the send.
  const std::vector<std::string> want{"b:f1.txt", "b:f2.txt", "c:f1.txt", "c:f2.txt"};
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(logMu);
    return log == want;
  }));
  std::ifstream in(b->recv / "f2.txt");
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "second");
}

TEST_F(meshFixture, NoMatchingPeer) {
  const auto& k = keys();
  // A running node that nobody has dialed, so it has no sessions; its ID also serves as the target
  // that a does not know.
  auto lone = startNode(k.ids[4], "lone");
  ASSERT_TRUE(lone);
  const std::vector<std::uint8_t> png{1, 2};
  struct tc {
    const char* name;
    Bus* bus;
    // An empty NodeID addresses all peers, as in the test above; any other must match a session.
    NodeID target;
  } cases[] = {{"no session", lone->bus.get(), NodeID{}},
               {"unknown target", a->bus.get(), k.ids[4].ID}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // The three sending operations must fail alike, with the same text and the same error
    // identity.
    Status results[] = {t.bus->PushClipText({}, "x", false, t.target),
                        t.bus->PushClipImage({}, png, false, t.target),
                        t.bus->SendFiles({}, {memFile("f", "x")}, nullptr, t.target)};
    for (const auto& r : results) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "tesspipe: no connected peers");
      EXPECT_TRUE(r.error().is(ErrNoPeers()));
    }
  }
}

TEST_F(meshFixture, ReceivedTextIsNotPushedBackAutomaticallyButByHand) {
  ASSERT_TRUE(a->bus->PushClipText({}, "from a", false, keys().ids[1].ID));
  ASSERT_TRUE(eventually([&] { return b->rec.with([&] { return b->rec.texts.size() == 1; }); }));

  // The added line break does not hide the echo: the text still counts as the one that came from
  // a.
  auto echo = b->bus->PushClipText({}, "from a\r\n", true, NodeID{});
  ASSERT_FALSE(echo);
  EXPECT_TRUE(echo.error().is(ClipEchoSuppressed()));
  // With an empty list of files there is nothing to hold back, even for an automatic push.
  EXPECT_TRUE(b->bus->ShouldSuppressClipFiles({}, true) == false);

  // The same text with automatic false is what the user asked for and is sent, even to the peer it
  // came from.
  ASSERT_TRUE(b->bus->PushClipText({}, "from a", false, NodeID{}));
  ASSERT_TRUE(eventually([&] { return a->rec.with([&] { return a->rec.texts.size() == 1; }); }));
  // Had the automatic push got through, "from a\r\n" would stand here first.
  EXPECT_EQ(a->rec.with([&] { return a->rec.texts[0]; }), "from a");
}

TEST(Bus, NoThreadForAConnectionRefusesItAndTheNodeGoesOn) {
  const auto& k = keys();
  const HelloPayload hello{.Alias = "p", .Model = "", .Platform = "", .ListenPort = 0};
  struct tc {
    // Must equal the name the starter gives its thread, as threadFaults compares the whole string.
    const char* what;
    bool replacing;  // a silent session of the same peer is there, which a new one would replace
  } cases[] = {{"a task", false},
               {"a hello", false},
               {"a session's write loop", false},
               {"a session's read loop", false},
               {"a session's read loop", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.replacing ? ", replacing" : ""));
    // Counted before the node starts, so it can be compared with what is left after everything is
    // torn down.
    const auto baseline = tesstest::threadsOfProcess();
    auto n = startNode(k.ids[0], "bus", [](BusConfig& cfg) { cfg.Timing.ReplaceSilent = 200ms; });
    ASSERT_TRUE(n);
    std::optional<rawPeer> first;
    if (c.replacing) {
      auto p = rawPeer::dial(k.ids[1], n->bus->Port());
      ASSERT_TRUE(p && p->hello(hello));
      first = std::move(*p);
      ASSERT_TRUE(eventually([&] { return n->bus->PeerCount() == 1; }));
      // Past the 200 ms window set above, so the refused connection is one that would really have
      // replaced this session.
      std::this_thread::sleep_for(300ms);  // silent past the replace window
    }
    {
      // Installed after the first session is up, so that the start that fails belongs to the next
      // connection. The block ends before the later dial, which then finds threads again.
      tesstest::threadFaults faults(c.what);
      auto refused = rawPeer::dial(k.ids[1], n->bus->Port());
      // The dial itself may fail if the connection is refused before TLS is done; both outcomes
      // are fine as long as no session comes of it.
      if (refused) {
        (void)refused->hello({.Alias = "refused", .Model = "", .Platform = "", .ListenPort = 0});
        EXPECT_TRUE(refused->closedWithin(2s));
      }
      // Exactly one start failed and one line was logged, which names the thread that could not be
      // started.
      EXPECT_EQ(faults.failed(), 1);
      ASSERT_EQ(faults.lines().size(), 1u);
      EXPECT_NE(faults.lines()[0].find(c.what), std::string::npos);
    }
    if (c.replacing) {
      // The session it was to replace is still the one listed, and still open.
      auto peers = n->bus->Peers();
      ASSERT_EQ(peers.size(), 1u);
      // The replacement must not have pushed the old session out before its own threads were
      // running.
      EXPECT_EQ(peers[0].Alias, "p");
      EXPECT_TRUE(first->ping());
      EXPECT_TRUE(first->read(1s));
      // The ping has just broken the silence, so the window has to pass again before the later
      // connection may take over.
      std::this_thread::sleep_for(300ms);  // and silent again
    } else {
      EXPECT_EQ(n->bus->PeerCount(), 0u);
    }
    // With threads to spare again, the peer gets its session.
    auto later = rawPeer::dial(k.ids[1], n->bus->Port());
    ASSERT_TRUE(later &&
                later->hello({.Alias = "later", .Model = "", .Platform = "", .ListenPort = 0}));
    EXPECT_TRUE(eventually([&] {
      auto p = n->bus->Peers();
      // The count is 1 in both kinds of row; when replacing, it is the alias that shows the change
      // from "p".
      return p.size() == 1 && p[0].Alias == "later";
    }));
    // The node and then both peer connections are torn down by hand, ahead of the thread count
    // below.
    n.reset();
    first.reset();
    later->conn.reset();
    // The count must be back at exactly the starting number: a thread left over from the refused
    // connection would keep it above.
    EXPECT_TRUE(eventually([&] { return tesstest::threadsOfProcess() == baseline; }));
  }
}

}  // namespace
}  // namespace tesspipe
