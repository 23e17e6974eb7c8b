// A hand-driven peer for bus tests: dials a bus on loopback (or is dialed by one), runs TLS
// with its own identity, and then writes and reads frames exactly as the test says (a
// late hello, a wrong first frame, silence), which a real bus never would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "detail/bus_hello.hpp"
#include "detail/identity_tls.hpp"
#include "detail/tcp.hpp"
#include "detail/tls.hpp"
#include "detail/wire.hpp"

namespace tesstest {

class rawPeer {
 public:
  // TCP and the TLS handshake to 127.0.0.1:port as `id`, from `source` when given (any
  // 127.0.0.x is loopback).
  static tesspipe::Result<rawPeer> dial(const tesspipe::Identity& id, int port,
                                        std::chrono::milliseconds limit = std::chrono::seconds(3),
                                        const std::string& source = {}) {
    auto tcp = tesspipe::DialTCP("127.0.0.1:" + std::to_string(port), limit, source);
    if (!tcp) return tess::fail(tcp.error());
    auto cfg = tesspipe::ClientTLSConfig(id);
    if (!cfg) return tess::fail(cfg.error());
    auto tls = tesspipe::TlsConn::Client(std::move(*tcp), *cfg);
    if (!tls) return tess::fail(tls.error());
    if (auto s = (*tls)->Handshake(tesspipe::deadlineIn(limit)); !s) return tess::fail(s.error());
    rawPeer p;
    p.conn = std::move(*tls);
    return p;
  }

  tesspipe::Status hello(const tesspipe::HelloPayload& h) {
    return send(tesspipe::FrameHello, tesspipe::EncodeHello(h));
  }

  tesspipe::Status send(tesspipe::FrameType t, const std::string& payload) {
    conn->SetWriteDeadline(tesspipe::deadlineIn(std::chrono::seconds(3)));
    return tesspipe::writeFrame(
        *conn, t, 0, 0,
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  }

  // A ping, so that the bus counts this peer as alive.
  tesspipe::Status ping() { return send(tesspipe::FramePing, std::string(8, '\0')); }

  // The next frame, within limit.
  tesspipe::Result<tesspipe::Frame> read(
      std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    conn->SetReadDeadline(tesspipe::deadlineIn(limit));
    return tesspipe::readFrame(*conn);
  }

  // True when the bus closed the connection within limit (frames before that, such as
  // its hello and pings, are skipped).
  bool closedWithin(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      conn->SetReadDeadline(until);
      auto f = tesspipe::readFrame(*conn);
      if (!f) return !f.error().is(tesspipe::ErrDeadline());
    }
  }

  std::unique_ptr<tesspipe::TlsConn> conn;
};

// The other way round: a hand-driven peer that listens on 127.0.0.x as `id` and lets a bus
// dial it; each accepted connection has had its TLS handshake and is then the test's.
class rawListener {
 public:
  static tesspipe::Result<rawListener> listen(const tesspipe::Identity& id,
                                              const std::string& host = "127.0.0.1") {
    auto ln = tesspipe::TcpListener::Listen(host + ":0");
    if (!ln) return tess::fail(ln.error());
    auto cfg = tesspipe::ServerTLSConfig(id);
    if (!cfg) return tess::fail(cfg.error());
    rawListener l;
    l.ln_ = std::move(*ln);
    l.cfg_ = std::move(*cfg);
    return l;
  }

  int port() const { return ln_->Port(); }

  // The next connection, through TLS within limit; after a timeout the listener is closed.
  tesspipe::Result<rawPeer> accept(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    std::jthread closer([this, limit](std::stop_token st) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, st, limit, [] { return false; })) ln_->Close();
    });
    auto tcp = ln_->Accept();
    closer.request_stop();
    if (!tcp) return tess::fail(tcp.error());
    auto tls = tesspipe::TlsConn::Server(std::move(*tcp), cfg_);
    if (!tls) return tess::fail(tls.error());
    if (auto s = (*tls)->Handshake(tesspipe::deadlineIn(limit)); !s) return tess::fail(s.error());
    rawPeer p;
    p.conn = std::move(*tls);
    return p;
  }

 private:
  std::unique_ptr<tesspipe::TcpListener> ln_;
  tesspipe::TLSConfig cfg_;
};

}  // namespace tesstest
