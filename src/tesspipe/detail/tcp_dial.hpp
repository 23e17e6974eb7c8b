// What the two TCP implementations share: socket addresses as text, name lookup,
// DialTCP's walk over the candidate addresses, and the read, write, listen and accept
// loops (tcp.cpp). Each platform brings the system calls those loops make, the one dial
// attempt and the words for a failed lookup (tcp_linux.cpp, tcp_windows.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "detail/sockaddr.hpp"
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

// The two ends of what Close makes readable to wake a blocked wait: a self-pipe, or a
// wake socket and no second end.
Result<std::pair<NativeSocket, NativeSocket>> openWake();
Status setNonBlocking(NativeSocket s);

// One recv or send on a non-blocking socket: the bytes moved (0 from recv: the peer
// closed its side), or none when the socket would block. Interrupted calls are retried.
Result<std::optional<std::size_t>> recvSome(NativeSocket s, std::span<std::uint8_t> buf);
Result<std::optional<std::size_t>> sendSome(NativeSocket s, std::span<const std::uint8_t> buf);

// Waits until s is ready to read (or write), `wake` turns readable or `closed` is set
// (ErrClosed), or the deadline passes (ErrDeadline).
Status waitFor(NativeSocket s, bool forWrite, NativeSocket wake, const std::atomic<bool>& closed,
               Deadline d);

// A listening socket on the candidate address (IPv6 ones take IPv4 too); failures name
// addr.
Result<NativeSocket> listenOn(const endpoint& at, std::string_view addr);

// One accept: `gone` when a connection vanished before it was taken, `exhausted` when the
// system is out of descriptors or memory for now, `none` when no connection waits.
enum class acceptStatus { accepted, gone, exhausted, none };
struct acceptResult {
  acceptStatus status = acceptStatus::none;
  NativeSocket fd{};
};
Result<acceptResult> acceptOne(NativeSocket listener);

// One attempt of DialTCP: a socket of the endpoint's family, bound to local when given,
// connected before the deadline; stop cancels it (ErrCanceled). adopt makes the socket
// a connection.
Result<std::unique_ptr<TcpConn>> dialOne(std::string_view addr, const endpoint& to,
                                         const endpoint* local, Deadline d, std::stop_token stop,
                                         Result<std::unique_ptr<TcpConn>> (*adopt)(NativeSocket));

}  // namespace tesspipe::detail
