// Node identity: a permanent Ed25519 key stored as a raw 32-byte seed, the NodeID derived
// from its public key and the self-signed certificate rebuilt at every start.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tesspipe/error.hpp"
#include "tesspipe/nodeid.hpp"

namespace tesspipe {

// The node's one certificate: DER bytes, its private key and the parsed form.
struct TLSCertificate {
  std::vector<std::uint8_t> DER;
  std::shared_ptr<EVP_PKEY> PrivateKey;
  std::shared_ptr<X509> Leaf;
};

// Built once at start-up; read by every connection without locking.
struct Identity {
  NodeID ID;
  std::array<std::uint8_t, 32> PublicKey{};
  std::array<std::uint8_t, 64> PrivateKey{};  // seed followed by the public key
  TLSCertificate Certificate;
};

inline constexpr const char* IdentityFileName = "node.ed25519";

struct IdentityOptions {
  // Hears that a seed file of the wrong length was replaced (the device now has a new
  // NodeID); empty: the warning goes to standard error.
  std::function<void(const std::string&)> Warn{};
};

// Creates dir (mode 0700) as needed and loads the seed in node.ed25519. A missing file,
// or one of the wrong length (with a warning), is replaced by a fresh random seed
// (mode 0600), written through a temporary file so that a crash leaves the old seed or
// the new one. A file that exists but cannot be read is never replaced: that fails with
// "tesspipe: read identity <path>: <reason>". Also fails with
// "tesspipe: mkdir identity: %w", "tesspipe: write identity <path>: <reason>" or a
// crypto error.
Result<Identity> LoadIdentity(const std::filesystem::path& dir, const IdentityOptions& opt = {});

}  // namespace tesspipe
