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

// The first 16 bytes of SHA-256 of a node's Ed25519 public key. Ordered byte by byte;
// the zero value is no node (and, as a send target, all peers).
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
