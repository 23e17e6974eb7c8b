#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "detail/tls_sink.hpp"

namespace tesspipe::detail {
namespace {

int fdOf(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

int sinkWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n;
  do {
    n = ::send(fdOf(b), data, static_cast<size_t>(len), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
  return static_cast<int>(n);
}

long sinkCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int sinkCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* sinkMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tesspipe socket");
    if (m == nullptr) return;
    if (BIO_meth_set_write(m, sinkWrite) != 1 || BIO_meth_set_ctrl(m, sinkCtrl) != 1 ||
        BIO_meth_set_create(m, sinkCreate) != 1) {
      BIO_meth_free(m);
      return;
    }
    method = m;  // lives for the whole process, shared by every connection
  });
  return method;
}

}  // namespace

BIO* newSocketSink(int fd) {
  BIO_METHOD* m = sinkMethod();
  if (m == nullptr) return nullptr;
  BIO* b = BIO_new(m);
  if (b != nullptr) BIO_set_data(b, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  return b;
}

}  // namespace tesspipe::detail
