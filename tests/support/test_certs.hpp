// Certificates for handshake tests, including the ones a peer must refuse: RSA and ECDSA
// keys, an expired validity window, and a signature made by another key.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "detail/ossl.hpp"

namespace tesstest {

using tesspipe::detail::OsslPtr;

enum class CertKey { Ed25519, RSA, ECDSA };

// The defaults describe a certificate valid from one hour before to one hour after the moment the
// spec is built. A test gets an expired one by moving notAfter into the past.
struct CertSpec {
  CertKey key = CertKey::Ed25519;
  std::time_t notBefore = std::time(nullptr) - 3600;
  std::time_t notAfter = std::time(nullptr) + 3600;
  bool signedByOtherKey = false;
  std::string commonName = "tessivo-test";
};

struct TestCert {
  OsslPtr<EVP_PKEY> key;
  OsslPtr<X509> cert;
  std::vector<std::uint8_t> der;

  // Writes PEM files for command-line tools.
  void writePEM(const std::filesystem::path& certPath, const std::filesystem::path& keyPath) const {
    OsslPtr<BIO> c(BIO_new_file(certPath.string().c_str(), "w"));
    OsslPtr<BIO> k(BIO_new_file(keyPath.string().c_str(), "w"));
    if (!c || !k || PEM_write_bio_X509(c.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
      std::abort();
  }
};

inline OsslPtr<EVP_PKEY> makeKey(CertKey kind) {
  EVP_PKEY* k = nullptr;
  switch (kind) {
    case CertKey::Ed25519:
      k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case CertKey::RSA:
      // The bit count travels through variadic arguments and is read back as a size_t, so a plain
      // int would have the wrong type.
      k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
      break;
    case CertKey::ECDSA:
      k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
  }
  if (k == nullptr) std::abort();
  return OsslPtr<EVP_PKEY>(k);
}

inline TestCert makeCert(const CertSpec& spec = {}) {
  TestCert t;
  t.key = makeKey(spec.key);
  t.cert.reset(X509_new());
  X509* x = t.cert.get();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), std::rand() + 1);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1,
                             -1, 0);
  // Issuer equals subject, so the certificate presents itself as self-signed even when
  // signedByOtherKey makes that untrue.
  X509_set_issuer_name(x, name);
  ASN1_TIME_set(X509_getm_notBefore(x), spec.notBefore);
  ASN1_TIME_set(X509_getm_notAfter(x), spec.notAfter);
  X509_set_pubkey(x, t.key.get());
  OsslPtr<EVP_PKEY> other;
  EVP_PKEY* signer = t.key.get();
  if (spec.signedByOtherKey) {
    // The second key is of the same kind, so the signature algorithm still fits the certificate's
    // key and just the signature itself fails to verify.
    other = makeKey(spec.key);
    signer = other.get();
  }
  // Ed25519 hashes internally and signing fails if a digest is named; RSA and ECDSA need one.
  const EVP_MD* md = spec.key == CertKey::Ed25519 ? nullptr : EVP_sha256();
  if (X509_sign(x, signer, md) <= 0) std::abort();
  // The first call only measures the encoding; the second writes it and advances p, hence the
  // separate pointer.
  int len = i2d_X509(x, nullptr);
  t.der.resize(static_cast<std::size_t>(len));
  unsigned char* p = t.der.data();
  i2d_X509(x, &p);
  return t;
}

}  // namespace tesstest
