// TCP over Winsock. Close cannot write to a self-pipe here: each connection and listener
// has a wake socket (winsock_windows.hpp) beside its own in every poll.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "detail/tcp_dial.hpp"
#include "detail/winsock_windows.hpp"

// After winsock2.h: the keep-alive record.
#include <mstcpip.h>

namespace tesspipe {

using detail::uniqueSocket;
using detail::wsaError;

Status TcpConn::SetNoDelay(bool on) {
  const BOOL v = on ? TRUE : FALSE;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) != 0)
    return fail(wsaError("set no-delay"));
  return {};
}

Status TcpConn::SetKeepAlive(std::chrono::seconds period) {
  // SIO_KEEPALIVE_VALS sets the idle time and the probe interval in one call (the count
  // of probes is the system's).
  tcp_keepalive ka{};
  ka.onoff = 1;
  ka.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(period).count());
  ka.keepaliveinterval = ka.keepalivetime;
  DWORD returned = 0;
  if (::WSAIoctl(fd_, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &returned, nullptr,
                 nullptr) != 0)
    return fail(wsaError("set keep-alive"));
  return {};
}

void TcpConn::Close() {
  if (closed_.exchange(true)) return;
  // The socket stays open until destruction so that a thread still inside a poll or a
  // recv never sees its handle reused; shutdown and the wake datagram get everyone out.
  ::shutdown(fd_, SD_BOTH);
  detail::wakeUp(wakeRead_);
}

Status detail::socketsReady() { return winsockReady(); }

// The wake socket is read and written at the same end: a datagram socket needs no
// second one.
Result<std::pair<NativeSocket, NativeSocket>> detail::openWake() {
  auto wake = detail::openWakeSocket();
  if (!wake) return fail(wake.error());
  return std::pair<NativeSocket, NativeSocket>{wake->release(), INVALID_SOCKET};
}

Status detail::setNonBlocking(NativeSocket s) {
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) return fail(wsaError("non-blocking socket"));
  return {};
}

Result<std::optional<std::size_t>> detail::recvSome(NativeSocket s, std::span<std::uint8_t> buf) {
  const int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30));
  for (;;) {
    const int n = ::recv(s, reinterpret_cast<char*>(buf.data()), want, 0);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR) continue;
    if (err == WSAEWOULDBLOCK) return std::optional<std::size_t>();
    return fail(wsaError("read tcp", err));
  }
}

Result<std::optional<std::size_t>> detail::sendSome(NativeSocket s,
                                                    std::span<const std::uint8_t> buf) {
  const int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30));
  for (;;) {
    const int n = ::send(s, reinterpret_cast<const char*>(buf.data()), want, 0);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR) continue;
    if (err == WSAEWOULDBLOCK) return std::optional<std::size_t>();
    return fail(wsaError("write tcp", err));
  }
}

Status detail::waitFor(NativeSocket s, bool forWrite, NativeSocket wake,
                       const std::atomic<bool>& closed, Deadline d) {
  if (closed.load()) return fail(ErrClosed());
  auto st = detail::waitSocket(s, forWrite ? POLLWRNORM : POLLRDNORM, wake, d);
  if (closed.load()) return fail(ErrClosed());
  return st;
}

void detail::closeNative(NativeSocket s) {
  if (s != INVALID_SOCKET) ::closesocket(s);
}

Error detail::lookupError(const std::string& host, int code) {
  return wsaError(tess::sprintf("lookup %s", host), code);
}

Result<std::unique_ptr<TcpConn>> detail::dialOne(
    std::string_view addr, const endpoint& to, const endpoint* local, Deadline d,
    std::stop_token stop, Result<std::unique_ptr<TcpConn>> (*adopt)(NativeSocket)) {
  auto sock = detail::openSocket(to.ss.ss_family, SOCK_STREAM, IPPROTO_TCP,
                                 tess::sprintf("dial %s: socket", addr));
  if (!sock) return fail(sock.error());
  const SOCKET fd = sock->get();
  auto conn = adopt(sock->release());
  if (!conn) return fail(conn.error());
  TcpConn& c = **conn;
  if (local != nullptr && ::bind(fd, local->sa(), local->len) != 0)
    return fail(wsaError(tess::sprintf("dial %s: bind", addr)));
  std::stop_callback onStop(stop, [&c] { c.Close(); });
  auto st = detail::connectNonBlocking(
      fd, to.sa(), to.len,
      [&]() -> Status {
        constexpr auto kSlice = std::chrono::milliseconds(50);  // how soon a cancel is seen
        for (;;) {
          if (c.closed()) return fail(stop.stop_requested() ? ErrCanceled() : ErrClosed());
          const auto left = d == NoDeadline ? kSlice
                                            : std::chrono::ceil<std::chrono::milliseconds>(
                                                  d - std::chrono::steady_clock::now());
          if (left <= std::chrono::milliseconds::zero())
            return fail(errorf("tesspipe: dial %s: %w", addr, ErrDeadline()));
          auto done = detail::waitConnected(fd, std::min(left, kSlice));
          if (!done) return fail(errorf("tesspipe: dial %s: %w", addr, done.error()));
          if (*done) return {};
        }
      },
      [&](int err) { return wsaError(tess::sprintf("dial %s", addr), err); });
  if (!st) return fail(st.error());
  if (stop.stop_requested()) return fail(ErrCanceled());
  return conn;
}

Result<NativeSocket> detail::listenOn(const endpoint& at, std::string_view addr) {
  auto fd = detail::openSocket(at.ss.ss_family, SOCK_STREAM, IPPROTO_TCP,
                               tess::sprintf("listen %s", addr));
  if (!fd) return fail(fd.error());
  // Exclusive use: on Windows SO_REUSEADDR would let another program bind the same
  // port and take connections meant for this one.
  const BOOL on = TRUE, off = FALSE;
  ::setsockopt(fd->get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
  if (at.ss.ss_family == AF_INET6)
    ::setsockopt(fd->get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                 sizeof off);
  if (::bind(fd->get(), at.sa(), at.len) != 0 || ::listen(fd->get(), 512) != 0)
    return fail(wsaError(tess::sprintf("listen %s", addr)));
  return fd->release();
}

Result<detail::acceptResult> detail::acceptOne(NativeSocket listener) {
  const SOCKET fd = ::accept(listener, nullptr, nullptr);
  if (fd != INVALID_SOCKET) return acceptResult{acceptStatus::accepted, fd};
  const int err = ::WSAGetLastError();
  if (err == WSAEINTR || err == WSAECONNRESET || err == WSAECONNABORTED)
    return acceptResult{acceptStatus::gone};
  if (err == WSAEMFILE || err == WSAENOBUFS) return acceptResult{acceptStatus::exhausted};
  if (err == WSAEWOULDBLOCK) return acceptResult{acceptStatus::none};
  return fail(wsaError("accept", err));
}

void TcpListener::Close() {
  if (closed_.exchange(true)) return;
  detail::wakeUp(wakeRead_);
}

}  // namespace tesspipe
