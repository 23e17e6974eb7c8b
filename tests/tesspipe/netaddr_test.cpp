// Which interfaces and addresses make up the LAN, and IPv4 addresses as text.
#include "detail/netaddr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/radar_fixtures.hpp"

namespace tesspipe {
namespace {

using tesstest::iface;
using tesstest::ip;
using tesstest::kLanFlags;
using tesstest::lanNet;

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

}  // namespace
}  // namespace tesspipe
