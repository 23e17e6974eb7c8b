#include "detail/tls.hpp"

#include <cerrno>
#include <cstring>

#include "detail/ossl.hpp"
#include "detail/tls_notes.hpp"
#include "detail/tls_sink.hpp"

namespace tesspipe {

using detail::osslError;

namespace {

// Encrypted records gather up to this much before they go to the socket together.
constexpr long kGatherBytes = 256 * 1024;
// Received bytes read from the socket at once, ahead of the record being decrypted.
constexpr std::size_t kReadAheadBytes = 128 * 1024;

// What one SSL call asks for next.
enum class sslNext { done, wantRead, wantWrite, eof, failed };

struct sslOutcome {
  sslNext next;
  std::optional<Error> err;
  int reason = 0;  // OpenSSL reason code of the first queued error
};

// Classifies the result of an SSL call; must run right after it, on the same thread and
// under the same lock, because it reads the thread's OpenSSL error queue.
sslOutcome classify(SSL* ssl, int ret, std::string_view what) {
  int code = SSL_get_error(ssl, ret);
  switch (code) {
    case SSL_ERROR_NONE:
      return {sslNext::done, std::nullopt};
    case SSL_ERROR_WANT_READ:
      return {sslNext::wantRead, std::nullopt};
    case SSL_ERROR_WANT_WRITE:
      return {sslNext::wantWrite, std::nullopt};
    case SSL_ERROR_ZERO_RETURN:
      return {sslNext::eof, std::nullopt};
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        // The peer closed the socket without close_notify (or it was reset).
        if (errno == 0 || errno == ECONNRESET || errno == EPIPE)
          return {sslNext::eof, std::nullopt};
        return {sslNext::failed, errorf("tesspipe: %s: %s", what, std::strerror(errno))};
      }
      [[fallthrough]];
    default: {
      int reason = ERR_GET_REASON(ERR_peek_error());
      // A peer that drops the socket without close_notify has simply gone: frames are
      // self-delimiting, so a truncated stream is caught one level up.
      if (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return {sslNext::eof, std::nullopt};
      }
      return {sslNext::failed, osslError(what), reason};
    }
  }
}

}  // namespace

TlsConn::TlsConn(std::unique_ptr<TcpConn> tcp, SSL* ssl)
    : tcp_(std::move(tcp)), notes_(std::make_unique<detail::handshakeNotes>()), ssl_(ssl) {}

TlsConn::~TlsConn() {
  tcp_->Close();
  SSL_free(ssl_);
}

Result<std::unique_ptr<TlsConn>> TlsConn::make(std::unique_ptr<TcpConn> tcp, const TLSConfig& cfg,
                                               bool server) {
  if (cfg.native() == nullptr || cfg.isServer() != server)
    return fail("tesspipe: tls configuration for the wrong side");
  SSL* ssl = SSL_new(cfg.native());
  if (ssl == nullptr) return fail(osslError("tls session"));
  const int fd = static_cast<int>(tcp->nativeHandle());
  BIO* rbio = BIO_new_socket(fd, BIO_NOCLOSE);
  BIO* sock = detail::newSocketSink(fd);
  BIO* gather = BIO_new(BIO_f_buffer());
  if (rbio == nullptr || sock == nullptr || gather == nullptr ||
      BIO_set_write_buffer_size(gather, kGatherBytes) != 1) {
    BIO_free(rbio);
    BIO_free(sock);
    BIO_free(gather);
    SSL_free(ssl);
    return fail(osslError("tls session"));
  }
  BIO* wbio = BIO_push(gather, sock);
  SSL_set_bio(ssl, rbio, wbio);
  // Read whatever the socket holds, up to several records, in one system call.
  SSL_set_read_ahead(ssl, 1);
  SSL_set_default_read_buffer_len(ssl, kReadAheadBytes);
  if (server)
    SSL_set_accept_state(ssl);
  else
    SSL_set_connect_state(ssl);
  std::unique_ptr<TlsConn> c(new TlsConn(std::move(tcp), ssl));
  c->wbio_ = wbio;
  SSL_set_app_data(ssl, c->notes_.get());
  return c;
}

Result<std::unique_ptr<TlsConn>> TlsConn::Server(std::unique_ptr<TcpConn> tcp,
                                                 const TLSConfig& cfg) {
  return make(std::move(tcp), cfg, true);
}
Result<std::unique_ptr<TlsConn>> TlsConn::Client(std::unique_ptr<TcpConn> tcp,
                                                 const TLSConfig& cfg) {
  return make(std::move(tcp), cfg, false);
}

