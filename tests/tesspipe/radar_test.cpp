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
#include "support/thread_faults.hpp"

namespace tesspipe {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kLanFlags = FlagUp | FlagBroadcast | FlagMulticast;

IPv4Addr ip(std::string_view s) { return parseIPv4(s).value(); }

NetInterface iface(std::string name, int index, unsigned flags = kLanFlags) {
  return NetInterface{
      .Index = index, .MTU = 1500, .Name = std::move(name), .HardwareAddr = {}, .Flags = flags};
}

InterfaceNetwork lanNet(std::string name, int index, std::string_view addr, std::string_view mask) {
  auto nets =
      physicalNetworksFrom({InterfaceAddress{iface(std::move(name), index), ip(addr), ip(mask)}});
  EXPECT_EQ(nets.size(), 1u) << addr;
  return nets.at(0);
}

NodeID nodeID(std::uint8_t fill) {
  NodeID id;
  id.Bytes.fill(fill);
  return id;
}

TEST(RadarInterfaces, VirtualInterfacesAndAddressesAreSkipped) {
  struct Case {
    const char* name;
    NetInterface iface;
    std::optional<IPv4Addr> ip;
    bool skip;
  };
  const Case cases[] = {
      {"plain ethernet", iface("eth0", 2), ip("192.168.1.5"), false},
      {"wifi", iface("wlan0", 3), ip("10.0.0.7"), false},
      {"down", iface("eth0", 2, FlagBroadcast | FlagMulticast), ip("192.168.1.5"), true},
      {"loopback flag", iface("lo", 1, kLanFlags | FlagLoopback), ip("192.168.1.5"), true},
      {"point to point", iface("eth1", 2, kLanFlags | FlagPointToPoint), ip("192.168.1.5"), true},
      {"no broadcast", iface("eth0", 2, FlagUp | FlagMulticast), ip("192.168.1.5"), true},
      {"wireguard upper case", iface("WG0", 4), ip("10.8.0.2"), true},
      {"utun", iface("utun3", 5), ip("10.8.0.2"), true},
      {"tap", iface("tap0", 5), ip("10.8.0.2"), true},
      {"cellular", iface("rmnet_data0", 5), ip("10.8.0.2"), true},
      {"v4- clat", iface("v4-rmnet", 5), ip("192.0.0.4"), true},
      {"no ipv4 form", iface("eth0", 2), std::nullopt, true},
      {"loopback address", iface("eth0", 2), ip("127.0.0.2"), true},
      {"link local", iface("eth0", 2), ip("169.254.1.1"), true},
      {"benchmark range", iface("eth0", 2), ip("198.19.0.5"), true},
      {"just past benchmark range", iface("eth0", 2), ip("198.20.0.5"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isVirtualInterface(c.iface, c.ip), c.skip);
  }
}

TEST(RadarInterfaces, NetworksKeepOrderAndComputeBroadcast) {
  auto nets = physicalNetworksFrom({
      InterfaceAddress{iface("eth0", 2), ip("192.168.1.20"), ip("255.255.255.0")},
      InterfaceAddress{iface("eth0", 2), std::nullopt, std::nullopt},  // IPv6
      InterfaceAddress{iface("wg0", 3), ip("10.8.0.2"), ip("255.255.255.0")},
      InterfaceAddress{iface("wlan0", 4), ip("10.1.2.3"), ip("255.255.0.0")},
      InterfaceAddress{iface("eth9", 5), ip("172.16.0.9"), std::nullopt},
  });
  ASSERT_EQ(nets.size(), 3u);
  EXPECT_EQ(nets[0].Interface.Name, "eth0");
  EXPECT_EQ(ipv4String(nets[0].IPNet.IP), "192.168.1.0");
  EXPECT_EQ(ipv4String(nets[0].Broadcast.value()), "192.168.1.255");
  EXPECT_EQ(nets[1].Interface.Name, "wlan0");
  EXPECT_EQ(ipv4String(nets[1].IPNet.IP), "10.1.0.0");
  EXPECT_EQ(ipv4String(nets[1].Broadcast.value()), "10.1.255.255");
  EXPECT_FALSE(nets[2].Broadcast.has_value());
  EXPECT_TRUE(nets[2].IPNet.Contains(ip("172.16.0.9")));
  EXPECT_FALSE(nets[2].IPNet.Contains(ip("172.16.0.10")));
}

TEST(RadarInterfaces, LocalIPForPeerAndLANAddresses) {
  const std::vector<InterfaceNetwork> nets = {
      lanNet("eth0", 2, "192.168.1.20", "255.255.255.0"),
      lanNet("wlan0", 3, "10.1.2.3", "255.255.0.0"),
      lanNet("eth1", 4, "192.168.1.20", "255.255.255.0"),  // shared with eth0
  };
  struct Case {
    const char* host;
    std::optional<std::string> local;
  };
  const Case cases[] = {
      {"192.168.1.77", "192.168.1.20"},
      {"10.1.200.1", "10.1.2.3"},
      {"10.2.0.1", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"fe80::1", std::nullopt},
      {"printer.local", std::nullopt},
      {"192.168.1.077", std::nullopt},  // not read as octal or decimal
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto got = localIPForPeerIn(nets, c.host);
    EXPECT_EQ(got ? std::optional(ipv4String(*got)) : std::nullopt, c.local);
  }
  EXPECT_EQ(lanAddressesOf(nets), (std::vector<std::string>{"10.1.2.3", "192.168.1.20"}));
}

TEST(RadarInterfaces, IPv4MappedAddressesAreUnmapped) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"::ffff:192.168.1.7", "192.168.1.7"},
      {"::FFFF:10.0.0.2", "10.0.0.2"},
      {"192.168.1.7", "192.168.1.7"},
      {"::ffff:", "::ffff:"},
      {"::ffff:1.2.3", "::ffff:1.2.3"},
      {"::ffff:fe80::1", "::ffff:fe80::1"},
      {"fe80::1", "fe80::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unmapIPv4(c.in), c.want);
  }
}

