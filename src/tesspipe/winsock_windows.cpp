#include "detail/winsock_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "tess/syserror_windows.hpp"

namespace tesspipe::detail {

Status winsockReady() {
  static const Status started = []() -> Status {
    WSADATA data{};
    if (const int rc = ::WSAStartup(MAKEWORD(2, 2), &data); rc != 0)
      return fail(wsaError("start winsock", rc));
    return {};
  }();
  return started;
}

Error wsaError(std::string_view what, int code) {
  return errorf("tesspipe: %s: %s", what, tess::systemText(static_cast<DWORD>(code)));
}

Error wsaError(std::string_view what) { return wsaError(what, ::WSAGetLastError()); }

Result<uniqueSocket> openSocket(int family, int type, int protocol, std::string_view what) {
  if (auto s = winsockReady(); !s) return fail(s.error());
  uniqueSocket s(::WSASocketW(family, type, protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s) return fail(wsaError(what));
  u_long on = 1;
  if (::ioctlsocket(s.get(), FIONBIO, &on) != 0) return fail(wsaError(what));
  return s;
}

Result<uniqueSocket> openWakeSocket() {
  auto s = openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, "wake socket");
  if (!s) return fail(s.error());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (::bind(s->get(), reinterpret_cast<const sockaddr*>(&a), len) != 0 ||
      ::getsockname(s->get(), reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::connect(s->get(), reinterpret_cast<const sockaddr*>(&a), len) != 0)
    return fail(wsaError("wake socket"));
  return s;
}

void wakeUp(SOCKET wake) {
  const char b = 1;
  (void)::send(wake, &b, 1, 0);
}

namespace {

// Milliseconds to the deadline for a poll, rounded up so that a wake-up never comes just
// before it and spins; -1 for none, 0 when it passed.
int pollTimeout(Deadline d) {
  if (d == NoDeadline) return -1;
  const auto left = d - std::chrono::steady_clock::now();
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  return static_cast<int>(
      std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
}

}  // namespace

Status waitSocket(SOCKET s, short events, SOCKET wake, Deadline d) {
  for (;;) {
    if (d != NoDeadline && std::chrono::steady_clock::now() >= d) return fail(ErrDeadline());
    WSAPOLLFD p[2] = {{s, events, 0}, {wake, POLLRDNORM, 0}};
    const ULONG count = wake == INVALID_SOCKET ? 1 : 2;
    const int n = ::WSAPoll(p, count, pollTimeout(d));
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return fail(wsaError("poll"));
    }
    if (count == 2 && p[1].revents != 0) return fail(ErrClosed());
    if (p[0].revents != 0) return {};  // ready, or an error the next call reports
  }
}

Result<bool> waitConnected(SOCKET s, std::chrono::milliseconds slice) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::max(slice, std::chrono::milliseconds(0)));
  timeval tv{static_cast<long>(us.count() / 1000000), static_cast<long>(us.count() % 1000000)};
  const int n = ::select(0, nullptr, &writable, &failed, &tv);
  if (n == SOCKET_ERROR) return fail(wsaError("select"));
  return n > 0;
}

Status connectNonBlocking(SOCKET s, const sockaddr* to, int len,
                          const std::function<Status()>& wait,
                          const std::function<Error(int code)>& describe) {
  if (::connect(s, to, len) == 0) return {};
  const int err = ::WSAGetLastError();
  if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return fail(describe(err));
  if (auto w = wait(); !w) return w;
  int soErr = 0;
  int elen = sizeof soErr;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &elen) != 0)
    soErr = ::WSAGetLastError();
  if (soErr != 0) return fail(describe(soErr));
  return {};
}

}  // namespace tesspipe::detail
