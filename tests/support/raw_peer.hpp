// A hand-driven peer for bus tests: dials a bus on loopback, runs TLS with its own
// identity, and then writes and reads frames exactly as the test says (a late hello, a
// wrong first frame, silence), which a real bus never would.
#pragma once

#include <chrono>
#include <memory>
#include <string>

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

}  // namespace tesstest
