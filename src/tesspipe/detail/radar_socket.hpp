// The radar's plain sockets: UDP for beacons and a TCP connect probe. Portable
// declarations; radar_linux.cpp and radar_windows.cpp implement them, radar_socket.cpp
// holds what they share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "tesspipe/error.hpp"
#include "tesspipe/netaddr.hpp"

namespace tesspipe::detail {

using socketHandle = std::intptr_t;
inline constexpr socketHandle invalidSocket = -1;

// A non-blocking UDP IPv4 socket bound to ip:port (port 0: any free port), with the
// options of udpSocketControl set before the bind.
Result<socketHandle> openUDP(const IPv4Addr& ip, int port);
void closeSocket(socketHandle s);
// The socket's local port, 0 when unknown.
int localPort(socketHandle s);

// Sends one datagram; a full buffer counts as a failure (the socket never blocks).
Status sendTo(socketHandle s, std::string_view data, const IPv4Addr& to, int port);

struct datagram {
  std::size_t size = 0;
  IPv4Addr from{};
};
// Waits up to `wait` for one datagram; none when the wait passed. Datagrams from
// addresses other than IPv4 are dropped and reported as none.
Result<std::optional<datagram>> receiveFrom(socketHandle s, std::span<char> buf,
                                            std::chrono::milliseconds wait);

// The part of a probe both platforms share: waits for its connect until `deadline` in
// slices of 20 ms, so that a cancelled sweep lets go of its probes quickly. `slice`
// waits at most the time it is given and says whether the connect ended either way.
Status waitProbe(std::chrono::steady_clock::time_point deadline, std::stop_token ctx,
                 const std::function<Result<bool>(std::chrono::milliseconds)>& slice);

// A plain TCP connect to ip:port (from `local`, any port, when given) that gives up
// after `timeout` or when ctx is cancelled; the connection is closed at once, nothing
// is sent on it.
Status probeConnect(const IPv4Addr& ip, int port, const std::optional<IPv4Addr>& local,
                    std::chrono::milliseconds timeout, std::stop_token ctx);

}  // namespace tesspipe::detail
