// The TLS side of a node's identity: the NodeID of a key, an identity from raw key bytes,
// the TLS 1.3 configurations with which nodes accept and dial each other, and the
// peer-certificate rule.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesspipe/identity.hpp"

namespace tesspipe {

// The NodeID of a 32-byte Ed25519 public key.
NodeID nodeIDFromPublicKey(std::span<const std::uint8_t, 32> pub);

// Builds the identity of a 64-byte Ed25519 private key, with a self-signed certificate
// (random 128-bit serial, CN = NodeID hex, valid 2024-01-01 to 2126-01-01, key usage
// digital signature, extended key usage server and client authentication).
Result<Identity> identityFromKey(std::span<const std::uint8_t> privateKey);

// A TLS 1.3 configuration for one side of a connection. Cheap to copy; immutable.
class TLSConfig {
 public:
  bool isServer() const { return server_; }
  SSL_CTX* native() const { return ctx_.get(); }

 private:
  friend Result<TLSConfig> makeTLSConfig(const Identity&, bool server);
  std::shared_ptr<SSL_CTX> ctx_;
  bool server_ = false;
};

// Server side: our certificate, a client certificate required but judged only by
// verifyEd25519Cert, TLS 1.3 only, ALPN "tesspipe/1".
Result<TLSConfig> ServerTLSConfig(const Identity& id);
// Client side: our certificate whatever the server asks for, no SNI, no chain or host
// name verification (verifyEd25519Cert judges the server), TLS 1.3 only, ALPN "tesspipe/1".
Result<TLSConfig> ClientTLSConfig(const Identity& id);

// The one application protocol both sides offer and require.
inline constexpr std::string_view ALPNProtocol = "tesspipe/1";

// The peer-certificate rule of both sides: the first DER certificate must carry a 32-byte
// Ed25519 key, be inside its validity window now (bounds inclusive) and verify with its own
// key. Returns the peer's NodeID, or "tesspipe: peer presented no certificate",
// "tesspipe: invalid Ed25519 public key", "tesspipe: peer certificate out of validity
// window", "tesspipe: invalid self-signature: %w" or the parse error.
Result<NodeID> verifyEd25519Cert(std::span<const std::vector<std::uint8_t>> rawCerts);

// What an established TLS connection negotiated, captured when its handshake completed.
struct TLSState {
  bool HandshakeComplete = false;
  int Version = 0;                 // e.g. TLS1_3_VERSION
  std::string NegotiatedProtocol;  // ALPN; empty when none
  std::shared_ptr<X509> PeerCertificate;
};

// The peer's NodeID from its certificate: "tesspipe: missing peer certificate" or
// "tesspipe: peer certificate is not Ed25519".
Result<NodeID> PeerNodeIDFromTLS(const TLSState& state);

}  // namespace tesspipe
