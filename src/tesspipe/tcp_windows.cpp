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

// wakeRead_ holds the wake socket; a datagram socket needs no second end, so wakeWrite_
// stays empty.
Result<std::unique_ptr<TcpConn>> TcpConn::adopt(NativeSocket fd) {
  uniqueSocket s(fd);
  auto wake = detail::openWakeSocket();
  if (!wake) return fail(wake.error());
  u_long on = 1;
  if (::ioctlsocket(fd, FIONBIO, &on) != 0) return fail(wsaError("non-blocking socket"));
  return std::unique_ptr<TcpConn>(new TcpConn(s.release(), wake->release(), INVALID_SOCKET));
}

void TcpConn::tune() {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
    remote_ = detail::sockaddrText(ss);
  // Best effort: a socket that refuses these options still works.
  (void)SetNoDelay(true);
  (void)SetKeepAlive(TCPKeepAlivePeriod);
}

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

Status TcpConn::waitReady(bool forWrite, Deadline d) {
  if (closed_.load()) return fail(ErrClosed());
  auto s = detail::waitSocket(fd_, forWrite ? POLLWRNORM : POLLRDNORM, wakeRead_, d);
  if (closed_.load()) return fail(ErrClosed());
  return s;
}

Result<std::size_t> TcpConn::Read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  const int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30));
  for (;;) {
    if (closed_.load()) return fail(ErrClosed());
    const int n = ::recv(fd_, reinterpret_cast<char*>(buf.data()), want, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return fail(closed_.load() ? ErrClosed() : ErrEOF());
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR) continue;
    if (err != WSAEWOULDBLOCK)
      return fail(closed_.load() ? ErrClosed() : wsaError("read tcp", err));
    if (auto s = waitReady(false, readDeadline_.load()); !s) return fail(s.error());
  }
}

Status TcpConn::Write(std::span<const std::uint8_t> buf) {
  while (!buf.empty()) {
    if (closed_.load()) return fail(ErrClosed());
    const int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30));
    const int n = ::send(fd_, reinterpret_cast<const char*>(buf.data()), want, 0);
    if (n >= 0) {
      buf = buf.subspan(static_cast<std::size_t>(n));
      continue;
    }
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR) continue;
    if (err != WSAEWOULDBLOCK)
      return fail(closed_.load() ? ErrClosed() : wsaError("write tcp", err));
    if (auto s = waitReady(true, writeDeadline_.load()); !s) return s;
  }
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

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view addr) {
  auto candidates = detail::listenCandidates(addr);
  if (!candidates) return fail(candidates.error());
  uniqueSocket fd;
  Error lastErr("tesspipe: listen: no address");
  for (const auto& c : *candidates) {
    auto s = detail::openSocket(c.ss.ss_family, SOCK_STREAM, IPPROTO_TCP,
                                tess::sprintf("listen %s", addr));
    if (!s) {
      lastErr = s.error();
      continue;
    }
    fd = std::move(*s);
    // Exclusive use: on Windows SO_REUSEADDR would let another program bind the same
    // port and take connections meant for this one.
    const BOOL on = TRUE, off = FALSE;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
    if (c.ss.ss_family == AF_INET6)
      ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                   sizeof off);
    if (::bind(fd.get(), c.sa(), c.len) == 0 && ::listen(fd.get(), 512) == 0) break;
    lastErr = wsaError(tess::sprintf("listen %s", addr));
    fd.reset();
  }
  if (!fd) return fail(lastErr);
  auto wake = detail::openWakeSocket();
  if (!wake) return fail(wake.error());
  std::unique_ptr<TcpListener> l(new TcpListener(fd.release(), wake->release(), INVALID_SOCKET));
  l->port_ = detail::portOf(detail::boundAddress(l->fd_));
  return l;
}

Result<std::unique_ptr<TcpConn>> TcpListener::Accept() {
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    if (closed_.load()) return fail(ErrClosed());
    const SOCKET fd = ::accept(fd_, nullptr, nullptr);
    if (fd != INVALID_SOCKET) {
      auto c = TcpConn::adopt(fd);
      if (!c) return fail(c.error());
      (*c)->tune();
      return c;
    }
    const int err = ::WSAGetLastError();
    // A connection that vanished before it was accepted is not the listener's failure.
    if (err == WSAEINTR || err == WSAECONNRESET || err == WSAECONNABORTED) continue;
    // Out of sockets or buffers is temporary: back off up to a second instead of ending
    // the accept loop.
    if (err == WSAEMFILE || err == WSAENOBUFS) {
      auto s = detail::waitSocket(wakeRead_, POLLRDNORM, wakeRead_, deadlineIn(backoff));
      if (!s && !s.error().is(ErrDeadline())) return fail(s.error());
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    if (err != WSAEWOULDBLOCK) {
      if (closed_.load()) return fail(ErrClosed());
      return fail(wsaError("accept", err));
    }
    if (auto s = detail::waitSocket(fd_, POLLRDNORM, wakeRead_, NoDeadline); !s) {
      return fail(closed_.load() ? ErrClosed() : s.error());
    }
  }
}

void TcpListener::Close() {
  if (closed_.exchange(true)) return;
  detail::wakeUp(wakeRead_);
}

}  // namespace tesspipe
