// TCP over Winsock. Close cannot write to a self-pipe here: each connection and listener
// has a wake socket (winsock_windows.hpp) beside its own in every poll.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "detail/tcp.hpp"
#include "detail/winsock_windows.hpp"

// After winsock2.h: the keep-alive record.
#include <mstcpip.h>

namespace tesspipe {
namespace {

using detail::uniqueSocket;
using detail::wsaError;

std::string sockaddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  } else {
    return "";
  }
  return joinHostPort(host, port);
}

struct endpoint {
  sockaddr_storage ss{};
  int len = 0;
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&ss); }
};

// As on Linux: every candidate address of host:port, an empty passive host meaning
// every local address with IPv6 (dual-stack) first.
Result<std::vector<endpoint>> resolveAll(std::string_view host, int port, bool passive) {
  if (auto s = detail::winsockReady(); !s) return fail(s.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  std::string h(host), p = std::to_string(port);
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(h.empty() ? nullptr : h.c_str(), p.c_str(), &hints, &res); rc != 0)
    return fail(wsaError(tess::sprintf("lookup %s", h), rc));
  std::vector<endpoint> out;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    endpoint e;
    std::memcpy(&e.ss, ai->ai_addr, ai->ai_addrlen);
    e.len = static_cast<int>(ai->ai_addrlen);
    out.push_back(e);
  }
  ::freeaddrinfo(res);
  if (h.empty())
    std::stable_partition(out.begin(), out.end(),
                          [](const endpoint& e) { return e.ss.ss_family == AF_INET6; });
  if (out.empty()) return fail(errorf("tesspipe: lookup %s: no address", h));
  return out;
}

void closeSocket(NativeSocket s) {
  if (s != INVALID_SOCKET) ::closesocket(s);
}

}  // namespace

TcpConn::TcpConn(NativeSocket fd, NativeSocket wakeRead, NativeSocket wakeWrite)
    : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

TcpConn::~TcpConn() {
  closeSocket(fd_);
  closeSocket(wakeRead_);
  closeSocket(wakeWrite_);
}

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
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) remote_ = sockaddrText(ss);
  // Best effort: a socket that refuses these options still works.
  (void)SetNoDelay(true);
  (void)SetKeepAlive(TCPKeepAlivePeriod);
}

std::string TcpConn::LocalAddr() const {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(ss);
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

namespace {

Result<std::unique_ptr<TcpConn>> dialOne(std::string_view addr, const endpoint& to,
                                         const endpoint* local, Deadline d, std::stop_token stop,
                                         Result<std::unique_ptr<TcpConn>> (*adopt)(NativeSocket)) {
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

}  // namespace

Result<std::unique_ptr<TcpConn>> DialTCP(std::string_view addr, std::chrono::nanoseconds timeout,
                                         std::string_view localIP, std::stop_token stop) {
  auto hp = splitHostPort(addr);
  if (!hp) return fail(hp.error());
  if (hp->first.empty()) return fail(errorf("tesspipe: dial %s: missing host", addr));
  auto targets = resolveAll(hp->first, hp->second, false);
  if (!targets) return fail(targets.error());
  std::optional<endpoint> local;
  if (!localIP.empty()) {
    auto l = resolveAll(localIP, 0, false);
    if (!l) return fail(l.error());
    local = l->front();
    std::erase_if(*targets,
                  [&](const endpoint& e) { return e.ss.ss_family != local->ss.ss_family; });
    if (targets->empty())
      return fail(errorf("tesspipe: dial %s: no address of the family of %s", addr, localIP));
  }
  auto d = deadlineIn(timeout);
  Result<std::unique_ptr<TcpConn>> last = fail("tesspipe: dial: no address");
  for (const auto& t : *targets) {
    last = dialOne(addr, t, local ? &*local : nullptr, d, stop, &TcpConn::adopt);
    if (last) {
      (*last)->tune();
      return last;
    }
    if (last.error().is(ErrCanceled())) break;
  }
  return last;
}

TcpListener::TcpListener(NativeSocket fd, NativeSocket wakeRead, NativeSocket wakeWrite)
    : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

TcpListener::~TcpListener() {
  closeSocket(fd_);
  closeSocket(wakeRead_);
  closeSocket(wakeWrite_);
}

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view addr) {
  std::pair<std::string, int> hp{"", 0};
  if (!addr.empty()) {
    auto r = splitHostPort(addr);
    if (!r) return fail(r.error());
    hp = *r;
  }
  auto candidates = resolveAll(hp.first, hp.second, true);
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
  sockaddr_storage bound{};
  int blen = sizeof bound;
  if (::getsockname(l->fd_, reinterpret_cast<sockaddr*>(&bound), &blen) == 0) {
    l->port_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
  return l;
}

std::string TcpListener::Addr() const {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(ss);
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