TEST(RadarSweep, SubnetTargets) {
  // Two interfaces in one /24: one pass over it, own addresses left out.
  auto two = buildSubnetTargets({lanNet("eth0", 2, "192.168.1.20", "255.255.255.0"),
                                 lanNet("wlan0", 3, "192.168.1.21", "255.255.255.0")});
  EXPECT_EQ(two.size(), 252u);
  EXPECT_EQ(std::count(two.begin(), two.end(), "192.168.1.20"), 0);
  EXPECT_EQ(std::count(two.begin(), two.end(), "192.168.1.21"), 0);
  EXPECT_EQ(two.front(), "192.168.1.1");
  EXPECT_EQ(two.back(), "192.168.1.254");

  // A /16 is swept only in the /24 around this node's address.
  auto wide = buildSubnetTargets({lanNet("eth0", 2, "10.1.2.3", "255.255.0.0")});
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

TEST(RadarBeacon, EncodeLayout) {
  NodeID id;
  for (std::size_t i = 0; i < id.Bytes.size(); ++i)
    id.Bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  struct Case {
    const char* name;
    int port;
    std::string alias;
    std::uint16_t wirePort;
    std::string wireAlias;
  };
  const Case cases[] = {
      {"plain", 40000, "desk", 40000, "desk"},
      {"no port known", 0, "desk", 53319, "desk"},
      {"port out of range", 70000, "desk", 53319, "desk"},
      {"trimmed", 53319, "  laptop \t\n", 53319, "laptop"},
      {"empty alias", 53319, "   ", 53319, ""},
      {"cut to 64 bytes", 53319, std::string(100, 'x'), 53319, std::string(64, 'x')},
      // 64 bytes hold 21 of these three-byte characters; the 22nd is not split.
      {"cut on a character boundary", 53319,
       [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "\xe4\xb8\xad";
         return s;
       }(),
       53319,
       [] {
         std::string s;
         for (int i = 0; i < 21; ++i) s += "\xe4\xb8\xad";
         return s;
       }()},
      {"cleaned as a hello's alias", 53319, "\u202eevil\x1b[0m  \u2800\u2800 desk", 53319,
       "evil[0m desk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = encodeBeacon(id, c.port, c.alias);
    ASSERT_EQ(b.size(), 23 + c.wireAlias.size());
    EXPECT_EQ(b.substr(0, 4), "TP01");
    EXPECT_EQ((static_cast<unsigned char>(b[4]) << 8) | static_cast<unsigned char>(b[5]),
              c.wirePort);
    EXPECT_EQ(std::memcmp(b.data() + 6, id.Bytes.data(), 16), 0);
    EXPECT_EQ(static_cast<unsigned char>(b[22]), c.wireAlias.size());
    EXPECT_EQ(b.substr(23), c.wireAlias);
  }
}

TEST(RadarBeacon, Decode) {
  const auto id = nodeID(0x42);
  const auto full = encodeBeacon(id, 40000, "desk");
  std::string portZero = encodeBeacon(id, 1, "");
  portZero[4] = portZero[5] = '\0';
  std::string tp02 = full;
  tp02[3] = '2';
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"full beacon", full, 40000},
      {"23 bytes, no alias", encodeBeacon(id, 40000, ""), 40000},
      {"port 0 means the default", portZero, 53319},
      {"22 bytes", full.substr(0, 22), std::nullopt},
      {"other version", tp02, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = decodeBeacon(c.data);
    ASSERT_EQ(b.has_value(), c.port.has_value());
    if (b) {
      EXPECT_EQ(b->Port, *c.port);
      EXPECT_EQ(b->ID, id);
    }
  }
}

// Records what the radar hands to the bus.
struct dialRecorder {
  std::mutex m;
  std::vector<std::pair<std::string, int>> dials;

  radar::DialFn fn() {
    return [this](const std::string& host, int port) {
      std::lock_guard lk(m);
      dials.emplace_back(host, port);
    };
  }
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
    r->handleDatagram(c.data, ip(c.from));
    EXPECT_EQ(rec.take(), c.dials);
  }
  // Every beacon accepted is remembered, the latest first.
  EXPECT_EQ(r->knownEndpoints(),
            (std::vector<std::pair<std::string, int>>{{"10.0.0.5", 40000}, {"10.0.0.6", 53319}}));
}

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
  EXPECT_LE(static_cast<double>(dials.size()), 32 + 16 * took + 2);
  EXPECT_GE(dials.size(), 30u);
  EXPECT_EQ(dials.back(), (std::pair<std::string, int>{"10.9.0.1", 53319}));

  auto known = r->knownEndpoints();
  EXPECT_EQ(known.size(), detail::endpointBook::kDefaultCap);
  EXPECT_NE(std::find(known.begin(), known.end(), std::pair<std::string, int>{"10.9.0.1", 53319}),
            known.end());
}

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

