#include <algorithm>
#include <cstring>
#include <optional>

#include "detail/tcp_dial.hpp"

namespace tesspipe {

std::string detail::sockaddrText(const sockaddr_storage& ss) {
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

sockaddr_storage detail::boundAddress(NativeSocket s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return ss;
}

int detail::portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  return 0;
}

std::string TcpConn::LocalAddr() const { return detail::sockaddrText(detail::boundAddress(fd_)); }
std::string TcpListener::Addr() const { return detail::sockaddrText(detail::boundAddress(fd_)); }

Result<std::vector<detail::endpoint>> detail::resolveAll(std::string_view host, int port,
                                                         bool passive) {
  if (auto s = socketsReady(); !s) return fail(s.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  std::string h(host), p = std::to_string(port);
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(h.empty() ? nullptr : h.c_str(), p.c_str(), &hints, &res);
  if (rc != 0) return fail(lookupError(h, rc));
  std::vector<endpoint> out;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    endpoint e;
    std::memcpy(&e.ss, ai->ai_addr, ai->ai_addrlen);
    e.len = static_cast<socklen_t>(ai->ai_addrlen);
    out.push_back(e);
  }
  ::freeaddrinfo(res);
  if (h.empty())
    std::stable_partition(out.begin(), out.end(),
                          [](const endpoint& e) { return e.ss.ss_family == AF_INET6; });
  if (out.empty()) return fail(errorf("tesspipe: lookup %s: no address", h));
  return out;
}

Result<std::vector<detail::endpoint>> detail::listenCandidates(std::string_view addr) {
  std::pair<std::string, int> hp{"", 0};
  if (!addr.empty()) {
    auto r = splitHostPort(addr);
    if (!r) return fail(r.error());
    hp = *r;
  }
  return resolveAll(hp.first, hp.second, true);
}

Result<std::unique_ptr<TcpConn>> TcpConn::adopt(NativeSocket fd) {
  auto wake = detail::openWake();
  if (!wake) {
    detail::closeNative(fd);
    return fail(wake.error());
  }
  std::unique_ptr<TcpConn> c(new TcpConn(fd, wake->first, wake->second));
  if (auto s = detail::setNonBlocking(fd); !s) return fail(s.error());
  return c;
}

void TcpConn::tune() {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
    remote_ = detail::sockaddrText(ss);
  // Best effort: a socket that refuses these options still works.
  (void)SetNoDelay(true);
  (void)SetKeepAlive(TCPKeepAlivePeriod);
}

Status TcpConn::waitReady(bool forWrite, Deadline d) {
  return detail::waitFor(fd_, forWrite, wakeRead_, closed_, d);
}

Result<std::size_t> TcpConn::Read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  for (;;) {
    if (closed_.load()) return fail(ErrClosed());
    auto n = detail::recvSome(fd_, buf);
    if (!n) return fail(closed_.load() ? ErrClosed() : n.error());
    if (*n) {
      if (**n > 0) return **n;
      return fail(closed_.load() ? ErrClosed() : ErrEOF());
    }
    if (auto s = waitReady(false, readDeadline_.load()); !s) return fail(s.error());
  }
}

Status TcpConn::Write(std::span<const std::uint8_t> buf) {
  while (!buf.empty()) {
    if (closed_.load()) return fail(ErrClosed());
    auto n = detail::sendSome(fd_, buf);
    if (!n) return fail(closed_.load() ? ErrClosed() : n.error());
    if (*n) {
      buf = buf.subspan(**n);
      continue;
    }
    if (auto s = waitReady(true, writeDeadline_.load()); !s) return s;
  }
  return {};
}

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view addr) {
  auto candidates = detail::listenCandidates(addr);
  if (!candidates) return fail(candidates.error());
  Error lastErr("tesspipe: listen: no address");
  for (const auto& c : *candidates) {
    auto fd = detail::listenOn(c, addr);
    if (!fd) {
      lastErr = fd.error();
      continue;
    }
    auto wake = detail::openWake();
    if (!wake) {
      detail::closeNative(*fd);
      return fail(wake.error());
    }
    std::unique_ptr<TcpListener> l(new TcpListener(*fd, wake->first, wake->second));
    l->port_ = detail::portOf(detail::boundAddress(l->fd_));
    return l;
  }
  return fail(lastErr);
}

Result<std::unique_ptr<TcpConn>> TcpListener::Accept() {
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    if (closed_.load()) return fail(ErrClosed());
    auto a = detail::acceptOne(fd_);
    if (!a) return fail(closed_.load() ? ErrClosed() : a.error());
    switch (a->status) {
      case detail::acceptStatus::accepted: {
        auto c = TcpConn::adopt(a->fd);
        if (!c) return fail(c.error());
        (*c)->tune();
        return c;
      }
      case detail::acceptStatus::gone:
        // A connection that vanished before it was accepted is not the listener's failure.
        continue;
      case detail::acceptStatus::exhausted: {
        // Temporary (a flood ends, handshakes finish): back off up to a second instead
        // of ending the accept loop.
        auto s = detail::waitFor(wakeRead_, false, wakeRead_, closed_, deadlineIn(backoff));
        if (!s && !s.error().is(ErrDeadline())) return fail(s.error());
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      case detail::acceptStatus::none:
        if (auto s = detail::waitFor(fd_, false, wakeRead_, closed_, NoDeadline); !s)
          return fail(s.error());
        continue;
    }
  }
}

TcpConn::TcpConn(NativeSocket fd, NativeSocket wakeRead, NativeSocket wakeWrite)
    : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

TcpConn::~TcpConn() {
  detail::closeNative(fd_);
  detail::closeNative(wakeRead_);
  detail::closeNative(wakeWrite_);
}

TcpListener::TcpListener(NativeSocket fd, NativeSocket wakeRead, NativeSocket wakeWrite)
    : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

TcpListener::~TcpListener() {
  detail::closeNative(fd_);
  detail::closeNative(wakeRead_);
  detail::closeNative(wakeWrite_);
}

Result<std::unique_ptr<TcpConn>> DialTCP(std::string_view addr, std::chrono::nanoseconds timeout,
                                         std::string_view localIP, std::stop_token stop) {
  using detail::endpoint;
  auto hp = splitHostPort(addr);
  if (!hp) return fail(hp.error());
  if (hp->first.empty()) return fail(errorf("tesspipe: dial %s: missing host", addr));
  auto targets = detail::resolveAll(hp->first, hp->second, false);
  if (!targets) return fail(targets.error());
  std::optional<endpoint> local;
  if (!localIP.empty()) {
    auto l = detail::resolveAll(localIP, 0, false);
    if (!l) return fail(l.error());
    local = l->front();
    // Only addresses of the local address's family can be reached from it.
    std::erase_if(*targets,
                  [&](const endpoint& e) { return e.ss.ss_family != local->ss.ss_family; });
    if (targets->empty())
      return fail(errorf("tesspipe: dial %s: no address of the family of %s", addr, localIP));
  }
  // One deadline for all candidates, tried in the resolver's order.
  auto d = deadlineIn(timeout);
  Result<std::unique_ptr<TcpConn>> last = fail("tesspipe: dial: no address");
  for (const auto& t : *targets) {
    last = detail::dialOne(addr, t, local ? &*local : nullptr, d, stop, &TcpConn::adopt);
    if (last) {
      (*last)->tune();
      return last;
    }
    if (last.error().is(ErrCanceled())) break;
  }
  return last;
}

}  // namespace tesspipe
