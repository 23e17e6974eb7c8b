// Discovery logic without the system's interfaces: every socket here stays on 127.0.0.1,
// and no radar is started (Start would join the multicast group on a real interface).
#include "detail/radar.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "detail/radar_limits.hpp"
#include "detail/radar_socket.hpp"
#include "support/radar_fixtures.hpp"
#include "support/thread_faults.hpp"

namespace tesspipe {
namespace {

using namespace std::chrono_literals;
using tesstest::ip;
using tesstest::lanNet;
using tesstest::nodeID;

TEST(RadarSweep, SubnetTargets) {
  // Two interfaces in one /24: one pass over it, own addresses left out.
  auto two = buildSubnetTargets({lanNet("eth0", 2, "192.168.1.20", "255.255.255.0"),
                                 lanNet("wlan0", 3, "192.168.1.21", "255.255.255.0")});
  // A /24 has 256 addresses; without .0, .255 and the two own ones 252 are left.
  EXPECT_EQ(two.size(), 252u);
  EXPECT_EQ(std::count(two.begin(), two.end(), "192.168.1.20"), 0);
  EXPECT_EQ(std::count(two.begin(), two.end(), "192.168.1.21"), 0);
  EXPECT_EQ(two.front(), "192.168.1.1");
  EXPECT_EQ(two.back(), "192.168.1.254");

  // A /16 is swept only in the /24 around this node's address.
  auto wide = buildSubnetTargets({lanNet("eth0", 2, "10.1.2.3", "255.255.0.0")});
  // 254 host addresses less the own one. The whole /16 would hold more than 65000.
  EXPECT_EQ(wide.size(), 253u);
  EXPECT_TRUE(std::all_of(wide.begin(), wide.end(),
                          [](const std::string& h) { return h.starts_with("10.1.2."); }));

  // Three networks stop at 512, the third cut short.
  auto three = buildSubnetTargets({lanNet("eth0", 2, "192.168.1.20", "255.255.255.0"),
                                   lanNet("eth1", 3, "192.168.2.20", "255.255.255.0"),
                                   lanNet("eth2", 4, "192.168.3.20", "255.255.255.0")});
  ASSERT_EQ(three.size(), 512u);
  EXPECT_EQ(three.back(), "192.168.3.6");
  EXPECT_TRUE(buildSubnetTargets({}).empty());
}

// Records what the radar hands to the bus.
struct dialRecorder {
  // Needed because a sweep dials from its worker threads while the test thread reads the list.
  std::mutex m;
  std::vector<std::pair<std::string, int>> dials;

