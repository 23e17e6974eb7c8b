#include "detail/sockaddr.hpp"

#include <cstring>

namespace tesspipe::detail {

sockaddr_in toSockaddr(const IPv4Addr& ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&sa.sin_addr, ip.data(), 4);
  return sa;
}

std::optional<IPv4Addr> ipv4Of(const sockaddr_storage& ss) {
  if (ss.ss_family != AF_INET) return std::nullopt;
  IPv4Addr ip{};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
  std::memcpy(ip.data(), &sin->sin_addr, 4);
  return ip;
}

}  // namespace tesspipe::detail
