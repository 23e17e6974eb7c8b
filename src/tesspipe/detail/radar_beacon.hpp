// The beacon datagram a node sends to announce its node ID and TCP port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tesspipe/nodeid.hpp"

namespace tesspipe {

// Beacons.
inline constexpr std::uint16_t kDiscoveryPort = 53319;  // UDP beacons and default TCP port
inline constexpr std::size_t kBeaconAliasMax = 64;
inline constexpr std::size_t kBeaconHeader = 23;

// The beacon datagram: "TP01", port (0 or less becomes 53319), node ID, alias cleaned
// (CleanAlias) and cut to 64 bytes on a character boundary.
std::string encodeBeacon(const NodeID& id, int port, std::string_view alias);

struct Beacon {
  NodeID ID;
  std::uint16_t Port = 0;  // 0 on the wire already mapped to 53319
};
// The node ID and port of a datagram, or none when it is not a beacon. The alias is
// informational and not read.
std::optional<Beacon> decodeBeacon(std::string_view datagram);

}  // namespace tesspipe
