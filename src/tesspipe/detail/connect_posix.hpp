// The one non-blocking TCP connect of the peer link's POSIX sockets, shared by dials and
// discovery's probes; each brings its own way of waiting.
#pragma once

#include <sys/socket.h>

#include <functional>

#include "tesspipe/error.hpp"

namespace tesspipe::detail {

// Connects the non-blocking socket fd to `to`. While the attempt is in progress it calls
// `waitWritable`, whose failure is returned as it is; then the socket's own verdict
// counts. An attempt that fails returns `describe` of its errno value.
Status connectNonBlocking(int fd, const sockaddr* to, socklen_t len,
                          const std::function<Status()>& waitWritable,
                          const std::function<Error(int err)>& describe);

}  // namespace tesspipe::detail
