/*
 * Runs two of our own TLS ends against each other over loopback and checks what the layer promises
 * to the code above it. The handshake must agree on version, protocol and both identities, and
 * afterwards one thread may read while another writes on the same connection. The remaining tests
 * cover how waiting calls end: by deadline, by a local Close, or by the peer going away. Most
 * tests begin with two fresh identities and a connected pair, in which the first identity is the
 * server.
 */
#include "detail/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <future>
#include <thread>

#include "detail/wire.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_pair.hpp"

namespace {

using namespace std::chrono_literals;

// Members are initialized in the order of declaration, so the directories must stay above the
// identities that are loaded from them.
struct Nodes {
  tesstest::TempDir dirA, dirB;
  tesspipe::Identity a = *tesspipe::LoadIdentity(dirA.path());
  tesspipe::Identity b = *tesspipe::LoadIdentity(dirB.path());
};

TEST(Tls, TwoNodesAgreeOnProtocolAndIdentities) {
  Nodes n;
  auto p = tesstest::loopbackTlsPair(n.a, n.b);
  ASSERT_TRUE(p.serverStatus) << p.serverStatus.error().message();
  ASSERT_TRUE(p.clientStatus) << p.clientStatus.error().message();
  for (auto* c : {p.server.get(), p.client.get()}) {
    EXPECT_EQ(c->ConnectionState().Version, TLS1_3_VERSION);
    EXPECT_EQ(c->ConnectionState().NegotiatedProtocol, "tesspipe/1");
  }
  // Each end reports the other's identity: the server was given n.a and so sees n.b, and the
  // client the reverse.
  EXPECT_EQ(*tesspipe::PeerNodeIDFromTLS(p.server->ConnectionState()), n.b.ID);
  EXPECT_EQ(*tesspipe::PeerNodeIDFromTLS(p.client->ConnectionState()), n.a.ID);
}

// One thread writes while another reads on each end, as the hello exchange and the
// session loops do; every byte arrives in order on both directions.
TEST(Tls, FullDuplexFramesFromTwoThreadsPerConnection) {
  Nodes n;
  auto p = tesstest::loopbackTlsPair(n.a, n.b);
  ASSERT_TRUE(p.ok());
  constexpr int frames = 200;
  // Each frame carries its number twice, as the stream ID and in the first payload byte, and the
  // tag fills the rest. With 200 frames the number fits in one byte, so frame 199 starts with 199.
  auto pump = [&](tesspipe::Conn& c, std::uint8_t tag) {
    std::vector<std::uint8_t> payload(tesspipe::MaxFramePayload, tag);
    for (std::uint32_t i = 0; i < frames; ++i) {
      payload[0] = static_cast<std::uint8_t>(i);
      if (!tesspipe::writeFrame(c, tesspipe::FrameStreamData, 0, i, payload)) return false;
    }
    return true;
  };
  auto drain = [&](tesspipe::Conn& c, std::uint8_t tag) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      auto f = tesspipe::readFrame(c);
      // A lost, repeated or reordered frame breaks the match on i. Checking the last byte against
      // the tag also catches a payload whose tail is wrong or came from the other direction.
      if (!f || f->StreamID != i || f->Payload.size() != tesspipe::MaxFramePayload ||
          f->Payload[0] != static_cast<std::uint8_t>(i) || f->Payload.back() != tag)
        return false;
    }
    return true;
  };
  // Tag 1 travels from server to client and tag 2 the other way, so each drain expects the tag of
  // the opposite pump. std::ref is needed because std::async would otherwise try to copy the
  // connections.
  auto w1 = std::async(std::launch::async, pump, std::ref(*p.server), 1);
  auto w2 = std::async(std::launch::async, pump, std::ref(*p.client), 2);
  auto r1 = std::async(std::launch::async, drain, std::ref(*p.server), 2);
  EXPECT_TRUE(drain(*p.client, 1));
  EXPECT_TRUE(r1.get());
  EXPECT_TRUE(w1.get());
  EXPECT_TRUE(w2.get());
}

TEST(Tls, CloseWakesBlockedReaderAndWriter) {
  Nodes n;
  auto p = tesstest::loopbackTlsPair(n.a, n.b);
  ASSERT_TRUE(p.ok());
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t b[64];
    return p.client->Read(b);
  });
  auto writer = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> big(1 << 20);
    tesspipe::Status s;
    while (s) s = p.client->Write(big);  // the server never reads: fills the buffers
    return s;
  });
  // By now the reader should be waiting for data and the writer stuck on full buffers, so the one
  // Close has to wake both.
  std::this_thread::sleep_for(100ms);
  p.client->Close();
  EXPECT_TRUE(reader.get().error().is(tesspipe::ErrClosed()));
  EXPECT_TRUE(writer.get().error().is(tesspipe::ErrClosed()));
}