// Runs `step` (one OpenSSL call and what follows from it) under the SSL lock with a
// clean error queue until it settles. `step(wantWrite)` returns its final result, or
// nothing when the call wants the socket, setting wantWrite for the direction: the loop
// then waits for the socket outside the lock, until `deadline()`, and calls again. A
// connection closed meanwhile ends the loop with ErrClosed.
template <class T, class When, class Step>
Result<T> TlsConn::drive(When deadline, Step step) {
  for (;;) {
    if (tcp_->closed()) return fail(ErrClosed());
    bool wantWrite = false;
    {
      std::lock_guard lk(sslMu_);
      ERR_clear_error();
      errno = 0;
      if (std::optional<Result<T>> done = step(wantWrite)) return std::move(*done);
    }
    if (auto s = tcp_->waitReady(wantWrite, deadline()); !s) return fail(s.error());
  }
}

namespace {

// What follows from a read or write that did not complete: wait (nothing, with the
// direction), or the end it reached; a close on this side counts before what the call saw.
template <class T>
std::optional<Result<T>> settle(const sslOutcome& o, bool closed, bool& wantWrite) {
  if (o.next == sslNext::wantRead || o.next == sslNext::wantWrite) {
    wantWrite = o.next == sslNext::wantWrite;
    return std::nullopt;
  }
  if (closed) return fail(ErrClosed());
  if (o.next == sslNext::eof) return fail(ErrEOF());
  return fail(*o.err);
}

}  // namespace

Status TlsConn::Handshake(Deadline d) {
  return drive<void>([d] { return d; },
                     [&](bool& wantWrite) -> std::optional<Status> {
                       const sslOutcome o = classify(ssl_, SSL_do_handshake(ssl_), "tls handshake");
                       if (o.next == sslNext::done) {
                         state_.HandshakeComplete = true;
                         state_.Version = SSL_version(ssl_);
                         const unsigned char* alpn = nullptr;
                         unsigned int alpnLen = 0;
                         SSL_get0_alpn_selected(ssl_, &alpn, &alpnLen);
                         state_.NegotiatedProtocol.assign(reinterpret_cast<const char*>(alpn),
                                                          alpnLen);
                         if (X509* peer = SSL_get1_peer_certificate(ssl_))
                           state_.PeerCertificate = detail::osslShared(peer);
                         return Status{};
                       }
                       if (o.next == sslNext::failed || o.next == sslNext::eof) {
                         if (notes_->hookError) return fail(*notes_->hookError);
                         if (tcp_->closed()) return fail(ErrClosed());
                         if (o.reason == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE)
                           return fail("tesspipe: peer presented no certificate");
                         if (o.next == sslNext::eof)
                           return fail(errorf("tesspipe: tls handshake: %w", ErrEOF()));
                         return fail(*o.err);
                       }
                       return settle<void>(o, tcp_->closed(), wantWrite);
                     });
}

Result<std::size_t> TlsConn::Read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  return drive<std::size_t>([this] { return tcp_->readDeadline(); },
                            [&](bool& wantWrite) -> std::optional<Result<std::size_t>> {
                              std::size_t n = 0;
                              const int r = SSL_read_ex(ssl_, buf.data(), buf.size(), &n);
                              if (r == 1) return n;
                              return settle<std::size_t>(classify(ssl_, r, "tls read"),
                                                         tcp_->closed(), wantWrite);
                            });
}

Status TlsConn::Write(std::span<const std::uint8_t> buf) {
  if (auto s = writeRecords(buf); !s) return s;
  return flush();
}

Status TlsConn::WriteBoth(std::span<const std::uint8_t> first,
                          std::span<const std::uint8_t> second) {
  if (auto s = writeRecords(first); !s) return s;
  if (auto s = writeRecords(second); !s) return s;
  return flush();
}

Status TlsConn::WriteHeld(std::span<const std::uint8_t> first,
                          std::span<const std::uint8_t> second) {
  if (auto s = writeRecords(first); !s) return s;
  return writeRecords(second);
}

Status TlsConn::flush() {
  return drive<void>(
      [this] { return tcp_->writeDeadline(); },
      [&](bool& wantWrite) -> std::optional<Status> {
        if (BIO_flush(wbio_) > 0) return Status{};
        if (!BIO_should_retry(wbio_)) {
          if (ERR_peek_error() != 0) return fail(osslError("tls write"));
          return fail(errorf("tesspipe: tls write: %s", std::strerror(errno != 0 ? errno : EPIPE)));
        }
        wantWrite = true;
        return std::nullopt;
      });
}

Status TlsConn::writeRecords(std::span<const std::uint8_t> buf) {
  // Partial writes are on, so a large buffer goes out record by record, and the lock is
  // let go between records so that the reader gets it; a retry after WANT_WRITE passes
  // the same bytes again.
  while (!buf.empty()) {
    auto st = drive<void>([this] { return tcp_->writeDeadline(); },
                          [&](bool& wantWrite) -> std::optional<Status> {
                            std::size_t n = 0;
                            const int r = SSL_write_ex(ssl_, buf.data(), buf.size(), &n);
                            if (r != 1)
                              return settle<void>(classify(ssl_, r, "tls write"), tcp_->closed(),
                                                  wantWrite);
                            buf = buf.subspan(n);
                            return Status{};
                          });
    if (!st) return st;
  }
  return {};
}

}  // namespace tesspipe
