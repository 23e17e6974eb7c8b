/*
 * Checks the node identity from its seed on disk to the ID read off a peer's certificate.
 * LoadIdentity runs against a fresh temporary directory, and the tests compare what it returns
 * with the bytes, modes and file names it leaves there. The certificate tests then look at the
 * X.509 fields through OpenSSL and pass DER chains, both home-made and from LoadIdentity, to
 * verifyEd25519Cert. Results are tested with ASSERT before they are dereferenced, since a failed
 * load holds an error and no identity.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "detail/identity_tls.hpp"
#include "detail/ossl.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace {

using tesspipe::NodeID;
using tesstest::CertKey;
using tesstest::CertSpec;
using tesstest::makeCert;

// Fills from the first byte on and leaves the rest as NodeID initialises them, so idOf({0x80}) is
// 0x80 followed by fifteen zeros. At most 16 values may be given, as the index is not checked.
NodeID idOf(std::initializer_list<int> bytes) {
  NodeID id;
  int i = 0;
  for (int b : bytes) id.Bytes[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(b);
  return id;
}

// A file that cannot be opened yields an empty vector, which the callers' size checks then report.
std::vector<std::uint8_t> readAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The struct starts zeroed, so a failed stat shows up as mode 0, which no expectation here
// accepts. The mask drops the file type bits.
unsigned mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(NodeID, HexZeroAndOrder) {
  NodeID seq;
  for (std::uint8_t i = 0; i < 16; ++i) seq.Bytes[i] = i;
  EXPECT_EQ(seq.Hex(), "000102030405060708090a0b0c0d0e0f");
  EXPECT_TRUE(NodeID{}.IsZero());
  // The one set bit sits in the last byte here and in the first byte below, so a zero test that
  // stops early or skips an end is caught.
  EXPECT_FALSE(idOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).IsZero());
  EXPECT_FALSE(idOf({0x80}).IsZero());
  // Byte order, first byte most significant: 0x01 00.. < 0x00 ff.. is false.
  EXPECT_LT(idOf({0x00, 0xff}), idOf({0x01, 0x00}));
  EXPECT_LT(idOf({0x7f}), idOf({0x80}));  // unsigned bytes
  EXPECT_EQ(idOf({1, 2}), idOf({1, 2}));
}

TEST(Identity, SeedFileGivesAStableNodeIDAndFreshSerials) {
  tesstest::TempDir tmp;
  // Neither level exists yet, so the load has to create both, and the modes of both are checked
  // further down.
  auto dir = tmp / "a" / "b";
  auto first = tesspipe::LoadIdentity(dir);
  ASSERT_TRUE(first) << first.error().message();
  // This load finds the seed written by the first one. The key pair and ID must therefore repeat,
  // while the certificate is built anew with another serial.
  auto second = tesspipe::LoadIdentity(dir);
  ASSERT_TRUE(second) << second.error().message();

  EXPECT_EQ(first->ID, second->ID);
  EXPECT_EQ(first->PublicKey, second->PublicKey);
  EXPECT_NE(first->Certificate.DER, second->Certificate.DER);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first->Certificate.Leaf.get()),
                             X509_get0_serialNumber(second->Certificate.Leaf.get())),
            0);

  auto seed = readAll(dir / "node.ed25519");
  // Must stop the test on a mismatch, because the comparison below walks the private key by the
  // length of the seed.
  ASSERT_EQ(seed.size(), 32u);
  EXPECT_TRUE(std::equal(seed.begin(), seed.end(), first->PrivateKey.begin()));
  // The 64-byte private key is the 32-byte seed followed by the 32-byte public key, hence the
  // offset of 32.
  EXPECT_TRUE(
      std::equal(first->PublicKey.begin(), first->PublicKey.end(), first->PrivateKey.begin() + 32));
  EXPECT_EQ(mode(dir / "node.ed25519"), 0600u);
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(tmp / "a"), 0700u);
  EXPECT_EQ(first->ID, tesspipe::nodeIDFromPublicKey(first->PublicKey));
}

// Every name in dir.
std::set<std::string> entries(const std::filesystem::path& dir) {
  // A set makes the comparison independent of the order in which the directory is listed.
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

// A seed of the wrong length is recoverable: the load succeeds with a new key, but it must say so
// because the device's ID changes. The sizes 31 and 33 sit directly on either side of the valid
// 32.
TEST(Identity, WrongSizedSeedIsReplacedWithAWarning) {
  struct Case {
    std::size_t size;
    // The byte count as the warning words it. Above 32 the exact size is not given, so 33 and 4096
    // share one text.
    const char* held;
  } cases[] = {{0, "0"}, {31, "31"}, {33, "more than 32"}, {4096, "more than 32"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    tesstest::TempDir tmp;
    std::vector<std::string> warnings;
    // The callback refers to this round's vector, so the options must not be used after the round
    // ends.
    tesspipe::IdentityOptions opt{.Warn = [&](const std::string& w) { warnings.push_back(w); }};
    auto before = tesspipe::LoadIdentity(tmp.path(), opt);
    ASSERT_TRUE(before);
    EXPECT_TRUE(warnings.empty()) << "a missing seed is made without a warning";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the next load reads it. Size 0 just truncates the seed.
    std::ofstream(tmp / "node.ed25519", std::ios::binary | std::ios::trunc)
        << std::string(c.size, 'x');
    auto after = tesspipe::LoadIdentity(tmp.path(), opt);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_NE(before->ID, after->ID);
    EXPECT_EQ(readAll(tmp / "node.ed25519").size(), 32u);
    EXPECT_EQ(mode(tmp / "node.ed25519"), 0600u);
    // One warning covers both loads: the first made a missing seed silently, and the second
    // replaced the bad one.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "tesspipe: identity " + (tmp / "node.ed25519").string() + " holds " +
                               c.held + " bytes, not 32: replaced, this device has a new NodeID");
    EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"node.ed25519"})
        << "no temporary file is left";
  }
}

// Unlike a wrong size, a read error does not show that the seed is lost. Replacing it would change
// the NodeID for good, so the load fails and leaves the directory as it was.
TEST(Identity, UnreadableSeedStopsInsteadOfMakingANewOne) {
  tesstest::TempDir tmp;
  // A folder where the file should be: it exists, and reading it fails (as root, too).
  std::filesystem::create_directory(tmp / "node.ed25519");
  std::vector<std::string> warnings;
  auto id = tesspipe::LoadIdentity(tmp.path(),
                                   {.Warn = [&](const std::string& w) { warnings.push_back(w); }});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(),
            "tesspipe: read identity " + (tmp / "node.ed25519").string() + ": Is a directory");
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "node.ed25519"));
  EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"node.ed25519"});
}

TEST(Identity, UncreatableDirectoryIsReported) {
  tesstest::TempDir tmp;
  // A regular file used as a parent directory makes the mkdir fail whatever the user's rights, so
  // the test also holds for root.
  std::ofstream(tmp / "file") << "x";
  auto id = tesspipe::LoadIdentity(tmp / "file" / "sub");
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("tesspipe: mkdir identity: "))
      << id.error().message();
  // The underlying error stays attached as the cause, besides the text in the message.
  ASSERT_NE(id.error().cause(), nullptr);
}

TEST(Identity, PrivateKeyMustBeConsistent) {
  std::array<std::uint8_t, 64> key{};
  // One byte short of the 64 that a seed and public key take together.
  EXPECT_FALSE(tesspipe::identityFromKey(std::span(key).first(63)));
  EXPECT_FALSE(tesspipe::identityFromKey(key));  // public half does not match the seed
}

// The certificate carries the tabled items and nothing else.
TEST(Identity, CertificateHasExactlyTheTabledItems) {
  tesstest::TempDir tmp;
  auto id = tesspipe::LoadIdentity(tmp.path());
  ASSERT_TRUE(id);
  // Borrowed from Leaf, so it is valid as long as id is and must not be freed here.
  X509* x = id->Certificate.Leaf.get();

  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  // The conversion allocates a new BIGNUM, which the OsslPtr frees.
  tesspipe::detail::OsslPtr<BIGNUM> bn(ASN1_INTEGER_to_BN(serial, nullptr));
  EXPECT_FALSE(BN_is_negative(bn.get()));
  EXPECT_LE(BN_num_bits(bn.get()), 128);

  auto nameText = [](const X509_NAME* n) {
    char buf[256];
    X509_NAME_oneline(n, buf, sizeof buf);
    return std::string(buf);
  };
  // Subject and issuer both carry the ID's 32 hex digits, as befits a self-signed certificate.
  EXPECT_EQ(nameText(X509_get_subject_name(x)), "/CN=" + id->ID.Hex());
  EXPECT_EQ(nameText(X509_get_issuer_name(x)), "/CN=" + id->ID.Hex());
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(x)), 1);

  // ASN1_TIME_to_tm yields UTC, so timegm is used below; mktime would shift the result by the
  // local time zone.
  std::tm nb{}, na{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(x), &nb), 1);
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(x), &na), 1);
  EXPECT_EQ(timegm(&nb), 1704067200);  // 2024-01-01 00:00:00 UTC
  EXPECT_EQ(timegm(&na), 4922899200);  // 2126-01-01 00:00:00 UTC

  EXPECT_EQ(EVP_PKEY_get_id(X509_get0_pubkey(x)), EVP_PKEY_ED25519);
  EXPECT_EQ(X509_verify(x, X509_get0_pubkey(x)), 1);

  // With the count fixed at two, finding both extensions below proves that there is no third. The
  // lookups return an index, or a negative number when absent, and -1 starts the search at the
  // first extension.
  ASSERT_EQ(X509_get_ext_count(x), 2);
  EXPECT_GE(X509_get_ext_by_NID(x, NID_key_usage, -1), 0);
  EXPECT_GE(X509_get_ext_by_NID(x, NID_ext_key_usage, -1), 0);
  // Compared for equality, not by mask, so an additional usage bit fails the test as well.
  EXPECT_EQ(X509_get_key_usage(x), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(x),
            static_cast<std::uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));

  // The DER bytes are the parsed certificate.
  const unsigned char* p = id->Certificate.DER.data();
  // d2i_X509 moves the pointer it is given past the parsed bytes, which is why it gets the
  // separate variable p.
  tesspipe::detail::OsslPtr<X509> back(
      d2i_X509(nullptr, &p, static_cast<long>(id->Certificate.DER.size())));
  ASSERT_TRUE(back);
  EXPECT_EQ(X509_cmp(back.get(), x), 0);
}

TEST(VerifyEd25519Cert, JudgesTheFirstCertificate) {
  // The validity windows below lie a full hour away from this moment, so a slow run cannot carry
  // the clock into or out of one.
  std::time_t now = std::time(nullptr);
  auto good = makeCert();
  auto mismatchedName = makeCert({.commonName = "00000000000000000000000000000000"});
  auto rsa = makeCert({.key = CertKey::RSA});
  auto ecdsa = makeCert({.key = CertKey::ECDSA});
  auto expired = makeCert({.notBefore = now - 7200, .notAfter = now - 3600});
  auto notYet = makeCert({.notBefore = now + 3600, .notAfter = now + 7200});
  auto foreignSig = makeCert({.signedByOtherKey = true});
  std::vector<std::uint8_t> garbage{0x30, 0x03, 0x01, 0x02, 0x03};

  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> chain;
    std::string wantPrefix;  // empty: accepted
  } cases[] = {
      {"self-signed ed25519", {good.der}, ""},
      {"common name is not checked", {mismatchedName.der}, ""},
      {"further certificates are ignored", {good.der, garbage}, ""},
      {"empty chain", {}, "tesspipe: peer presented no certificate"},
      {"unparseable", {garbage}, "tesspipe: parse certificate: "},
      {"rsa key", {rsa.der}, "tesspipe: invalid Ed25519 public key"},
      {"ecdsa key", {ecdsa.der}, "tesspipe: invalid Ed25519 public key"},
      {"rsa first, good second", {rsa.der, good.der}, "tesspipe: invalid Ed25519 public key"},
      {"expired", {expired.der}, "tesspipe: peer certificate out of validity window"},
      {"not yet valid", {notYet.der}, "tesspipe: peer certificate out of validity window"},
      {"signed by another key", {foreignSig.der}, "tesspipe: invalid self-signature: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tesspipe::verifyEd25519Cert(c.chain);
    if (c.wantPrefix.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    // Compared by prefix because the parse and signature messages go on with further detail after
    // the colon.
    EXPECT_TRUE(r.error().message().starts_with(c.wantPrefix)) << r.error().message();
  }
  // Reads without removing. The queue belongs to the thread, so an entry left by a rejected
  // certificate could be mistaken for the failure of a later, unrelated OpenSSL call.
  EXPECT_EQ(ERR_peek_error(), 0u);  // nothing left behind in OpenSSL's queue
}

// Ties both ends together: the ID a peer derives from the certificate is the one the owner loaded.
TEST(VerifyEd25519Cert, NodeIDComesFromTheKey) {
  tesstest::TempDir tmp;
  auto id = tesspipe::LoadIdentity(tmp.path());
  ASSERT_TRUE(id);
  std::vector<std::vector<std::uint8_t>> chain{id->Certificate.DER};
  auto r = tesspipe::verifyEd25519Cert(chain);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, id->ID);
}

TEST(PeerNodeIDFromTLS, NeedsAnEd25519Certificate) {
  tesstest::TempDir tmp;
  auto id = tesspipe::LoadIdentity(tmp.path());
  ASSERT_TRUE(id);
  auto rsa = makeCert({.key = CertKey::RSA});

  tesspipe::TLSState none;
  EXPECT_EQ(tesspipe::PeerNodeIDFromTLS(none).error().message(),
            "tesspipe: missing peer certificate");

  tesspipe::TLSState withRSA;
  // Duplicated because the shared pointer takes ownership, while rsa.cert still frees its own
  // certificate.
  withRSA.PeerCertificate = tesspipe::detail::osslShared(X509_dup(rsa.cert.get()));
  EXPECT_EQ(tesspipe::PeerNodeIDFromTLS(withRSA).error().message(),
            "tesspipe: peer certificate is not Ed25519");

  tesspipe::TLSState ours;
  ours.PeerCertificate = id->Certificate.Leaf;
  auto got = tesspipe::PeerNodeIDFromTLS(ours);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, id->ID);
}

}  // namespace