TEST(Tls, ReadDeadlineAndPeerEnd) {
  Nodes n;
  auto p = tesstest::loopbackTlsPair(n.a, n.b);
  ASSERT_TRUE(p.ok());
  std::uint8_t b[64];
  p.client->SetReadDeadline(tesspipe::deadlineIn(50ms));
  EXPECT_TRUE(p.client->Read(b).error().is(tesspipe::ErrDeadline()));
  // A missed deadline must not spoil the connection: once it is cleared, the next read has to
  // report the peer's orderly end, not another timeout.
  p.client->SetReadDeadline(tesspipe::NoDeadline);
  p.server->Close();
  EXPECT_TRUE(p.client->Read(b).error().is(tesspipe::ErrEOF()));
}

TEST(Tls, WriteToAVanishedPeerFailsWithoutSignal) {
  // SIGPIPE stays at its default here: a write that raised it would end the test.
  struct sigaction old {};
  // A null new action only queries the current one and changes nothing.
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &old), 0);
  ASSERT_EQ(old.sa_handler, SIG_DFL);
  Nodes n;
  auto p = tesstest::loopbackTlsPair(n.a, n.b);
  ASSERT_TRUE(p.ok());
  p.server->Close();
  std::vector<std::uint8_t> chunk(64 << 10);
  tesspipe::Status s;
  // The first writes may still succeed, since they only fill local buffers before news of the
  // closed peer arrives. The loop allows 100 chunks of 64 KiB, about 6.5 MB, for the failure to
  // show.
  for (int i = 0; i < 100 && s; ++i) s = p.client->Write(chunk);
  EXPECT_FALSE(s.has_value()) << "writes to a closed peer fail";
}

TEST(Tls, HandshakeWithASilentPeerHitsItsDeadline) {
  Nodes n;
  // The dialed end stays open in tcp but sends nothing, so the server meets silence and not the
  // end of the stream.
  auto tcp = tesstest::loopbackTcpPair();
  auto cfg = tesspipe::ServerTLSConfig(n.a);
  ASSERT_TRUE(cfg);
  auto c = tesspipe::TlsConn::Server(std::move(tcp.accepted), *cfg);
  ASSERT_TRUE(c);
  auto s = (*c)->Handshake(tesspipe::deadlineIn(100ms));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(tesspipe::ErrDeadline()));

  // Close from another thread ends a waiting handshake at once (the bus's Stop).
  auto tcp3 = tesstest::loopbackTcpPair();
  auto c3 = tesspipe::TlsConn::Server(std::move(tcp3.accepted), *cfg);
  ASSERT_TRUE(c3);
  auto closer = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    (*c3)->Close();
  });
  // The 10s deadline lies far behind the close at 50ms, so ErrClosed shows that Close ended the
  // wait and not the clock.
  auto s3 = (*c3)->Handshake(tesspipe::deadlineIn(10s));
  closer.get();
  ASSERT_FALSE(s3);
  EXPECT_TRUE(s3.error().is(tesspipe::ErrClosed()));

  // Garbage instead of a ClientHello fails at once with a TLS error.
  auto tcp2 = tesstest::loopbackTcpPair();
  // The byte 'G' is no TLS record type, so the very first byte is already wrong. The junk is sent
  // before the server end exists and waits in the socket buffer.
  std::vector<std::uint8_t> junk(64, 'G');
  ASSERT_TRUE(tcp2.dialed->Write(junk));
  auto c2 = tesspipe::TlsConn::Server(std::move(tcp2.accepted), *cfg);
  ASSERT_TRUE(c2);
  auto s2 = (*c2)->Handshake(tesspipe::deadlineIn(2s));
  ASSERT_FALSE(s2);
  EXPECT_TRUE(s2.error().message().starts_with("tesspipe: tls handshake")) << s2.error().message();
}

TEST(Tls, ConfigForTheWrongSideIsRefused) {
  Nodes n;
  auto tcp = tesstest::loopbackTcpPair();
  auto cfg = tesspipe::ClientTLSConfig(n.a);
  ASSERT_TRUE(cfg);
  // The mismatch must surface when the connection is created, before any handshake.
  EXPECT_FALSE(tesspipe::TlsConn::Server(std::move(tcp.accepted), *cfg));
}

}  // namespace
