// ctest-labels: slow
// The silence rule in real time with the production timings, over real TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>

#include "support/session_pair.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_pair.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SessionSilence, PeerThatStopsSendingIsClosedBetween14And18Seconds) {
  tesstest::TempDir da, db;
  auto a = tesspipe::LoadIdentity(da.path());
  auto b = tesspipe::LoadIdentity(db.path());
  ASSERT_TRUE(a && b);
  auto tls = tesstest::loopbackTlsPair(*a, *b);
  ASSERT_TRUE(tls.ok());

  std::atomic<std::int64_t> closedAt{0};
  tesspipe::sessionCallbacks cb;
  cb.onClosed = [&](tesspipe::PeerSession&) {
    closedAt = std::chrono::steady_clock::now().time_since_epoch().count();
  };
  auto s = tesspipe::newPeerSession({.Alias = "b"}, "127.0.0.1",
                                    {.id = b->ID, .conn = std::move(tls.server), .cb = cb});
  auto start = std::chrono::steady_clock::now();
  s->start();
  // tls.client stays open and silent: it neither reads nor writes.
  ASSERT_TRUE(tesstest::waitUntil([&] { return closedAt.load() != 0; }, 25s));
  auto took = std::chrono::steady_clock::duration(closedAt.load()) - start.time_since_epoch();
  EXPECT_GE(took, 14s);
  EXPECT_LE(took, 18s);
  s->CloseAndWait();
}

}  // namespace
