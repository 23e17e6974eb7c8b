// The beacon socket's options with Winsock. Multicast takes an interface by its IPv4
// address here (the index forms are not understood everywhere, Wine among them), so
// the index the radar passes is looked up among the interface addresses first.
#include <cstring>

#include "detail/netif.hpp"
#include "detail/sockopt.hpp"
#include "detail/winsock_windows.hpp"

namespace tesspipe::detail {

namespace {

SOCKET optSocket(socketHandle s) { return static_cast<SOCKET>(s); }

Status setOpt(socketHandle s, int level, int name, const void* value, int len,
              std::string_view what) {
  if (::setsockopt(optSocket(s), level, name, static_cast<const char*>(value), len) != 0)
    return fail(wsaError(what));
  return {};
}

Status setDword(socketHandle s, int level, int name, DWORD value, std::string_view what) {
  return setOpt(s, level, name, &value, sizeof value, what);
}

// The first IPv4 address of the interface with this index; any address for index 0.
Result<in_addr> interfaceAddress(int ifindex) {
  in_addr a{};
  a.s_addr = htonl(INADDR_ANY);
  if (ifindex == 0) return a;
  auto all = listInterfaceAddresses();
  if (!all) return fail(all.error());
  for (const auto& ia : *all) {
    if (ia.Interface.Index != ifindex || !ia.IP) continue;
    std::memcpy(&a, ia.IP->data(), 4);
    return a;
  }
  return fail(errorf("tesspipe: interface %d has no IPv4 address", ifindex));
}

}  // namespace

// Several programs (Tessivo and tessivo-cli, say) share the discovery port through
// SO_REUSEADDR, and each of them receives every broadcast and multicast datagram.
Status udpSocketControl(socketHandle s) {
  if (auto st = setDword(s, SOL_SOCKET, SO_REUSEADDR, TRUE, "address reuse"); !st) return st;
  (void)setDword(s, SOL_SOCKET, SO_BROADCAST, TRUE, "broadcast");
  return {};
}

Status setMulticastTTL(socketHandle s, int ttl) {
  return setDword(s, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<DWORD>(ttl), "multicast ttl");
}

Status setMulticastLoop(socketHandle s, bool on) {
  return setDword(s, IPPROTO_IP, IP_MULTICAST_LOOP, on ? TRUE : FALSE, "multicast loop");
}

Status joinGroup(socketHandle s, const IPv4Addr& group, int ifindex) {
  auto local = interfaceAddress(ifindex);
  if (!local) return fail(local.error());
  ip_mreq m{};
  std::memcpy(&m.imr_multiaddr, group.data(), 4);
  m.imr_interface = *local;
  return setOpt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m,
                tess::sprintf("join multicast group on interface %d", ifindex));
}

Status setMulticastInterface(socketHandle s, int ifindex) {
  auto local = interfaceAddress(ifindex);
  if (!local) return fail(local.error());
  return setOpt(s, IPPROTO_IP, IP_MULTICAST_IF, &*local, sizeof *local,
                tess::sprintf("multicast interface %d", ifindex));
}

}  // namespace tesspipe::detail
