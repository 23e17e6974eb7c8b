// What the two TCP implementations share: socket addresses as text, name lookup, and
// DialTCP's walk over the candidate addresses (tcp.cpp). Each platform brings the one
// dial attempt and the words for a failed lookup (tcp_linux.cpp, tcp_windows.cpp).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "detail/tcp.hpp"

namespace tesspipe::detail {

struct endpoint {
  sockaddr_storage ss{};
  socklen_t len = 0;
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&ss); }
};

// "host:port" ("[v6]:port") of an IPv4 or IPv6 address; empty for other families.
std::string sockaddrText(const sockaddr_storage& ss);

// The address a socket is bound to; an empty one (family 0) when the system does not say.
sockaddr_storage boundAddress(NativeSocket s);
// The port of an IPv4 or IPv6 address.
int portOf(const sockaddr_storage& ss);

// Resolves host (numeric addresses, or names through the system resolver) and port into
// every candidate address. An empty passive host means every local address: IPv6 first
// (one dual-stack socket serves both families), then IPv4 for systems without IPv6.
Result<std::vector<endpoint>> resolveAll(std::string_view host, int port, bool passive);

// The addresses a listener on "host:port", ":port" or "" tries, in order.
Result<std::vector<endpoint>> listenCandidates(std::string_view addr);

// The platform's part. Sockets usable (Winsock started); a failed lookup of host with
// getaddrinfo's code in words; a socket closed (none: nothing happens).
Status socketsReady();
Error lookupError(const std::string& host, int code);
void closeNative(NativeSocket s);

// One attempt of DialTCP: a socket of the endpoint's family, bound to local when given,
// connected before the deadline; stop cancels it (ErrCanceled). adopt makes the socket
// a connection.
Result<std::unique_ptr<TcpConn>> dialOne(std::string_view addr, const endpoint& to,
                                         const endpoint* local, Deadline d, std::stop_token stop,
                                         Result<std::unique_ptr<TcpConn>> (*adopt)(NativeSocket));

}  // namespace tesspipe::detail
