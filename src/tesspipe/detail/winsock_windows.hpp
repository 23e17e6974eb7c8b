// What the peer link's Winsock files share: starting Winsock once, errors in words, an
// owner for sockets, and waits that a wake socket can end.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <functional>
#include <string_view>

#include "detail/conn.hpp"
#include "tess/handle.hpp"
#include "tesspipe/error.hpp"

namespace tesspipe::detail {

// Starts Winsock 2.2 for the process on the first call and never stops it (the process's
// end does); every call after says how the first went.
Status winsockReady();

// "tesspipe: <what>: <the system's text of code>", a Winsock or Win32 error code
// (WSAGetLastError() by default).
Error wsaError(std::string_view what, int code);
Error wsaError(std::string_view what);

struct socketTraits {
  using type = SOCKET;
  static type empty() noexcept { return INVALID_SOCKET; }
  static bool valid(SOCKET s) noexcept { return s != INVALID_SOCKET; }
  static int close(SOCKET s) noexcept { return ::closesocket(s); }
};
using uniqueSocket = tess::uniqueHandle<socketTraits>;

// A socket of the family and type that no child process inherits, in non-blocking mode.
// Fails with the system's text after "tesspipe: <what>: ".
Result<uniqueSocket> openSocket(int family, int type, int protocol, std::string_view what);

// The stand-in for a self-pipe: a UDP socket on 127.0.0.1 connected to itself.
// wakeUp(s) sends it one datagram, after which it polls readable for good (it is never
// read), so a wait that includes it ends and every later one ends at once.
Result<uniqueSocket> openWakeSocket();
void wakeUp(SOCKET wake);

// Waits until s is ready for `events` (POLLRDNORM, POLLWRNORM), `wake` (when given) turns
// readable (ErrClosed), or the deadline passes (ErrDeadline). An error or hang-up on s
// counts as ready: the next call on s reports it.
Status waitSocket(SOCKET s, short events, SOCKET wake, Deadline d);

// Connects the non-blocking socket s. While the attempt is in progress it calls `wait`
// (which calls waitConnected in slices of its choosing), whose failure is returned as it
// is; then the socket's own verdict counts, as `describe` of its error code.
Status connectNonBlocking(SOCKET s, const sockaddr* to, int len,
                          const std::function<Status()>& wait,
                          const std::function<Error(int code)>& describe);

// One wait of at most `slice` for a connect in progress on s to end either way; true
// when it ended. WSAPoll is not used here: older Windows 10 never reports a refused
// connect to it.
Result<bool> waitConnected(SOCKET s, std::chrono::milliseconds slice);

}  // namespace tesspipe::detail
