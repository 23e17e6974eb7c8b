// A running SHA-256 over OpenSSL's EVP interface, for stream digests and content keys.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "detail/ossl.hpp"

namespace tesspipe::detail {

class sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  sha256() : ctx_(EVP_MD_CTX_new()) {
    // Allocation or initialisation failure here means the process is out of memory or
    // OpenSSL is unusable; there is no digest to fall back to.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) std::abort();
  }

  void update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
  }
  void update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
  }

  // The digest of everything added so far; the state may not be used afterwards.
  Digest finish() {
    Digest d{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), d.data(), &n);
    return d;
  }

 private:
  OsslPtr<EVP_MD_CTX> ctx_;
};

}  // namespace tesspipe::detail
