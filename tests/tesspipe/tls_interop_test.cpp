// Our TLS configurations against OpenSSL's own command-line client and server, with keys
// and certificates made by the command-line tool. Loopback only.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <future>

#include "detail/tcp.hpp"
#include "detail/tls.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace {

using namespace std::chrono_literals;
using tesstest::ChildProcess;

// Reads from c until `want` has arrived.
bool readUntil(tesspipe::Conn& c, const std::string& want) {
  // Kept across reads, because the wanted text may arrive split over several of them.
  std::string got;
  // Set once before the loop, so the 5s cover the whole wait and not each read. Running out of
  // time or reaching the end of the stream both give false.
  c.SetReadDeadline(tesspipe::deadlineIn(5s));
  std::uint8_t b[256];
  while (got.find(want) == std::string::npos) {
    auto n = c.Read(b);
    if (!n) return false;
    got.append(reinterpret_cast<char*>(b), *n);
  }
  return true;
}

bool writeText(tesspipe::Conn& c, const std::string& s) {
  return c.Write(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())).has_value();
}

// Holds the paths of the PEM files, not their contents, since the tool takes file names.
struct Foreign {
  std::string cert, key;
};

// The keys and certificates are made once for the whole suite and shared through static members,
// as each one made by the tool costs two child processes. Tests look them up in certs_ by name and
// only read them.
class TlsInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tesstest::TempDir();
    auto gen = [](const std::string& name, std::vector<std::string> keyArgs) {
      auto key = (*dir_ / (name + ".key")).string();
      auto crt = (*dir_ / (name + ".crt")).string();
      std::vector<std::string> g{"openssl", "genpkey"};
      g.insert(g.end(), keyArgs.begin(), keyArgs.end());
      g.insert(g.end(), {"-out", key});
      ASSERT_EQ(ChildProcess(g).wait(), 0);
      // With -x509 the tool signs the certificate with the key just made, so it is self-signed
      // like the ones our side expects. Only the key type then separates the accepted case from
      // the refused ones.
      ASSERT_EQ(ChildProcess({"openssl", "req", "-x509", "-new", "-key", key, "-out", crt, "-subj",
                              "/CN=foreign-" + name, "-days", "30"})
                    .wait(),
                0);
      (*certs_)[name] = {crt, key};
    };
    // The gen and put lambdas reach this map through the static member, so it must exist before
    // the first call.
    certs_ = new std::map<std::string, Foreign>();
    gen("ed25519", {"-algorithm", "ed25519"});
    gen("rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    gen("ecdsa", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    // The tool of this OpenSSL cannot backdate or cross-sign in one step; these two come
    // from the test builders and are only presented by the tool.
    std::time_t now = std::time(nullptr);
    auto put = [](const std::string& name, const tesstest::TestCert& c) {
      Foreign f{(*dir_ / (name + ".crt")).string(), (*dir_ / (name + ".key")).string()};
      c.writePEM(f.cert, f.key);
      (*certs_)[name] = f;
    };
    // Valid from 30 days ago until one day ago (86400 seconds), so the window is well formed but
    // has already ended.
    put("expired", tesstest::makeCert({.notBefore = now - 86400 * 30, .notAfter = now - 86400}));
    put("othersig", tesstest::makeCert({.signedByOtherKey = true}));
    ourDir_ = new tesstest::TempDir();
    us_ = new tesspipe::Identity(*tesspipe::LoadIdentity(ourDir_->path()));
  }
  static void TearDownTestSuite() {
    // Frees in the reverse order of creation. Deleting a pointer that is still null does nothing.
    delete us_;
    delete ourDir_;
    delete certs_;
    delete dir_;
  }

  // The NodeID that the PEM certificate's key gives.
  static tesspipe::NodeID nodeIDOfPEM(const std::string& path) {
    tesspipe::detail::OsslPtr<BIO> b(BIO_new_file(path.c_str(), "r"));
    tesspipe::detail::OsslPtr<X509> x(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
    // Wraps the file's certificate in an otherwise empty state so that the same function that
    // judges live peers derives the ID. The result is dereferenced unchecked, so the file must
    // hold an Ed25519 certificate that this function accepts.
    tesspipe::TLSState st;
    st.PeerCertificate = tesspipe::detail::osslShared(x.release());
    return *tesspipe::PeerNodeIDFromTLS(st);
  }

  static int freePort() {
    // The listener goes away on return, which leaves the port number for s_server to bind.
    auto ln = tesspipe::TcpListener::Listen("127.0.0.1:0");
    return (*ln)->Port();
  }

  // TLS 1.3 with our ALPN, the peer's NodeID from its certificate, and bytes both ways.
  static void expectWorkingLink(tesspipe::TlsConn& conn, const std::string& peerCert,
                                ChildProcess& tool) {
    const auto& st = conn.ConnectionState();
    EXPECT_EQ(st.Version, TLS1_3_VERSION);
    EXPECT_EQ(st.NegotiatedProtocol, "tesspipe/1");
    EXPECT_EQ(*tesspipe::PeerNodeIDFromTLS(st), nodeIDOfPEM(peerCert));
    ASSERT_TRUE(writeText(conn, "from-tessivo\n"));
    EXPECT_TRUE(tool.waitFor("from-tessivo", 5s)) << tool.output();
    // The tool sends what it reads on stdin to its peer. Both s_client and s_server treat a line
    // that starts with Q as a command to quit, so the text must not begin that way.
    ASSERT_TRUE(tool.writeStdin("from-openssl\n"));
    EXPECT_TRUE(readUntil(conn, "from-openssl"));
  }

  // Null until SetUpTestSuite fills them; inline lets the statics be defined inside the class.
  static inline tesstest::TempDir* dir_ = nullptr;
  static inline tesstest::TempDir* ourDir_ = nullptr;
  static inline std::map<std::string, Foreign>* certs_ = nullptr;
  static inline tesspipe::Identity* us_ = nullptr;
};