  // The function keeps a pointer to this recorder, so the recorder has to outlive the radar. The
  // tests declare it first for that reason.
  radar::DialFn fn() {
    return [this](const std::string& host, int port) {
      std::lock_guard lk(m);
      dials.emplace_back(host, port);
    };
  }
  // Empties the list under the same lock, so each call returns just the dials made since the one
  // before.
  std::vector<std::pair<std::string, int>> take() {
    std::lock_guard lk(m);
    return std::exchange(dials, {});
  }
};

TEST(RadarBeacon, ReceivedBeaconsLeadToDials) {
  const auto self = nodeID(0x01);
  const auto online = nodeID(0x02);
  const auto other = nodeID(0x03);
  dialRecorder rec;
  // The callbacks supply the alias, the port, whether a peer has a live session, and the dialling.
  // The last argument is this node's own ID.
  auto r = newRadar([] { return std::string("me"); }, [] { return 53319; },
                    [&](const NodeID& id) { return id == online; }, rec.fn(), self);
  std::string portZero = encodeBeacon(other, 1, "");
  portZero[4] = portZero[5] = '\0';
  struct Case {
    const char* name;
    std::string data;
    const char* from;
    std::vector<std::pair<std::string, int>> dials;
  };
  const Case cases[] = {
      {"own beacon looped back", encodeBeacon(self, 53319, "me"), "10.0.0.1", {}},
      {"zero node id", encodeBeacon(NodeID{}, 53319, ""), "10.0.0.2", {}},
      {"peer with a live session", encodeBeacon(online, 53319, ""), "10.0.0.3", {}},
      {"not a beacon", "hello there, this is no beacon", "10.0.0.4", {}},
      {"port 40000", encodeBeacon(other, 40000, "x"), "10.0.0.5", {{"10.0.0.5", 40000}}},
      {"port 0", portZero, "10.0.0.6", {{"10.0.0.6", 53319}}},
      {"same endpoint again at once", encodeBeacon(other, 40000, "x"), "10.0.0.5", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Feeds the datagram in directly, with no socket involved, and the dial is expected by the
    // time the call returns.
    r->handleDatagram(c.data, ip(c.from));
    EXPECT_EQ(rec.take(), c.dials);
  }
  // Every beacon accepted is remembered, the latest first.
  EXPECT_EQ(r->knownEndpoints(),
            (std::vector<std::pair<std::string, int>>{{"10.0.0.5", 40000}, {"10.0.0.6", 53319}}));
}

// Beacons from thousands of made-up addresses must neither cause a dial each nor crowd out a known
// peer.
TEST(RadarBeacon, SpoofedFloodIsBounded) {
  dialRecorder rec;
  auto r = newRadar({}, {}, {}, rec.fn(), nodeID(0x01));
  r->rememberEndpoint("10.9.0.1", 53319);  // a peer known from an earlier session
  const auto beacon = encodeBeacon(nodeID(0x07), 53319, "spoof");
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5000; ++i) {
    IPv4Addr from{10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                  static_cast<std::uint8_t>(i)};
    r->handleDatagram(beacon, from);
  }
  // The known peer still gets through in the middle of the flood.
  r->handleDatagram(encodeBeacon(nodeID(0x09), 53319, "real"), ip("10.9.0.1"));
  auto dials = rec.take();
  // A burst of 32, then 16 a second (slow sanitizer builds take a while for the loop).
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // If the loop takes half a second, the bound is 32 + 8 + 2 = 42. The extra 2 leaves room for the
  // known peer's dial, which does not draw on the rate limit.
  EXPECT_LE(static_cast<double>(dials.size()), 32 + 16 * took + 2);
  // The limit must not choke everything either: nearly the whole initial burst has to go out.
  EXPECT_GE(dials.size(), 30u);
  EXPECT_EQ(dials.back(), (std::pair<std::string, int>{"10.9.0.1", 53319}));

  auto known = r->knownEndpoints();
  // The flood has filled the book to its cap, yet the known peer is still in it, because entries
  // known from beacons alone are evicted before confirmed ones.
  EXPECT_EQ(known.size(), detail::endpointBook::kDefaultCap);
  EXPECT_NE(std::find(known.begin(), known.end(), std::pair<std::string, int>{"10.9.0.1", 53319}),
            known.end());
}

// A listener on 127.0.0.1, any port.
struct loopbackListener {
  // Owned by this object and closed in the destructor, so a listener must not be copied.
  int fd = -1;
  int port = 0;
  explicit loopbackListener(std::uint8_t last = 1) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The sum is done in host order before htonl: for last = 2 it gives 127.0.0.2.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + last);  // 127.0.0.<last>
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // The kernel completes connections into the backlog by itself, so a probe succeeds although
    // nobody calls accept.
    EXPECT_EQ(::listen(fd, 16), 0);
    // The bind left the port at 0 for the system to choose, so the real number has to be read
    // back.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~loopbackListener() { ::close(fd); }
};

TEST(RadarSweep, ProbeConnect) {
  loopbackListener l;
  const IPv4Addr lo = ip("127.0.0.1");
  EXPECT_TRUE(detail::probeConnect(lo, l.port, std::nullopt, 180ms, {}));
  // The same probe with an explicit local address to connect from.
  EXPECT_TRUE(detail::probeConnect(lo, l.port, lo, 180ms, {}));
  int closedPort = 0;
  {
    // Closed at the end of the block, which leaves a port number that was just valid but has no
    // listener.
    loopbackListener gone;
    closedPort = gone.port;
  }
  EXPECT_FALSE(detail::probeConnect(lo, closedPort, std::nullopt, 180ms, {}));
  std::stop_source cancelled;
  cancelled.request_stop();
  // The listener is up, so the failure can come only from the token, which was stopped before the
  // call.
  EXPECT_FALSE(detail::probeConnect(lo, l.port, std::nullopt, 180ms, cancelled.get_token()));
}

TEST(RadarSweep, RememberedEndpointsAreProbedAndOneSweepRunsAtATime) {
  loopbackListener live;
  int deadPort = 0;
  {
    loopbackListener gone;
    deadPort = gone.port;
  }
  // Two signals hold the first sweep in place: entered reports that it has reached the dial, and
  // release lets it go on.
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  dialRecorder rec;
  auto dial = rec.fn();
  // Lets just the first dial block. A second set_value on the same promise would throw.
  std::atomic<bool> first{true};
  auto r = newRadar(
      {}, {}, {},
      [&](const std::string& host, int port) {
        dial(host, port);
        if (first.exchange(false)) {
          entered.set_value();
          released.wait();
        }
      },
      nodeID(0x01));
  r->networksFn = [] { return std::vector<InterfaceNetwork>{}; };  // no subnet sweep
  r->rememberEndpoint("127.0.0.1", live.port);
  r->rememberEndpoint("127.0.0.2", deadPort);
  r->rememberEndpoint("printer.local", 53319);  // names are not resolved
  r->rememberEndpoint("", 53319);               // ignored
  r->rememberEndpoint("127.0.0.3", 0);          // ignored
  EXPECT_EQ(r->knownEndpoints().size(), 3u);

  // Runs on its own thread because the dial callback blocks until the test releases it.
  std::jthread sweep([&] { r->SweepSubnets({}); });
  // Without this wait the check below could run before the sweep has begun.
  entered.get_future().wait();
  EXPECT_TRUE(r->sweepInProgress());
  r->SweepSubnets({});  // returns at once while the first one is held in dialPeer
  release.set_value();
  sweep.join();
  EXPECT_FALSE(r->sweepInProgress());
  // One dial in all: the second sweep added none, and neither did the dead port or the name.
  EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, int>>{{"127.0.0.1", live.port}}));

  r->Stop();
  r->SweepSubnets({});  // a stopped radar does not sweep
  EXPECT_TRUE(rec.take().empty());
}

