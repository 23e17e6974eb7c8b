#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>

#include "detail/identity_file.hpp"
#include "detail/identity_tls.hpp"
#include "detail/ossl.hpp"
#include "detail/tls_notes.hpp"

namespace tesspipe {

using detail::osslError;
using detail::OsslPtr;
using detail::osslShared;

NodeID nodeIDFromPublicKey(std::span<const std::uint8_t, 32> pub) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  NodeID id;
  // SHA-256 of 32 bytes in memory cannot fail short of memory exhaustion.
  if (EVP_Digest(pub.data(), pub.size(), digest, &len, EVP_sha256(), nullptr) == 1)
    std::memcpy(id.Bytes.data(), digest, id.Bytes.size());
  return id;
}

namespace {

Error sysError(std::string_view what, const std::filesystem::path& p, std::error_code ec) {
  return errorf("%s %s: %s", what, p.string(), ec.message());
}

// Go's MkdirAll(dir, 0700): every missing component is created owner-only; existing
// ones are left as they are.
Status mkdirOwnerOnly(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto s = mkdirOwnerOnly(dir.parent_path()); !s) return s;
  }
  if (!fs::create_directory(dir, ec) && ec) return fail(sysError("mkdir", dir, ec));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(sysError("chmod", dir, ec));
  return {};
}

std::time_t unixTime(std::chrono::year_month_day d) {
  return std::chrono::system_clock::to_time_t(std::chrono::sys_days(d));
}

Result<OsslPtr<X509_EXTENSION>> extension(X509V3_CTX* ctx, int nid, const char* value) {
  OsslPtr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  if (!ext) return fail(osslError("certificate extension"));
  return ext;
}

// The self-signed certificate of the identity: version 3, a random 128-bit serial, the
// NodeID as common name of subject and issuer, the fixed validity window and the key
// usages below; nothing else, since peers judge a certificate by its key alone.
Result<std::vector<std::uint8_t>> buildCertificate(EVP_PKEY* key, const NodeID& id) {
  using namespace std::chrono;
  OsslPtr<X509> x(X509_new());
  if (!x) return fail(osslError("create certificate"));

  std::uint8_t serialBytes[16];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) return fail(osslError("random serial"));
  OsslPtr<BIGNUM> bn(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  OsslPtr<ASN1_INTEGER> serial(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
  if (!serial || X509_set_version(x.get(), X509_VERSION_3) != 1 ||
      X509_set_serialNumber(x.get(), serial.get()) != 1)
    return fail(osslError("certificate serial"));

  std::string cn = id.Hex();
  X509_NAME* name = X509_get_subject_name(x.get());
  if (X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.data()),
                                 static_cast<int>(cn.size()), -1, 0) != 1 ||
      X509_set_issuer_name(x.get(), name) != 1)
    return fail(osslError("certificate name"));

  if (!ASN1_TIME_set(X509_getm_notBefore(x.get()), unixTime(year{2024} / January / 1)) ||
      !ASN1_TIME_set(X509_getm_notAfter(x.get()), unixTime(year{2126} / January / 1)))
    return fail(osslError("certificate validity"));
  if (X509_set_pubkey(x.get(), key) != 1) return fail(osslError("certificate key"));

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_key_usage, "critical,digitalSignature"},
                            std::pair{NID_ext_key_usage, "serverAuth,clientAuth"}}) {
    auto ext = extension(&ctx, nid, value);
    if (!ext) return fail(ext.error());
    if (X509_add_ext(x.get(), ext->get(), -1) != 1) return fail(osslError("certificate extension"));
  }

  if (X509_sign(x.get(), key, nullptr) <= 0) return fail(osslError("sign certificate"));
  int len = i2d_X509(x.get(), nullptr);
  if (len <= 0) return fail(osslError("encode certificate"));
  std::vector<std::uint8_t> der(static_cast<std::size_t>(len));
  unsigned char* p = der.data();
  if (i2d_X509(x.get(), &p) != len) return fail(osslError("encode certificate"));
  return der;
}

Result<OsslPtr<X509>> parseCertificate(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  OsslPtr<X509> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) return fail(osslError("parse certificate"));
  return x;
}