TEST_F(TlsInterop, OurServerJudgesOpenSSLClients) {
  auto cfg = tesspipe::ServerTLSConfig(*us_);
  ASSERT_TRUE(cfg);
  struct Case {
    const char* cert;        // nullptr: the client presents none
    std::string wantPrefix;  // empty: accepted
  } cases[] = {
      {"ed25519", ""},
      {"rsa", "tesspipe: invalid Ed25519 public key"},
      {"ecdsa", "tesspipe: invalid Ed25519 public key"},
      {"expired", "tesspipe: peer certificate out of validity window"},
      {"othersig", "tesspipe: invalid self-signature: "},
      {nullptr, "tesspipe: peer presented no certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert ? c.cert : "no certificate");
    auto ln = tesspipe::TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(ln);
    // The client offers only TLS 1.3 and our protocol name, and -noservername leaves out the
    // server name, so the handshake has to work without one.
    std::vector<std::string> args{
        "openssl", "s_client", "-connect",   "127.0.0.1:" + std::to_string((*ln)->Port()),
        "-tls1_3", "-alpn",    "tesspipe/1", "-noservername"};
    if (c.cert)
      args.insert(args.end(), {"-cert", certs_->at(c.cert).cert, "-key", certs_->at(c.cert).key});
    ChildProcess client(args);
    ASSERT_TRUE(client.started());
    // Blocks until the tool connects; the listener was already open before the tool started, so
    // the connection can't come too early.
    auto tcp = (*ln)->Accept();
    ASSERT_TRUE(tcp);
    auto conn = tesspipe::TlsConn::Server(std::move(*tcp), *cfg);
    ASSERT_TRUE(conn);
    auto s = (*conn)->Handshake(tesspipe::deadlineIn(10s));
    // Here our server is the one that refuses, so the reason shows up in its own handshake status.
    // Matching a prefix leaves room for detail after it, as with "invalid self-signature: ".
    if (!c.wantPrefix.empty()) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().message().starts_with(c.wantPrefix)) << s.error().message();
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    expectWorkingLink(**conn, certs_->at(c.cert).cert, client);
    // The tool has already shown our text, which it can only receive after the handshake, so its
    // handshake summary is in the output by now.
    EXPECT_NE(client.output().find("ALPN protocol: tesspipe/1"), std::string::npos)
        << client.output();
  }
}

TEST_F(TlsInterop, OurClientJudgesOpenSSLServers) {
  auto cfg = tesspipe::ClientTLSConfig(*us_);
  ASSERT_TRUE(cfg);
  // As above, an empty wantPrefix means that the handshake must succeed. These cases differ only
  // in the key type of the server's certificate.
  struct Case {
    const char* cert;
    std::string wantPrefix;
  } cases[] = {
      {"ed25519", ""},
      {"rsa", "tesspipe: invalid Ed25519 public key"},
      {"ecdsa", "tesspipe: invalid Ed25519 public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    int port = freePort();
    // The lower-case -verify makes the server ask for a client certificate, without which ours
    // would never be sent. With -naccept 1 the server exits after a single connection.
    ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                         "-cert", certs_->at(c.cert).cert, "-key", certs_->at(c.cert).key,
                         "-tls1_3", "-alpn", "tesspipe/1", "-verify", "1", "-naccept", "1"});
    // The tool prints ACCEPT once it listens; dialing sooner could be refused. Waiting for the
    // output, rather than probing the port, also saves the one connection that the server will
    // take.
    ASSERT_TRUE(server.waitFor("ACCEPT", 10s)) << server.output();
    auto tcp = tesspipe::DialTCP("127.0.0.1:" + std::to_string(port), 2s);
    ASSERT_TRUE(tcp) << tcp.error().message();
    auto conn = tesspipe::TlsConn::Client(std::move(*tcp), *cfg);
    ASSERT_TRUE(conn);
    auto s = (*conn)->Handshake(tesspipe::deadlineIn(10s));
    if (!c.wantPrefix.empty()) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().message().starts_with(c.wantPrefix)) << s.error().message();
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    expectWorkingLink(**conn, certs_->at(c.cert).cert, server);
    // The server saw our certificate, whose common name is our NodeID.
    EXPECT_NE(server.output().find(us_->ID.Hex()), std::string::npos) << server.output();
  }
}

}  // namespace
