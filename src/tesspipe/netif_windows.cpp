// The interface listing from GetAdaptersAddresses. Windows has no interface flags as
// such: they are read off the adapter's type and state.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "detail/netif.hpp"
// After winsock2.h: the adapter records.
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "detail/winsock_windows.hpp"
#include "tess/wide_windows.hpp"

namespace tesspipe::detail {

namespace {

unsigned flagsOf(const IP_ADAPTER_ADDRESSES& a) {
  unsigned f = 0;
  if (a.OperStatus == IfOperStatusUp) f |= FlagUp;
  if (a.IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
    f |= FlagLoopback;
  } else if (a.IfType == IF_TYPE_PPP || a.IfType == IF_TYPE_TUNNEL) {
    f |= FlagPointToPoint;
  } else {
    f |= FlagBroadcast;  // Ethernet, Wi-Fi and the like
  }
  if (!(a.Flags & IP_ADAPTER_NO_MULTICAST)) f |= FlagMulticast;
  return f;
}

IPv4Addr maskOf(unsigned prefix) {
  const std::uint32_t bits = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefix, 32u));
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

}  // namespace

Result<std::vector<InterfaceAddress>> listInterfaceAddresses() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list can grow between the call that sizes it and the one that fills it.
  std::vector<std::uint64_t> buf;  // 8-byte aligned for the records
  ULONG size = 16 * 1024;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.assign(size / sizeof(std::uint64_t) + 1, 0);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc == ERROR_NO_DATA) return std::vector<InterfaceAddress>{};
  if (rc != NO_ERROR) return fail(wsaError("list interfaces", static_cast<int>(rc)));

  struct adapter {
    NetInterface iface;
    std::vector<InterfaceAddress> addrs;
  };
  std::vector<adapter> found;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr;
       a = a->Next) {
    adapter ad;
    ad.iface.Index = static_cast<int>(a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex);
    ad.iface.MTU = a->Mtu == ~ULONG{0} ? 0 : static_cast<int>(a->Mtu);
    ad.iface.Name = a->FriendlyName != nullptr ? tess::narrow(a->FriendlyName) : std::string();
    ad.iface.HardwareAddr.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
    ad.iface.Flags = flagsOf(*a);
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      if (sa->sa_family == AF_INET) {
        InterfaceAddress ia;
        IPv4Addr ip{};
        std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        ia.IP = ip;
        ia.Mask = maskOf(u->OnLinkPrefixLength);
        ad.addrs.push_back(std::move(ia));
      } else if (sa->sa_family == AF_INET6) {
        ad.addrs.push_back(InterfaceAddress{});
      }
    }
    found.push_back(std::move(ad));
  }
  std::stable_sort(found.begin(), found.end(), [](const adapter& x, const adapter& y) {
    return x.iface.Index < y.iface.Index;
  });
  std::vector<InterfaceAddress> out;
  for (const adapter& ad : found) {
    for (InterfaceAddress ia : ad.addrs) {
      ia.Interface = ad.iface;
      out.push_back(std::move(ia));
    }
  }
  return out;
}

}  // namespace tesspipe::detail
