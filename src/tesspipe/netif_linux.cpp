/*
 * Lists the machine's network interfaces with their addresses, one result per address. getifaddrs
 * yields a flat list in which one interface can appear several times, so the entries are first
 * gathered by name and then flattened in order of interface index. A failed listing is returned as
 * an error, while an MTU that cannot be read just becomes 0.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "detail/netif.hpp"
#include "tess/fd_posix.hpp"

namespace tesspipe::detail {

namespace {

unsigned flagsOf(unsigned sys) {
  unsigned f = 0;
  if (sys & IFF_UP) f |= FlagUp;
  if (sys & IFF_BROADCAST) f |= FlagBroadcast;
  if (sys & IFF_LOOPBACK) f |= FlagLoopback;
  if (sys & IFF_POINTOPOINT) f |= FlagPointToPoint;
  if (sys & IFF_MULTICAST) f |= FlagMulticast;
  return f;
}

IPv4Addr addrOf(const sockaddr* sa) {
  IPv4Addr a{};
  std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  return a;
}

int mtuOf(const std::string& name) {
  const tess::uniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return 0;
  ifreq r{};
  std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
  return ::ioctl(fd.get(), SIOCGIFMTU, &r) == 0 ? r.ifr_mtu : 0;
}

}  // namespace

Result<std::vector<InterfaceAddress>> listInterfaceAddresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) {
    return fail(tess::sprintf("tesspipe: list interfaces: %s", std::strerror(errno)));
  }
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);

  struct pending {
    NetInterface iface;
    std::vector<InterfaceAddress> addrs;
  };
  std::map<std::string, pending> byName;
  // Index, MTU and flags are looked up once, at the interface's first entry; later entries reuse
  // the record.
  auto ifaceOf = [&](const ifaddrs* a) -> pending& {
    auto [it, fresh] = byName.try_emplace(a->ifa_name);
    if (fresh) {
      NetInterface& i = it->second.iface;
      i.Name = a->ifa_name;
      i.Index = static_cast<int>(::if_nametoindex(a->ifa_name));
      i.MTU = mtuOf(i.Name);
      i.Flags = flagsOf(a->ifa_flags);
    }
    return it->second;
  };

  for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    pending& p = ifaceOf(a);
    if (a->ifa_addr == nullptr) continue;
    switch (a->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        p.iface.HardwareAddr.assign(ll->sll_addr, ll->sll_addr + ll->sll_halen);
        break;
      }
      case AF_INET: {
        InterfaceAddress ia;
        ia.IP = addrOf(a->ifa_addr);
        if (a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET) {
          ia.Mask = addrOf(a->ifa_netmask);
        }
        p.addrs.push_back(std::move(ia));
        break;
      }
      // The IPv6 address itself is not kept: the row has no IP, and isVirtualInterface turns such
      // rows down.
      case AF_INET6:
        p.addrs.push_back(InterfaceAddress{});
        break;
      default:
        break;
    }
  }

  std::vector<const pending*> order;
  for (const auto& [name, p] : byName) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const pending* a, const pending* b) {
    return a->iface.Index < b->iface.Index;
  });
  std::vector<InterfaceAddress> out;
  for (const pending* p : order) {
    // The interface is copied in only now because its hardware address comes in a separate
    // AF_PACKET entry, which need not precede the AF_INET ones.
    for (InterfaceAddress ia : p->addrs) {
      ia.Interface = p->iface;
      out.push_back(std::move(ia));
    }
  }
  return out;
}

}  // namespace tesspipe::detail
