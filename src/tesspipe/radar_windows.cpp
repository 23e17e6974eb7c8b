// The radar's sockets with Winsock.
#include <cstring>

#include "detail/radar_socket.hpp"
#include "detail/sockopt.hpp"
#include "detail/winsock_windows.hpp"

namespace tesspipe::detail {

namespace {

sockaddr_in toSockaddr(const IPv4Addr& ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&sa.sin_addr, ip.data(), 4);
  return sa;
}

SOCKET sockOf(socketHandle s) { return static_cast<SOCKET>(s); }

}  // namespace

Result<socketHandle> openUDP(const IPv4Addr& ip, int port) {
  auto s = openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, "udp socket");
  if (!s) return fail(s.error());
  if (auto st = udpSocketControl(static_cast<socketHandle>(s->get())); !st) return fail(st.error());
  auto sa = toSockaddr(ip, port);
  if (::bind(s->get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    return fail(wsaError(tess::sprintf("bind %s:%d", ipv4String(ip), port)));
  return static_cast<socketHandle>(s->release());
}

void closeSocket(socketHandle s) {
  if (s != invalidSocket) ::closesocket(sockOf(s));
}

int localPort(socketHandle s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(sockOf(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

Status sendTo(socketHandle s, std::string_view data, const IPv4Addr& to, int port) {
  auto sa = toSockaddr(to, port);
  if (::sendto(sockOf(s), data.data(), static_cast<int>(data.size()), 0,
               reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR)
    return fail(wsaError("sendto"));
  return {};
}

Result<std::optional<datagram>> receiveFrom(socketHandle s, std::span<char> buf,
                                            std::chrono::milliseconds wait) {
  WSAPOLLFD p{sockOf(s), POLLRDNORM, 0};
  const int n = ::WSAPoll(&p, 1, static_cast<int>(wait.count()));
  if (n == SOCKET_ERROR) return fail(wsaError("poll"));
  if (n == 0) return std::optional<datagram>{};
  if (p.revents & POLLNVAL) return fail(wsaError("poll", WSAENOTSOCK));
  sockaddr_storage from{};
  int len = sizeof from;
  const int got = ::recvfrom(sockOf(s), buf.data(), static_cast<int>(buf.size()), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
  if (got == SOCKET_ERROR) {
    switch (const int err = ::WSAGetLastError()) {
      // An ICMP "port unreachable" for an earlier send shows as a reset here, and a
      // datagram larger than the buffer as too long: neither is a beacon to read.
      case WSAEWOULDBLOCK:
      case WSAEINTR:
      case WSAECONNRESET:
      case WSAEMSGSIZE:
        return std::optional<datagram>{};
      default:
        return fail(wsaError("recvfrom", err));
    }
  }
  if (from.ss_family != AF_INET) return std::optional<datagram>{};
  datagram d;
  d.size = static_cast<std::size_t>(got);
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&from);
  std::memcpy(d.from.data(), &sin->sin_addr, 4);
  return std::optional<datagram>{d};
}

Status probeConnect(const IPv4Addr& ip, int port, const std::optional<IPv4Addr>& local,
                    std::chrono::milliseconds timeout, std::stop_token ctx) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  auto s = openSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, "tcp socket");
  if (!s) return fail(s.error());
  if (local) {
    auto la = toSockaddr(*local, 0);
    if (::bind(s->get(), reinterpret_cast<const sockaddr*>(&la), sizeof la) != 0)
      return fail(wsaError("bind"));
  }
  auto sa = toSockaddr(ip, port);
  // Waits in short slices so that a cancelled sweep lets go of its probes quickly.
  auto wait = [&]() -> Status {
    constexpr auto slice = std::chrono::milliseconds(20);
    for (;;) {
      if (ctx.stop_requested()) return fail("tesspipe: probe cancelled");
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left <= std::chrono::milliseconds(0)) return fail("tesspipe: probe timed out");
      auto done = waitConnected(s->get(), std::min(left, slice));
      if (!done) return fail(done.error());
      if (*done) return {};
    }
  };
  return connectNonBlocking(s->get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa, wait,
                            [](int err) { return wsaError("connect", err); });
}

}  // namespace tesspipe::detail