TEST(RadarSweep, WithoutThreadsTheSweepIsSkippedOrDoneByFewerWorkers) {
  // The elements are built in place, with no copy that would close a descriptor early. Three
  // loopback addresses give three distinct hosts to remember.
  loopbackListener live[] = {loopbackListener(1), loopbackListener(2), loopbackListener(3)};
  std::vector<std::pair<std::string, int>> all;
  for (std::uint8_t i = 0; i < 3; ++i)
    all.emplace_back("127.0.0." + std::to_string(i + 1), live[i].port);
  struct tc {
    const char* name;
    int firstFailing;  // the first worker start that fails; every later one fails too
    bool allDialed;
  } cases[] = {{"no worker", 1, false}, {"one worker", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialRecorder rec;
    auto r = newRadar({}, {}, {}, rec.fn(), nodeID(0x01));
    r->networksFn = [] { return std::vector<InterfaceNetwork>{}; };  // no subnet sweep
    for (const auto& [host, port] : all) r->rememberEndpoint(host, port);
    {
      // Lasts until the end of the inner block, so the second sweep below can start its threads
      // again.
      tesstest::threadFaults faults("a sweep worker", c.firstFailing, 1000);
      r->SweepSubnets({});
      EXPECT_EQ(faults.failed(), 1);  // the sweep stops starting workers at the first failure
    }
    // The mark must be cleared even if no worker could start; otherwise the next sweep would take
    // this one for still running.
    EXPECT_FALSE(r->sweepInProgress());
    auto got = rec.take();
    // Workers may dial in any order, while the list to compare with is already sorted by host.
    std::sort(got.begin(), got.end());
    // With the second start failing, the one worker that did start has to go through all three
    // endpoints alone.
    EXPECT_EQ(got, c.allDialed ? all : decltype(all){});
    // The next sweep with threads to spare does the whole work again.
    r->SweepSubnets({});
    got = rec.take();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, all);
  }
}

TEST(RadarBeacon, BurstEndsWhenCancelled) {
  auto r = newRadar({}, {}, {}, {}, nodeID(0x01));  // not started: beacons go nowhere
  r->networksFn = [] { return std::vector<InterfaceNetwork>{}; };
  std::stop_source ctx;
  const auto t0 = std::chrono::steady_clock::now();
  // Declared after ctx, so it is joined before ctx is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.request_stop();
  });
  r->BurstBeacons(ctx.get_token());
  const auto took = std::chrono::steady_clock::now() - t0;
  // The burst must still be going when the stop comes at 100 ms, with 10 ms of tolerance. The
  // upper bound shows that the stop cuts it short instead of letting it run on.
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 600ms);
}

}  // namespace
}  // namespace tesspipe