// The raw 32-byte key when pkey is Ed25519, else nothing.
std::optional<std::array<std::uint8_t, 32>> ed25519Key(EVP_PKEY* pkey) {
  if (pkey == nullptr || EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519) return std::nullopt;
  std::array<std::uint8_t, 32> raw{};
  std::size_t len = 0;
  if (EVP_PKEY_get_raw_public_key(pkey, nullptr, &len) != 1 || len != raw.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  if (EVP_PKEY_get_raw_public_key(pkey, raw.data(), &len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return raw;
}

std::optional<std::time_t> asn1Unix(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  // timegm is not everywhere; the civil calendar gives the same seconds.
  using namespace std::chrono;
  const sys_days day = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                       static_cast<unsigned>(tm.tm_mday);
  const auto at = day + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
  return static_cast<std::time_t>(at.time_since_epoch().count());
}

}  // namespace

Result<Identity> identityFromKey(std::span<const std::uint8_t> privateKey) {
  if (privateKey.size() != 64)
    return fail(errorf("tesspipe: ed25519 private key has %d bytes, want 64", privateKey.size()));
  OsslPtr<EVP_PKEY> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), 32));
  if (!key) return fail(osslError("ed25519 key"));
  auto pub = ed25519Key(key.get());
  // A key whose stored public half disagrees with its seed would sign certificates that
  // no peer accepts; refuse it here rather than fail every handshake later.
  if (!pub || std::memcmp(pub->data(), privateKey.data() + 32, 32) != 0)
    return fail("tesspipe: ed25519 private key does not match its public key");

  Identity id;
  std::memcpy(id.PrivateKey.data(), privateKey.data(), 64);
  id.PublicKey = *pub;
  id.ID = nodeIDFromPublicKey(id.PublicKey);
  auto der = buildCertificate(key.get(), id.ID);
  if (!der) return fail(der.error());
  auto leaf = parseCertificate(*der);
  if (!leaf) return fail(leaf.error());
  id.Certificate.DER = std::move(*der);
  id.Certificate.Leaf = osslShared(leaf->release());
  id.Certificate.PrivateKey = osslShared(key.release());
  return id;
}

