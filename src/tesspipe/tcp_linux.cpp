#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "detail/connect_posix.hpp"
#include "detail/tcp_dial.hpp"
#include "tess/fd_posix.hpp"

namespace tesspipe {
namespace {

Error sysErr(std::string_view what, int err = errno) {
  return errorf("tesspipe: %s: %s", what, std::strerror(err));
}

Status makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(sysErr("pipe"));
  return {};
}

// Waits until fd is ready for the given events, the wake pipe becomes readable (closed)
// or the deadline passes.
Status waitFd(int fd, short events, int wake, const std::atomic<bool>& closed, Deadline d) {
  for (;;) {
    if (closed.load()) return fail(ErrClosed());
    int timeout = -1;
    if (d != NoDeadline) {
      auto left = d - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return fail(ErrDeadline());
      // Round up so that a wake-up never comes just before the deadline and spins.
      timeout = static_cast<int>(std::min<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
    }
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int n = ::poll(p, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysErr("poll"));
    }
    if (closed.load() || (p[1].revents & POLLIN)) return fail(ErrClosed());
    if (p[0].revents != 0) return {};  // ready, or an error the next call reports
  }
}

}  // namespace

Status TcpConn::SetNoDelay(bool on) {
  int v = on ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0)
    return fail(sysErr("set no-delay"));
  return {};
}

Status TcpConn::SetKeepAlive(std::chrono::seconds period) {
  int on = 1, secs = static_cast<int>(period.count());
  if (::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs) != 0 ||
      ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs) != 0)
    return fail(sysErr("set keep-alive"));
  return {};
}

void TcpConn::Close() {
  if (closed_.exchange(true)) return;
  // The descriptor stays open until destruction so that a thread still inside poll or
  // recv never sees it reused; shutdown and the wake byte get everyone out.
  ::shutdown(fd_, SHUT_RDWR);
  char b = 1;
  (void)!::write(wakeWrite_, &b, 1);
}

Status detail::connectNonBlocking(int fd, const sockaddr* to, socklen_t len,
                                  const std::function<Status()>& waitWritable,
                                  const std::function<Error(int err)>& describe) {
  if (::connect(fd, to, len) == 0) return {};
  if (errno != EINPROGRESS && errno != EINTR) return fail(describe(errno));
  if (auto w = waitWritable(); !w) return w;
  int err = 0;
  socklen_t elen = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) err = errno;
  if (err != 0) return fail(describe(err));
  return {};
}

Status detail::socketsReady() { return {}; }

Result<std::pair<int, int>> detail::openWake() {
  int wake[2];
  if (auto s = makePipe(wake); !s) return fail(s.error());
  return std::pair{wake[0], wake[1]};
}

Status detail::setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return {};
}

Result<std::optional<std::size_t>> detail::recvSome(int fd, std::span<std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    return fail(sysErr("read tcp"));
  }
}

Result<std::optional<std::size_t>> detail::sendSome(int fd, std::span<const std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::send(fd, buf.data(), buf.size(), MSG_NOSIGNAL);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    return fail(sysErr("write tcp"));
  }
}

Status detail::waitFor(int fd, bool forWrite, int wake, const std::atomic<bool>& closed,
                       Deadline d) {
  return waitFd(fd, forWrite ? POLLOUT : POLLIN, wake, closed, d);
}

void detail::closeNative(int fd) {
  if (fd >= 0) ::close(fd);
}

Error detail::lookupError(const std::string& host, int code) {
  return errorf("tesspipe: lookup %s: %s", host, ::gai_strerror(code));
}

Result<std::unique_ptr<TcpConn>> detail::dialOne(std::string_view addr, const endpoint& to,
                                                 const endpoint* local, Deadline d,
                                                 std::stop_token stop,
                                                 Result<std::unique_ptr<TcpConn>> (*adopt)(int)) {
  int fd = ::socket(to.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errorf("tesspipe: dial %s: socket: %s", addr, std::strerror(errno)));
  auto conn = adopt(fd);
  if (!conn) return fail(conn.error());
  TcpConn& c = **conn;
  if (local != nullptr && ::bind(fd, local->sa(), local->len) != 0)
    return fail(errorf("tesspipe: dial %s: bind: %s", addr, std::strerror(errno)));
  std::stop_callback onStop(stop, [&c] { c.Close(); });
  auto st = detail::connectNonBlocking(
      fd, to.sa(), to.len,
      [&]() -> Status {
        if (auto w = c.waitReady(true, d); !w) {
          if (stop.stop_requested()) return fail(ErrCanceled());
          return fail(errorf("tesspipe: dial %s: %w", addr, w.error()));
        }
        return {};
      },
      [&](int err) { return errorf("tesspipe: dial %s: %s", addr, std::strerror(err)); });
  if (!st) return fail(st.error());
  if (stop.stop_requested()) return fail(ErrCanceled());
  return conn;
}

Result<int> detail::listenOn(const endpoint& at, std::string_view addr) {
  tess::uniqueFd fd(::socket(at.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(errorf("tesspipe: listen %s: %s", addr, std::strerror(errno)));
  int on = 1, off = 0;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (at.ss.ss_family == AF_INET6)
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(fd.get(), at.sa(), at.len) != 0 || ::listen(fd.get(), 512) != 0)
    return fail(errorf("tesspipe: listen %s: %s", addr, std::strerror(errno)));
  return fd.release();
}

Result<detail::acceptResult> detail::acceptOne(int listener) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) return acceptResult{acceptStatus::accepted, fd};
  if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
    return acceptResult{acceptStatus::gone};
  if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
    return acceptResult{acceptStatus::exhausted};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return acceptResult{acceptStatus::none};
  return fail(sysErr("accept"));
}

void TcpListener::Close() {
  if (closed_.exchange(true)) return;
  char b = 1;
  (void)!::write(wakeWrite_, &b, 1);
}

}  // namespace tesspipe
