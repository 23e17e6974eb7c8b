// This node's LAN addresses and IPv4 addresses as text, for what the application shows
// and the endpoints it remembers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesspipe {

// An IPv4 address in network byte order.
using IPv4Addr = std::array<std::uint8_t, 4>;

// Text form "a.b.c.d".
std::string ipv4String(const IPv4Addr& ip);
// Parses dotted-decimal IPv4 text; names and IPv6 give none.
std::optional<IPv4Addr> parseIPv4(std::string_view text);
// The dotted IPv4 address inside an IPv4-mapped IPv6 one ("::ffff:a.b.c.d", either case),
// which is how a dual-stack socket names an IPv4 peer; any other text as it is.
std::string_view unmapIPv4(std::string_view host);

// This node's LAN addresses as text, without duplicates, in ascending text order.
std::vector<std::string> LANAddresses();

}  // namespace tesspipe
