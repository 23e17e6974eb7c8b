// The radar's sockets with Winsock.

#include "detail/radar_socket.hpp"
#include "detail/sockaddr.hpp"
#include "detail/sockopt.hpp"
#include "detail/winsock_windows.hpp"
#include "tesspipe/hostport.hpp"

namespace tesspipe::detail {

namespace {

SOCKET sockOf(socketHandle s) { return static_cast<SOCKET>(s); }

}  // namespace

Result<socketHandle> openUDP(const IPv4Addr& ip, int port) {
  auto s = openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, "udp socket");
  if (!s) return fail(s.error());
  if (auto st = udpSocketControl(static_cast<socketHandle>(s->get())); !st) return fail(st.error());
  auto sa = toSockaddr(ip, port);
  if (::bind(s->get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    return fail(wsaError("bind " + joinHostPort(ipv4String(ip), port)));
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
  const auto ip = ipv4Of(from);
  if (!ip) return std::optional<datagram>{};
  return std::optional<datagram>{datagram{static_cast<std::size_t>(got), *ip}};
}

Status probeConnect(const IPv4Addr& ip, int port, const std::optional<IPv4Addr>& local,
                    std::chrono::milliseconds timeout, std::stop_token ctx) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto s = openSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, "tcp socket");
  if (!s) return fail(s.error());
  if (local) {
    auto la = toSockaddr(*local, 0);
    if (::bind(s->get(), reinterpret_cast<const sockaddr*>(&la), sizeof la) != 0)
      return fail(wsaError("bind"));
  }
  auto sa = toSockaddr(ip, port);
  auto wait = [&]() {
    return waitProbe(deadline, ctx, [&](std::chrono::milliseconds slice) {
      return waitConnected(s->get(), slice);
    });
  };
  return connectNonBlocking(s->get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa, wait,
                            [](int err) { return wsaError("connect", err); });
}

}  // namespace tesspipe::detail
