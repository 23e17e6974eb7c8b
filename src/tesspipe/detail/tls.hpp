// A TLS 1.3 connection over a TcpConn. One SSL object is shared by a reader, a writer and
// whoever calls Close, so every SSL call is serialised inside; no lock is held while
// waiting for the socket, so a blocked reader never stalls the writer or the other way.
#pragma once

#include <memory>
#include <mutex>

#include "detail/conn.hpp"
#include "detail/identity_tls.hpp"
#include "detail/tcp.hpp"

namespace tesspipe {

namespace detail {
struct handshakeNotes;
}

class TlsConn final : public Conn {
 public:
  // Wraps tcp for the side given by cfg; nothing is sent until Handshake.
  static Result<std::unique_ptr<TlsConn>> Server(std::unique_ptr<TcpConn> tcp,
                                                 const TLSConfig& cfg);
  static Result<std::unique_ptr<TlsConn>> Client(std::unique_ptr<TcpConn> tcp,
                                                 const TLSConfig& cfg);
  ~TlsConn() override;

  // Runs the handshake until done, the deadline passes (ErrDeadline) or Close is called
  // (ErrClosed). A rejected peer certificate fails with the hook's own message
  // ("tesspipe: invalid Ed25519 public key" ...); other failures with
  // "tesspipe: tls handshake: ...". Call once, before any Read or Write.
  Status Handshake(Deadline d);

  // Valid after a successful Handshake.
  const TLSState& ConnectionState() const { return state_; }

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  Status Write(std::span<const std::uint8_t> buf) override;
  Status WriteBoth(std::span<const std::uint8_t> first,
                   std::span<const std::uint8_t> second) override;
  Status WriteHeld(std::span<const std::uint8_t> first,
                   std::span<const std::uint8_t> second) override;
  Status Flush() override { return flush(); }
  void SetReadDeadline(Deadline d) override { tcp_->SetReadDeadline(d); }
  void SetWriteDeadline(Deadline d) override { tcp_->SetWriteDeadline(d); }
  // Closes the socket without a close_notify: a writer may be halfway through a record.
  void Close() override { tcp_->Close(); }
  std::string RemoteAddr() const override { return tcp_->RemoteAddr(); }
  std::string LocalAddr() const override { return tcp_->LocalAddr(); }
  TcpConn& tcp() { return *tcp_; }

 private:
  TlsConn(std::unique_ptr<TcpConn> tcp, SSL* ssl);
  static Result<std::unique_ptr<TlsConn>> make(std::unique_ptr<TcpConn> tcp, const TLSConfig& cfg,
                                               bool server);

  std::unique_ptr<TcpConn> tcp_;
  std::unique_ptr<detail::handshakeNotes> notes_;
  Status writeRecords(std::span<const std::uint8_t> buf);
  Status flush();
  // The one loop around OpenSSL calls; see tls.cpp.
  template <class T, class When, class Step>
  Result<T> drive(When deadline, Step step);

  std::mutex sslMu_;  // held for single SSL calls only, never across a wait
  SSL* ssl_;
  BIO* wbio_ = nullptr;  // records gather here until flush, to leave in few system calls
  TLSState state_;
};

}  // namespace tesspipe
