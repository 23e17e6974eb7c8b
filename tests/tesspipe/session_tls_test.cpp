// Sessions over real TLS connections on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "support/session_pair.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_pair.hpp"

namespace {

using namespace std::chrono_literals;
using tesspipe::Frame;

TEST(SessionTls, ExchangeBothWaysAnswerPingsAndMeasureRTT) {
  tesstest::TempDir da, db;
  auto a = tesspipe::LoadIdentity(da.path());
  auto b = tesspipe::LoadIdentity(db.path());
  ASSERT_TRUE(a && b);
  auto tls = tesstest::loopbackTlsPair(*a, *b);
  ASSERT_TRUE(tls.ok());

  // The callbacks write here while the test thread polls, so mu guards texts and the two counters
  // are atomic.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> texts;
    std::atomic<int> rtt{0}, closed{0};
  } sa, sb;
  // Each callback keeps a reference to its Seen, so sa and sb are declared before the sessions and
  // outlive them.
  auto cb = [](Seen& s) {
    tesspipe::sessionCallbacks c;
    c.onRTT = [&s] { ++s.rtt; };
    c.onClipText = [&s](const tesspipe::PeerInfo&, const std::string& t) {
      std::lock_guard lk(s.mu);
      s.texts.push_back(t);
    };
    c.onClosed = [&s](tesspipe::PeerSession&) { ++s.closed; };
    return c;
  };
  auto t = tesstest::fastTiming();
  t.SilenceLimit = 2s;  // generous: sanitizer builds are slow
  t.ReadTimeout = 3s;
  // Read in a statement of its own because tls.server is moved into sessA below. The server end
  // was built with identity a, so its peer must be b.
  auto peerA = *tesspipe::PeerNodeIDFromTLS(tls.server->ConnectionState());
  auto sessA = tesspipe::newPeerSession(
      {.Alias = "b"}, "127.0.0.1",
      {.id = peerA, .conn = std::move(tls.server), .cb = cb(sa), .timing = t});
  auto sessB = tesspipe::newPeerSession(
      {.Alias = "a"}, "127.0.0.1",
      {.id = a->ID, .conn = std::move(tls.client), .outbound = true, .cb = cb(sb), .timing = t});
  EXPECT_EQ(peerA, b->ID);
  sessA->start();
  sessB->start();

  // Many texts each way while pings flow: the write and read loops run concurrently on one
  // TLS connection in both directions.
  constexpr int n = 200;
  for (int i = 0; i < n; ++i) {
    auto text = "text " + std::to_string(i);
    ASSERT_TRUE(
        sessA->enqueueCtrl({}, Frame{tesspipe::FrameClipText, 0, 0, {text.begin(), text.end()}}));
    ASSERT_TRUE(
        sessB->enqueueCtrl({}, Frame{tesspipe::FrameClipText, 0, 0, {text.begin(), text.end()}}));
  }
  auto count = [](Seen& s) {
    std::lock_guard lk(s.mu);
    return s.texts.size();
  };
  ASSERT_TRUE(tesstest::waitUntil([&] { return count(sa) == n && count(sb) == n; }, 20s));
  // With n = 200 the last text is "text 199", so the one queued last also arrived last. All texts
  // are in by now, so nothing appends while this reads without the lock.
  EXPECT_EQ(sb.texts.back(), "text " + std::to_string(n - 1));
  ASSERT_TRUE(
      tesstest::waitUntil([&] { return sessA->Info().RTT > 0ns && sessB->Info().RTT > 0ns; }));
  // Five more ping intervals pass, yet the counts must stay at 1: onRTT fires once for a session
  // here, not once for each ping.
  std::this_thread::sleep_for(5 * t.PingInterval);
  EXPECT_EQ(sa.rtt.load(), 1);
  EXPECT_EQ(sb.rtt.load(), 1);
  EXPECT_LT(sessA->Info().RTT, 1s);

  sessA->Close();  // the peer notices through its read loop
  ASSERT_TRUE(tesstest::waitUntil([&] { return sb.closed.load() == 1; }));
  // This has no wait of its own: A's callback must have run by the time B has noticed the close.
  EXPECT_EQ(sa.closed.load(), 1);
  sessA->CloseAndWait();
  sessB->CloseAndWait();
}

}  // namespace
