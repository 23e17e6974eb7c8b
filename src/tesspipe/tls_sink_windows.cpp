// Winsock never raises a signal for a vanished peer, so OpenSSL's own socket BIO serves
// as the write side.
#include "detail/tls_sink.hpp"

namespace tesspipe::detail {

BIO* newSocketSink(int fd) { return BIO_new_socket(fd, BIO_NOCLOSE); }

}  // namespace tesspipe::detail
