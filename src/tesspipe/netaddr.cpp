#include "detail/netaddr.hpp"

#include <algorithm>
#include <charconv>

#include "detail/netif.hpp"
#include "tess/text.hpp"

namespace tesspipe {

std::string ipv4String(const IPv4Addr& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::optional<IPv4Addr> parseIPv4(std::string_view text) {
  IPv4Addr out{};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // One to three digits, no sign, no leading zeros (which some parsers read as octal).
    const char* start = p;
    unsigned v = 0;
    auto [q, ec] = std::from_chars(p, end, v);
    if (ec != std::errc{} || q == start || q - start > 3 || v > 255) return std::nullopt;
    if (q - start > 1 && *start == '0') return std::nullopt;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    p = q;
  }
  if (p != end) return std::nullopt;
  return out;
}

std::string_view unmapIPv4(std::string_view host) {
  constexpr std::string_view kMapped = "::ffff:";
  if (host.size() <= kMapped.size() || tess::asciiLower(host.substr(0, kMapped.size())) != kMapped)
    return host;
  const auto v4 = host.substr(kMapped.size());
  return parseIPv4(v4) ? v4 : host;
}

bool IPv4Net::Contains(const IPv4Addr& ip) const {
  for (std::size_t i = 0; i < 4; ++i) {
    if ((ip[i] & Mask[i]) != IP[i]) return false;
  }
  return true;
}

bool isVirtualInterface(const NetInterface& iface, const std::optional<IPv4Addr>& ip) {
  const unsigned f = iface.Flags;
  if (!(f & FlagUp) || (f & FlagLoopback) || (f & FlagPointToPoint) || !(f & FlagBroadcast)) {
    return true;
  }
  const std::string name = tess::asciiLower(iface.Name);
  static constexpr std::string_view kPrefixes[] = {
      "utun", "tun", "tap",   "ppp",   "ipsec",  "wg",   "gif", "stf",   "anpi",
      "awdl", "llw", "rmnet", "ccmni", "pdp_ip", "clat", "v4-", "dummy", "sit"};
  for (auto p : kPrefixes) {
    if (name.starts_with(p)) return true;
  }
  if (!ip) return true;
  const IPv4Addr& a = *ip;
  if (a[0] == 127) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  if (a[0] == 198 && (a[1] == 18 || a[1] == 19)) return true;
  return false;
}

std::vector<InterfaceNetwork> physicalNetworksFrom(const std::vector<InterfaceAddress>& addrs) {
  std::vector<InterfaceNetwork> out;
  for (const auto& a : addrs) {
    if (isVirtualInterface(a.Interface, a.IP)) continue;
    InterfaceNetwork n;
    n.Interface = a.Interface;
    n.IP = *a.IP;
    // Without a mask the address stands alone: a /32 and no broadcast address.
    IPv4Addr mask = a.Mask.value_or(IPv4Addr{255, 255, 255, 255});
    IPv4Addr bcast{};
    for (std::size_t i = 0; i < 4; ++i) {
      n.IPNet.IP[i] = static_cast<std::uint8_t>(n.IP[i] & mask[i]);
      bcast[i] = static_cast<std::uint8_t>(n.IP[i] | static_cast<std::uint8_t>(~mask[i]));
    }
    n.IPNet.Mask = mask;
    if (a.Mask) n.Broadcast = bcast;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<InterfaceNetwork> PhysicalLANNetworks() {
  auto addrs = detail::listInterfaceAddresses();
  if (!addrs) return {};
  return physicalNetworksFrom(*addrs);
}

std::optional<IPv4Addr> localIPForPeerIn(const std::vector<InterfaceNetwork>& nets,
                                         std::string_view host) {
  auto ip = parseIPv4(host);
  if (!ip || (*ip)[0] == 127) return std::nullopt;
  for (const auto& n : nets) {
    if (n.IPNet.Contains(*ip)) return n.IP;
  }
  return std::nullopt;
}

std::optional<IPv4Addr> LocalIPForPeer(std::string_view host) {
  if (!parseIPv4(host)) return std::nullopt;  // spare the interface listing
  return localIPForPeerIn(PhysicalLANNetworks(), host);
}

std::vector<std::string> lanAddressesOf(const std::vector<InterfaceNetwork>& nets) {
  std::vector<std::string> out;
  out.reserve(nets.size());
  for (const auto& n : nets) out.push_back(ipv4String(n.IP));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> LANAddresses() { return lanAddressesOf(PhysicalLANNetworks()); }

}  // namespace tesspipe
