// Interfaces, networks and node IDs for the tests of discovery and its parts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "detail/netaddr.hpp"
#include "tesspipe/nodeid.hpp"

namespace tesstest {

inline constexpr unsigned kLanFlags =
    tesspipe::FlagUp | tesspipe::FlagBroadcast | tesspipe::FlagMulticast;

inline tesspipe::IPv4Addr ip(std::string_view s) { return tesspipe::parseIPv4(s).value(); }

inline tesspipe::NetInterface iface(std::string name, int index, unsigned flags = kLanFlags) {
  return tesspipe::NetInterface{
      .Index = index, .MTU = 1500, .Name = std::move(name), .HardwareAddr = {}, .Flags = flags};
}

// The one network of an address with its mask on a LAN interface.
inline tesspipe::InterfaceNetwork lanNet(std::string name, int index, std::string_view addr,
                                         std::string_view mask) {
  auto nets = tesspipe::physicalNetworksFrom(
      {tesspipe::InterfaceAddress{iface(std::move(name), index), ip(addr), ip(mask)}});
  EXPECT_EQ(nets.size(), 1u) << addr;
  return nets.at(0);
}

inline tesspipe::NodeID nodeID(std::uint8_t fill) {
  tesspipe::NodeID id;
  id.Bytes.fill(fill);
  return id;
}

}  // namespace tesstest