Result<Identity> LoadIdentity(const std::filesystem::path& dir, const IdentityOptions& opt) {
  if (auto s = mkdirOwnerOnly(dir); !s)
    return fail(errorf("tesspipe: mkdir identity: %w", s.error()));
  auto file = dir / IdentityFileName;
  // A seed that cannot be read now may well be readable at the next start: making a new
  // one would lose this device for every peer that trusts it.
  auto stored = detail::readSeedFile(file, 33);
  if (!stored) return fail(stored.error());
  std::vector<std::uint8_t> seed;
  if (*stored) seed = std::move(**stored);
  if (seed.size() != 32) {
    if (*stored) {
      std::string held =
          seed.size() > 32 ? std::string("more than 32") : std::to_string(seed.size());
      std::string note = tess::sprintf(
          "tesspipe: identity %s holds %s bytes, not 32: replaced, this device has a new NodeID",
          file.string(), held);
      if (opt.Warn)
        opt.Warn(note);
      else
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    seed.assign(32, 0);
    if (RAND_bytes(seed.data(), 32) != 1) return fail(osslError("random seed"));
    if (auto s = detail::writeSeedFile(file, seed); !s) return fail(s.error());
  }
  OsslPtr<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
  auto pub = ed25519Key(key.get());
  if (!pub) return fail(osslError("ed25519 key"));
  std::array<std::uint8_t, 64> priv{};
  std::memcpy(priv.data(), seed.data(), 32);
  std::memcpy(priv.data() + 32, pub->data(), 32);
  return identityFromKey(priv);
}

Result<NodeID> verifyEd25519Cert(std::span<const std::vector<std::uint8_t>> rawCerts) {
  if (rawCerts.empty()) return fail("tesspipe: peer presented no certificate");
  auto cert = parseCertificate(rawCerts.front());
  if (!cert) return fail(cert.error());
  EVP_PKEY* pkey = X509_get0_pubkey(cert->get());
  auto pub = ed25519Key(pkey);
  if (!pub) {
    ERR_clear_error();
    return fail("tesspipe: invalid Ed25519 public key");
  }
  auto notBefore = asn1Unix(X509_get0_notBefore(cert->get()));
  auto notAfter = asn1Unix(X509_get0_notAfter(cert->get()));
  std::time_t now = std::time(nullptr);
  if (!notBefore || !notAfter || now < *notBefore || now > *notAfter)
    return fail("tesspipe: peer certificate out of validity window");
  if (X509_verify(cert->get(), pkey) != 1)
    return fail(errorf("tesspipe: invalid self-signature: %w", osslError("verify signature")));
  return nodeIDFromPublicKey(*pub);
}

Result<NodeID> PeerNodeIDFromTLS(const TLSState& state) {
  if (!state.PeerCertificate) return fail("tesspipe: missing peer certificate");
  auto pub = ed25519Key(X509_get0_pubkey(state.PeerCertificate.get()));
  if (!pub) return fail("tesspipe: peer certificate is not Ed25519");
  return nodeIDFromPublicKey(*pub);
}

namespace {

// OpenSSL's chain verification is replaced whole by this hook: no authority, no host
// name, only the self-signed Ed25519 rule. The message goes to the connection's notes.
int certHook(X509_STORE_CTX* store, void*) {
  std::vector<std::vector<std::uint8_t>> raw;
  auto add = [&](X509* c) {
    int len = i2d_X509(c, nullptr);
    if (len <= 0) return;
    std::vector<std::uint8_t> der(static_cast<std::size_t>(len));
    unsigned char* p = der.data();
    if (i2d_X509(c, &p) == len) raw.push_back(std::move(der));
  };
  if (X509* leaf = X509_STORE_CTX_get0_cert(store)) add(leaf);
  auto verdict = verifyEd25519Cert(raw);
  if (verdict) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl != nullptr) {
    if (auto* notes = static_cast<detail::handshakeNotes*>(SSL_get_app_data(ssl)))
      notes->hookError = verdict.error();
  }
  return 0;
}

// ALPNProtocol as an ALPN list on the wire: its length byte, then the name.
const std::string& alpnList() {
  static const std::string list =
      static_cast<char>(ALPNProtocol.size()) + std::string(ALPNProtocol);
  return list;
}

int alpnSelect(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  const std::string& ours = alpnList();
  unsigned char* sel = nullptr;
  if (SSL_select_next_proto(&sel, outlen, reinterpret_cast<const unsigned char*>(ours.data()),
                            static_cast<unsigned int>(ours.size()), in,
                            inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;  // a client that offers ALPN must offer ours
  *out = sel;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Result<TLSConfig> makeTLSConfig(const Identity& id, bool server) {
  if (!id.Certificate.Leaf || !id.Certificate.PrivateKey)
    return fail("tesspipe: identity has no certificate");
  OsslPtr<SSL_CTX> ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  if (!ctx) return fail(osslError("tls context"));
  SSL_CTX* c = ctx.get();
  if (SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1)
    return fail(osslError("tls version"));
  if (SSL_CTX_use_certificate(c, id.Certificate.Leaf.get()) != 1 ||
      SSL_CTX_use_PrivateKey(c, id.Certificate.PrivateKey.get()) != 1 ||
      SSL_CTX_check_private_key(c) != 1)
    return fail(osslError("tls certificate"));
  // Sessions are long-lived and never resumed: no tickets, no cache, nothing that would
  // make a read write or a write read behind the connection's back.
  SSL_CTX_set_num_tickets(c, 0);
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(
      c, server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(c, certHook, nullptr);
  if (server) {
    SSL_CTX_set_alpn_select_cb(c, alpnSelect, nullptr);
  } else {
    const std::string& protos = alpnList();
    if (SSL_CTX_set_alpn_protos(c, reinterpret_cast<const unsigned char*>(protos.data()),
                                static_cast<unsigned int>(protos.size())) != 0)
      return fail(osslError("tls alpn"));
  }
  TLSConfig cfg;
  cfg.ctx_ = osslShared(ctx.release());
  cfg.server_ = server;
  return cfg;
}

Result<TLSConfig> ServerTLSConfig(const Identity& id) { return makeTLSConfig(id, true); }
Result<TLSConfig> ClientTLSConfig(const Identity& id) { return makeTLSConfig(id, false); }

}  // namespace tesspipe
