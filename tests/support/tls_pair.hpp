// Loopback connection pairs on 127.0.0.1: raw TCP, and TLS between two identities with
// both handshakes run at once. Loopback only: nothing here touches another address.
#pragma once

#include <future>
#include <memory>
#include <utility>

#include "detail/tcp.hpp"
#include "detail/tls.hpp"

namespace tesstest {

struct TcpPair {
  std::unique_ptr<tesspipe::TcpConn> accepted, dialed;
};

inline TcpPair loopbackTcpPair() {
  auto ln = tesspipe::TcpListener::Listen("127.0.0.1:0");
  if (!ln) std::abort();
  auto fut = std::async(std::launch::async, [&] { return (*ln)->Accept(); });
  auto d = tesspipe::DialTCP(tesspipe::joinHostPort("127.0.0.1", (*ln)->Port()),
                             std::chrono::seconds(2));
  auto a = fut.get();
  if (!a || !d) std::abort();
  return {std::move(*a), std::move(*d)};
}

struct TlsPair {
  std::unique_ptr<tesspipe::TlsConn> server, client;
  tesspipe::Status serverStatus, clientStatus;
  bool ok() const { return serverStatus && clientStatus; }
};

// Handshakes a server with `serverId` against a client with `clientId` on loopback.
inline TlsPair loopbackTlsPair(const tesspipe::Identity& serverId,
                               const tesspipe::Identity& clientId,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto tcp = loopbackTcpPair();
  auto scfg = tesspipe::ServerTLSConfig(serverId);
  auto ccfg = tesspipe::ClientTLSConfig(clientId);
  if (!scfg || !ccfg) std::abort();
  TlsPair p;
  p.server = std::move(*tesspipe::TlsConn::Server(std::move(tcp.accepted), *scfg));
  p.client = std::move(*tesspipe::TlsConn::Client(std::move(tcp.dialed), *ccfg));
  auto d = tesspipe::deadlineIn(limit);
  auto srv = std::async(std::launch::async, [&] { return p.server->Handshake(d); });
  p.clientStatus = p.client->Handshake(d);
  if (!p.clientStatus) p.client->Close();  // lets the server's handshake end at once
  p.serverStatus = srv.get();
  return p;
}

}  // namespace tesstest
