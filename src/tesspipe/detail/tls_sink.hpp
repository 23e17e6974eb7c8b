// The socket end of a TLS connection's write side.
#pragma once

#include <openssl/bio.h>

namespace tesspipe::detail {

// A BIO that writes to the socket fd without ever raising SIGPIPE: a peer that vanished
// fails that one connection with EPIPE instead of ending the process. Null on failure.
BIO* newSocketSink(int fd);

}  // namespace tesspipe::detail
