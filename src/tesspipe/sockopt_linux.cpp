#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "detail/sockopt.hpp"

namespace tesspipe::detail {

namespace {

Status setInt(socketHandle s, int level, int name, int value, std::string_view what) {
  if (::setsockopt(static_cast<int>(s), level, name, &value, sizeof value) != 0) {
    return fail(tess::sprintf("tesspipe: %s: %s", std::string(what), std::strerror(errno)));
  }
  return {};
}

}  // namespace

// SO_REUSEADDR alone lets several sockets share UDP port 53319 on Linux, and each of
// them receives every broadcast and multicast datagram. SO_REUSEPORT would add nothing
// for beacons and would spread unicast datagrams over the sharing sockets.
Status udpSocketControl(socketHandle s) {
  if (auto st = setInt(s, SOL_SOCKET, SO_REUSEADDR, 1, "address reuse"); !st) return st;
  (void)setInt(s, SOL_SOCKET, SO_BROADCAST, 1, "broadcast");
  return {};
}

Status setMulticastTTL(socketHandle s, int ttl) {
  return setInt(s, IPPROTO_IP, IP_MULTICAST_TTL, ttl, "multicast ttl");
}

Status setMulticastLoop(socketHandle s, bool on) {
  return setInt(s, IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0, "multicast loop");
}

Status joinGroup(socketHandle s, const IPv4Addr& group, int ifindex) {
  ip_mreqn m{};
  std::memcpy(&m.imr_multiaddr, group.data(), 4);
  m.imr_address.s_addr = htonl(INADDR_ANY);
  m.imr_ifindex = ifindex;
  if (::setsockopt(static_cast<int>(s), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
    return fail(tess::sprintf("tesspipe: join multicast group on interface %d: %s", ifindex,
                              std::strerror(errno)));
  }
  return {};
}

Status setMulticastInterface(socketHandle s, int ifindex) {
  ip_mreqn m{};
  m.imr_address.s_addr = htonl(INADDR_ANY);
  m.imr_ifindex = ifindex;
  if (::setsockopt(static_cast<int>(s), IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0) {
    return fail(
        tess::sprintf("tesspipe: multicast interface %d: %s", ifindex, std::strerror(errno)));
  }
  return {};
}

}  // namespace tesspipe::detail
