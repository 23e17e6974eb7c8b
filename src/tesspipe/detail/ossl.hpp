// Owners for OpenSSL objects and the conversion of OpenSSL's error queue into an Error.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>

#include "tesspipe/error.hpp"

namespace tesspipe::detail {

struct osslFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(ASN1_INTEGER* p) const { ASN1_INTEGER_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
};

template <class T>
using OsslPtr = std::unique_ptr<T, osslFree>;

// Shared ownership of an OpenSSL object (for records that are copied, like Identity).
template <class T>
std::shared_ptr<T> osslShared(T* p) {
  return std::shared_ptr<T>(p, osslFree{});
}

// "tesspipe: <what>: <every queued OpenSSL error, oldest first>"; drains the thread's
// error queue so that a later failure does not report stale entries.
inline Error osslError(std::string_view what) {
  std::string detail;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!detail.empty()) detail += "; ";
    detail += buf;
  }
  if (detail.empty()) detail = "failed";
  std::string msg = "tesspipe: ";
  msg += what;
  msg += ": ";
  msg += detail;
  return Error(std::move(msg));
}

}  // namespace tesspipe::detail
