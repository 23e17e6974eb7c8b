// A node's identifier, free of any crypto header so that every layer may hold one.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tess/hex.hpp"

namespace tesspipe {

// A node's name on the network: SHA-256 of its Ed25519 public key, cut to 16 bytes.
// Compares bytewise. All zeros names nobody, which as a target means every peer.
struct NodeID {
  std::array<std::uint8_t, 16> Bytes{};

  // 32 lowercase hex digits, first byte first.
  std::string Hex() const { return tess::hexLower(Bytes); }
  bool IsZero() const { return *this == NodeID{}; }

  friend auto operator<=>(const NodeID&, const NodeID&) = default;
};

// The NodeID written as 32 hex digits (either case); nothing for any other text.
inline std::optional<NodeID> ParseNodeID(std::string_view hex) {
  NodeID id;
  if (!tess::decodeHex(hex, id.Bytes)) return std::nullopt;
  return id;
}

}  // namespace tesspipe
