#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "detail/connect_posix.hpp"
#include "detail/radar_socket.hpp"
#include "detail/sockaddr.hpp"
#include "detail/sockopt.hpp"
#include "tess/fd_posix.hpp"
#include "tesspipe/hostport.hpp"

namespace tesspipe::detail {

namespace {

Error sysError(std::string_view what, int err) {
  return Error(tess::sprintf("tesspipe: %s: %s", std::string(what), std::strerror(err)));
}

int fdOf(socketHandle s) { return static_cast<int>(s); }

}  // namespace

Result<socketHandle> openUDP(const IPv4Addr& ip, int port) {
  tess::uniqueFd s{::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!s) return fail(sysError("udp socket", errno));
  if (auto st = udpSocketControl(s.get()); !st) return fail(st.error());
  auto sa = toSockaddr(ip, port);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(sysError("bind " + joinHostPort(ipv4String(ip), port), errno));
  }
  return socketHandle{s.release()};
}

void closeSocket(socketHandle s) {
  if (s != invalidSocket) ::close(fdOf(s));
}

int localPort(socketHandle s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fdOf(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

Status sendTo(socketHandle s, std::string_view data, const IPv4Addr& to, int port) {
  auto sa = toSockaddr(to, port);
  if (::sendto(fdOf(s), data.data(), data.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
    return fail(sysError("sendto", errno));
  }
  return {};
}

Result<std::optional<datagram>> receiveFrom(socketHandle s, std::span<char> buf,
                                            std::chrono::milliseconds wait) {
  pollfd p{fdOf(s), POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (n < 0) {
    if (errno == EINTR) return std::optional<datagram>{};
    return fail(sysError("poll", errno));
  }
  if (n == 0) return std::optional<datagram>{};
  if (p.revents & (POLLERR | POLLNVAL)) {
    // A pending ICMP error shows as POLLERR; reading it clears it.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fdOf(s), SOL_SOCKET, SO_ERROR, &err, &len);
    if (p.revents & POLLNVAL) return fail(sysError("poll", EBADF));
  }
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const ssize_t got =
      ::recvfrom(fdOf(s), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::optional<datagram>{};
    return fail(sysError("recvfrom", errno));
  }
  const auto ip = ipv4Of(from);
  if (!ip) return std::optional<datagram>{};
  return std::optional<datagram>{datagram{static_cast<std::size_t>(got), *ip}};
}

Status probeConnect(const IPv4Addr& ip, int port, const std::optional<IPv4Addr>& local,
                    std::chrono::milliseconds timeout, std::stop_token ctx) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  tess::uniqueFd s{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!s) return fail(sysError("tcp socket", errno));
  if (local) {
    auto la = toSockaddr(*local, 0);
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&la), sizeof la) != 0) {
      return fail(sysError("bind", errno));
    }
  }
  auto sa = toSockaddr(ip, port);
  auto waitWritable = [&]() {
    return waitProbe(deadline, ctx, [&](std::chrono::milliseconds slice) -> Result<bool> {
      pollfd p{s.get(), POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(slice.count()) + 1);
      if (n < 0 && errno != EINTR) return fail(sysError("poll", errno));
      return n > 0;
    });
  };
  return connectNonBlocking(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa,
                            waitWritable, [](int err) { return sysError("connect", err); });
}

}  // namespace tesspipe::detail