// A listener on 127.0.0.1, any port.
struct loopbackListener {
  int fd = -1;
  int port = 0;
  explicit loopbackListener(std::uint8_t last = 1) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + last);  // 127.0.0.<last>
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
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
  EXPECT_TRUE(detail::probeConnect(lo, l.port, lo, 180ms, {}));
  int closedPort = 0;
  {
    loopbackListener gone;
    closedPort = gone.port;
  }
  EXPECT_FALSE(detail::probeConnect(lo, closedPort, std::nullopt, 180ms, {}));
  std::stop_source cancelled;
  cancelled.request_stop();
  EXPECT_FALSE(detail::probeConnect(lo, l.port, std::nullopt, 180ms, cancelled.get_token()));
}

TEST(RadarSweep, RememberedEndpointsAreProbedAndOneSweepRunsAtATime) {
  loopbackListener live;
  int deadPort = 0;
  {
    loopbackListener gone;
    deadPort = gone.port;
  }
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  dialRecorder rec;
  auto dial = rec.fn();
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

  std::jthread sweep([&] { r->SweepSubnets({}); });
  entered.get_future().wait();
  EXPECT_TRUE(r->sweepInProgress());
  r->SweepSubnets({});  // returns at once while the first one is held in dialPeer
  release.set_value();
  sweep.join();
  EXPECT_FALSE(r->sweepInProgress());
  EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, int>>{{"127.0.0.1", live.port}}));

  r->Stop();
  r->SweepSubnets({});  // a stopped radar does not sweep
  EXPECT_TRUE(rec.take().empty());
}

TEST(RadarSweep, WithoutThreadsTheSweepIsSkippedOrDoneByFewerWorkers) {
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
      tesstest::threadFaults faults("a sweep worker", c.firstFailing, 1000);
      r->SweepSubnets({});
      EXPECT_EQ(faults.failed(), 1);  // the sweep stops starting workers at the first failure
    }
    EXPECT_FALSE(r->sweepInProgress());
    auto got = rec.take();
    std::sort(got.begin(), got.end());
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
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.request_stop();
  });
  r->BurstBeacons(ctx.get_token());
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 600ms);
}

}  // namespace
}  // namespace tesspipe
