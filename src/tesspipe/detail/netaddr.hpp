// The interfaces and IPv4 networks of this node, and which of them count as the
// physical LAN. The listing itself is netif.hpp's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesspipe/netaddr.hpp"

namespace tesspipe {

// Interface flags as the system reports them.
enum NetFlags : unsigned {
  FlagUp = 1u << 0,
  FlagBroadcast = 1u << 1,
  FlagLoopback = 1u << 2,
  FlagPointToPoint = 1u << 3,
  FlagMulticast = 1u << 4,
};

// The system's record of one network interface.
struct NetInterface {
  int Index = 0;
  int MTU = 0;
  std::string Name;
  std::vector<std::uint8_t> HardwareAddr;
  unsigned Flags = 0;
};

// An IPv4 network: the masked address and its mask.
struct IPv4Net {
  IPv4Addr IP{};
  IPv4Addr Mask{};

  bool Contains(const IPv4Addr& ip) const;
};

// One IPv4 address of a physical LAN interface, with its network.
struct InterfaceNetwork {
  NetInterface Interface;
  IPv4Addr IP{};
  IPv4Net IPNet;
  std::optional<IPv4Addr> Broadcast;  // none when the mask is not an IPv4 mask
};

// One address as the system lists it for an interface: an IPv4 address with its mask,
// or (ip empty) an address of another family.
struct InterfaceAddress {
  NetInterface Interface;
  std::optional<IPv4Addr> IP;
  std::optional<IPv4Addr> Mask;
};

// True when the interface or address is not part of the physical LAN: down, loopback,
// point-to-point, no broadcast, a tunnel/VPN/cellular name, a non-IPv4, loopback or
// link-local address, or the 198.18.0.0/15 benchmark range.
bool isVirtualInterface(const NetInterface& iface, const std::optional<IPv4Addr>& ip);

// The LAN networks among the listed addresses, in the listing's order.
std::vector<InterfaceNetwork> physicalNetworksFrom(const std::vector<InterfaceAddress>& addrs);

// This node's LAN networks, from the system's interfaces; empty on failure.
std::vector<InterfaceNetwork> PhysicalLANNetworks();

// This node's address on the network of `host` (an IPv4 literal; names are not
// resolved), or none for loopback, IPv6, names and hosts on no own network.
std::optional<IPv4Addr> LocalIPForPeer(std::string_view host);
std::optional<IPv4Addr> localIPForPeerIn(const std::vector<InterfaceNetwork>& nets,
                                         std::string_view host);

// LANAddresses (tesspipe/netaddr.hpp) over the given networks.
std::vector<std::string> lanAddressesOf(const std::vector<InterfaceNetwork>& nets);

}  // namespace tesspipe
