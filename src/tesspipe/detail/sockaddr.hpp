// The system's socket address types, and the IPv4 addresses of the radar's sockets in
// that form; the same on POSIX systems and with Winsock.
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

#include <optional>

#include "tesspipe/netaddr.hpp"

namespace tesspipe::detail {

sockaddr_in toSockaddr(const IPv4Addr& ip, int port);
// The address of an IPv4 socket address; none for other families.
std::optional<IPv4Addr> ipv4Of(const sockaddr_storage& ss);

}  // namespace tesspipe::detail
