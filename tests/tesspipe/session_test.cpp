#include "detail/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <mutex>
#include <thread>

#include "support/fake_clock.hpp"
#include "support/proc_counts.hpp"
#include "support/session_pair.hpp"
#include "support/thread_faults.hpp"
#include "support/wrapped_conn.hpp"

namespace {

using namespace std::chrono_literals;
using tesspipe::Frame;
using tesspipe::sessionCallbacks;
using tesstest::fastTiming;
using tesstest::waitUntil;

std::vector<std::uint8_t> be64(std::int64_t v) {
  std::vector<std::uint8_t> p(8);
  for (int i = 0; i < 8; ++i)
    p[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (56 - 8 * i));
  return p;
}

std::int64_t wallNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A timing whose own pings never come within the test's window.
tesspipe::SessionTiming quietTiming() {
  auto t = fastTiming();
  t.PingInterval = 1h;
  t.SilenceLimit = 1h;
  t.ReadTimeout = 1h;
  t.TakenWait = 20ms;  // the raw peer never says whether it took a text
  return t;
}

// Reads the next frame on the raw peer, skipping the session's own pings.
tesspipe::Result<Frame> nextNonPing(tesspipe::Conn& c) {
  for (;;) {
    auto f = tesspipe::readFrame(c);
    if (!f || f->Type != tesspipe::FramePing) return f;
  }
}

TEST(Session, TwoSessionsExchangeFramesAndMeasureRTT) {
  struct Seen {
    std::mutex mu;
    std::vector<std::pair<tesspipe::PeerInfo, std::string>> texts;
    std::atomic<int> rttCalls{0};
  } seenA, seenB;
  auto cb = [](Seen& s) {
    sessionCallbacks c;
    c.onRTT = [&s] { ++s.rttCalls; };
    c.onClipText = [&s](const tesspipe::PeerInfo& p, const std::string& t) {
      std::lock_guard lk(s.mu);
      s.texts.emplace_back(p, t);
    };
    return c;
  };
  auto p = tesstest::makeSessionPair(cb(seenA), cb(seenB));
  ASSERT_TRUE(p.a->enqueueCtrl({}, Frame{tesspipe::FrameClipText, 0, 0, bytes("from a")}));
  ASSERT_TRUE(p.b->enqueueCtrl({}, Frame{tesspipe::FrameClipText, 0, 0, bytes("from b")}));
  auto count = [](Seen& s) {
    std::lock_guard lk(s.mu);
    return s.texts.size();
  };
  ASSERT_TRUE(waitUntil([&] { return count(seenA) == 1 && count(seenB) == 1; }));
  EXPECT_EQ(seenB.texts[0].second, "from a");
  EXPECT_EQ(seenA.texts[0].second, "from b");
  const auto& info = seenB.texts[0].first;  // b's view of a
  EXPECT_EQ(info.ID, tesstest::testNodeID(1));
  EXPECT_EQ(info.Alias, "a");
  EXPECT_EQ(info.Model, "model");
  EXPECT_EQ(info.Platform, "linux");
  EXPECT_EQ(info.IP, "127.0.0.1");
  EXPECT_EQ(info.ListenPort, 53319);
  EXPECT_EQ(info.Connected, p.b->connected);

  // Several ping rounds: RTT measured on both ends, onRTT only for the first sample.
  ASSERT_TRUE(waitUntil([&] { return p.a->Info().RTT > 0ns && p.b->Info().RTT > 0ns; }));
  std::this_thread::sleep_for(5 * fastTiming().PingInterval);
  EXPECT_EQ(seenA.rttCalls.load(), 1);
  EXPECT_EQ(seenB.rttCalls.load(), 1);
  EXPECT_EQ(p.a->Info().RTT % 1us, 0ns);
  EXPECT_FALSE(p.a->IsClosed());  // pings and pongs keep both alive
}

TEST(Session, PingIsAnsweredOnlyWithEightBytes) {
  auto r = tesstest::makeRawPeer({}, quietTiming());
  auto first = tesspipe::readFrame(*r.peer);  // the session's ping at start
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type, tesspipe::FramePing);
  EXPECT_EQ(first->Payload.size(), 8u);
  EXPECT_LE(std::abs(wallNow() -
                     [&] {
                       std::int64_t v = 0;
                       for (auto b : first->Payload) v = (v << 8) | b;
                       return v;
                     }()),
            std::int64_t{1'000'000'000});

  for (std::size_t len : {7u, 9u, 0u}) {
    ASSERT_TRUE(tesspipe::writeFrame(*r.peer, tesspipe::FramePing, 0, 0,
                                     std::vector<std::uint8_t>(len, 0xee)));
  }
  std::vector<std::uint8_t> marker{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(tesspipe::writeFrame(*r.peer, tesspipe::FramePing, 0, 0, marker));
  auto pong = nextNonPing(*r.peer);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->Type, tesspipe::FramePong);
  EXPECT_EQ(pong->StreamID, 0u);
  EXPECT_EQ(pong->Flags, 0);
  EXPECT_EQ(pong->Payload, marker);  // the first pong answers the 8-byte ping
}

TEST(Session, RTTSamplesFromPongs) {
  std::atomic<int> rttCalls{0};
  sessionCallbacks cb;
  cb.onRTT = [&] { ++rttCalls; };
  auto r = tesstest::makeRawPeer(cb, quietTiming());
  struct Step {
    const char* name;
    std::vector<std::uint8_t> payload;
    std::chrono::microseconds minRTT, maxRTT;  // 0, 0: unchanged
    int calls;
  } steps[] = {
      {"short pong", std::vector<std::uint8_t>(7), 0us, 0us, 0},
      {"long pong", std::vector<std::uint8_t>(9), 0us, 0us, 0},
      {"ten seconds old", be64(wallNow() - 10'000'000'000), 0us, 0us, 0},
      {"from the future", be64(wallNow() + 1'000'000'000), 0us, 0us, 0},
      {"first valid", be64(wallNow() - 300'000'000), 300ms, 1s, 1},
      {"second valid replaces it silently", be64(wallNow() - 5'000'000), 5ms, 200ms, 1},
  };
  auto before = r.s->Info().RTT;
  for (auto& st : steps) {
    SCOPED_TRACE(st.name);
    ASSERT_TRUE(tesspipe::writeFrame(*r.peer, tesspipe::FramePong, 0, 0, st.payload));
    // A ping afterwards, answered after the pong was handled, orders the check.
    ASSERT_TRUE(tesspipe::writeFrame(*r.peer, tesspipe::FramePing, 0, 0, be64(42)));
    ASSERT_TRUE(nextNonPing(*r.peer));
    auto rtt = r.s->Info().RTT;
    if (st.maxRTT == 0us) {
      EXPECT_EQ(rtt, before);
    } else {
      EXPECT_GE(rtt, st.minRTT);
      EXPECT_LT(rtt, st.maxRTT);
    }
    EXPECT_EQ(rttCalls.load(), st.calls);
    before = rtt;
  }
}

TEST(Session, SilentPeerIsClosedAtTheFirstTickAfterTheSilenceLimit) {
  // The production timings on a stepped clock: a ping every 4 s, silence ends it after
  // 14 s, so the tick at 16 s is the first to close it. The read deadline is out of play.
  tesspipe::SessionTiming t;
  t.ReadTimeout = 1h;
  auto clock = tesstest::FakeClock::Make();
  std::atomic<int> closed{0};
  sessionCallbacks cb;
  cb.onClosed = [&](tesspipe::PeerSession&) { ++closed; };
  auto silent = tesstest::makeRawPeer(cb, t, 1 << 20, nullptr, 2, clock);
  auto first = tesspipe::readFrame(*silent.peer);  // the ping at the start
  ASSERT_TRUE(first && first->Type == tesspipe::FramePing);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(tesstest::tick(*clock, *silent.peer, t.PingInterval)) << "open at each 4 s tick";
  }
  EXPECT_FALSE(silent.s->IsClosed());
  clock->advance(t.PingInterval);
  ASSERT_TRUE(waitUntil([&] { return closed.load() == 1; }));
}

TEST(Session, APeerThatKeepsPingingStaysOpen) {
  tesspipe::SessionTiming t;
  auto clock = tesstest::FakeClock::Make();
  auto alive = tesstest::makeRawPeer({}, t, 1 << 20, nullptr, 2, clock);
  for (int n = 1; n <= 25; ++n) {  // 100 s, frames every 4 s
    SCOPED_TRACE(n);
    ASSERT_TRUE(tesspipe::writeFrame(*alive.peer, tesspipe::FramePing, 0, 0, be64(wallNow())));
    // The pong is read after the ping was: the session has taken the frame as life.
    auto pong = nextNonPing(*alive.peer);
    ASSERT_TRUE(pong && pong->Type == tesspipe::FramePong);
    ASSERT_TRUE(tesstest::tick(*clock, *alive.peer, t.PingInterval));
  }
  EXPECT_FALSE(alive.s->IsClosed());
}

TEST(Session, ReadDeadlineClosesASilentPeer) {
  tesspipe::SessionTiming t;
  t.SilenceLimit = 1h;  // the read deadline alone
  auto clock = tesstest::FakeClock::Make();
  auto r = tesstest::makeRawPeer({}, t, 1 << 20, nullptr, 2, clock);
  ASSERT_TRUE(waitUntil([&] { return r.peer->peerReadDeadline() != tesspipe::NoDeadline; }));
  EXPECT_EQ(r.peer->peerReadDeadline() - clock->now(), t.ReadTimeout);
  clock->advance(t.ReadTimeout - 1ms);
  std::this_thread::sleep_for(20ms);  // time for a wrong close to show
  EXPECT_FALSE(r.s->IsClosed());
  clock->advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return r.s->IsClosed(); }));
}

TEST(Session, BadInputEndsTheSession) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"bad magic", bytes("XXXXXXXXXXXXXX")},
      {"oversized length", {'T', 'P', 1, 2, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {"end inside a payload", {'T', 'P', 1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 'a'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> closed{0};
    sessionCallbacks cb;
    cb.onClosed = [&](tesspipe::PeerSession&) { ++closed; };
    auto r = tesstest::makeRawPeer(cb, quietTiming());
    ASSERT_TRUE(r.peer->Write(c.bytes));
    r.peer->Close();
    ASSERT_TRUE(waitUntil([&] { return closed.load() == 1; }));
  }
}

TEST(Session, ControlFramesOvertakeTheDataBacklog) {
  // A pipe that holds less than one data frame: the write loop blocks inside the first.
  auto r = tesstest::makeRawPeer({}, quietTiming(), 1024);
  std::vector<std::uint8_t> chunk(65536, 7);
  std::atomic<int> queued{0};
  std::jthread sender([&] {
    for (std::uint32_t i = 0; i < 34; ++i) {
      if (!r.s->enqueueData({}, Frame{tesspipe::FrameStreamData, 0, i, chunk})) return;
      ++queued;
    }
  });
  // One frame is being written and 32 wait in the queue; the 34th waits for room.
  ASSERT_TRUE(waitUntil([&] { return queued.load() == 33; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(queued.load(), 33);
  ASSERT_TRUE(r.s->tryEnqueueCtrl(Frame{tesspipe::FrameStreamAck, 0, 99, bytes("{\"ok\":true}")}));

  std::vector<std::uint32_t> order;
  for (int i = 0; i < 4; ++i) {
    auto f = nextNonPing(*r.peer);
    ASSERT_TRUE(f);
    order.push_back(f->Type == tesspipe::FrameStreamAck ? 1000 + f->StreamID : f->StreamID);
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1099, 1, 2}));
  ASSERT_TRUE(waitUntil([&] { return queued.load() == 34; }));
}

// A connection that keeps what WriteHeld gives it until Flush, as TLS does, and counts
// the writes that reach the pipe.
class heldConn final : public tesstest::wrappedConn {
 public:
  heldConn(std::unique_ptr<tesspipe::Conn> c, std::atomic<int>& writes)
      : wrappedConn(std::move(c)), writes_(writes) {}
  tesspipe::Status Write(std::span<const std::uint8_t> b) override {
    ++writes_;
    return c_->Write(b);
  }
  tesspipe::Status WriteHeld(std::span<const std::uint8_t> a,
                             std::span<const std::uint8_t> b) override {
    held_.insert(held_.end(), a.begin(), a.end());
    held_.insert(held_.end(), b.begin(), b.end());
    return {};
  }
  tesspipe::Status Flush() override {
    if (held_.empty()) return {};
    auto st = Write(held_);
    held_.clear();
    return st;
  }

 private:
  std::atomic<int>& writes_;
  std::vector<std::uint8_t> held_;
};

// Frames queued together leave in one write, small and large alike, whole and in order
// (control frames first), and a control frame counts as written only once flushed.
TEST(Session, FramesQueuedTogetherLeaveInOneWrite) {
  auto [x, y] = tesstest::DuplexPipe::Make(1 << 20);
  std::atomic<int> writes{0};
  auto s =
      tesstest::makeSession(std::make_unique<heldConn>(std::move(x), writes), {}, quietTiming(), 2);
  const std::vector<std::uint8_t> big(tesspipe::StreamChunkSize, 7);
  const Frame queued[] = {
      {tesspipe::FrameStreamOpen, 0, 1, bytes("{\"name\":\"a\"}")},
      {tesspipe::FrameStreamData, 0, 1, bytes("tiny")},
      {tesspipe::FrameStreamData, 0, 1, big},
      {tesspipe::FrameStreamClose, 0, 1, std::vector<std::uint8_t>(32, 1)},
      {tesspipe::FrameStreamOpen, 0, 2, bytes("{\"name\":\"b\"}")},
      {tesspipe::FrameStreamClose, 0, 2, {}},
  };
  for (const auto& f : queued) ASSERT_TRUE(s->enqueueData({}, f));
  ASSERT_TRUE(s->tryEnqueueCtrl(Frame{tesspipe::FrameStreamAck, 0, 9, bytes("{\"ok\":true}")}));
  ASSERT_TRUE(s->start());

  y->SetReadDeadline(tesspipe::deadlineIn(5s));
  auto ack = nextNonPing(*y);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->Type, tesspipe::FrameStreamAck);
  for (const auto& want : queued) {
    auto f = nextNonPing(*y);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Type, want.Type);
    EXPECT_EQ(f->StreamID, want.StreamID);
    EXPECT_EQ(f->Payload, want.Payload);
  }
  EXPECT_EQ(writes.load(), 1);
  s->CloseAndWait();
}

TEST(Session, ClipTextIsReportedSentOnceWrittenNotWhenQueued) {
  // A pipe of 1 KiB: a long text stays in the write loop until the peer reads it.
  auto r = tesstest::makeRawPeer({}, quietTiming(), 1024);
  const std::string first(100000, 'a');
  auto sent = std::async(std::launch::async, [&] { return r.s->SendClipText({}, first); });
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout) << "reported sent while queued";

  // A text behind it that is cancelled is taken back: it never reaches the peer.
  std::stop_source cancel;
  auto withdrawn = std::async(std::launch::async,
                              [&] { return r.s->SendClipText(cancel.get_token(), "withdrawn"); });
  EXPECT_EQ(withdrawn.wait_for(50ms), std::future_status::timeout);
  cancel.request_stop();
  ASSERT_EQ(withdrawn.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(withdrawn.get().error().is(tesspipe::ErrCanceled()));
  auto third = std::async(std::launch::async, [&] { return r.s->SendClipText({}, "third"); });

  auto f = nextNonPing(*r.peer);  // reading lets the write loop go on
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Payload.size(), first.size());
  EXPECT_TRUE(sent.get());
  auto g = nextNonPing(*r.peer);
  ASSERT_TRUE(g);
  EXPECT_EQ(std::string(g->Payload.begin(), g->Payload.end()), "third");
  EXPECT_TRUE(third.get());

  // Queued or half written when the session ends: not sent.
  auto lost = std::async(std::launch::async, [&] { return r.s->SendClipText({}, first); });
  EXPECT_EQ(lost.wait_for(50ms), std::future_status::timeout);
  r.s->Close();
  EXPECT_TRUE(lost.get().error().is(tesspipe::ErrClosed()));
}

TEST(Session, CloseActsOnceFromEveryThread) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> closed{0};
    sessionCallbacks cb;
    cb.onClosed = [&](tesspipe::PeerSession&) { ++closed; };
    auto r = tesstest::makeRawPeer(cb, fastTiming(), 1024);
    // Keep the write loop busy writing so that it fails too when the pipe goes.
    std::jthread sender([&] {
      std::vector<std::uint8_t> chunk(4096);
      while (r.s->enqueueData({}, Frame{tesspipe::FrameStreamData, 0, 1, chunk})) {
      }
    });
    std::barrier go(4);
    std::vector<std::jthread> closers;
    for (int i = 0; i < 3; ++i)
      closers.emplace_back([&] {
        go.arrive_and_wait();
        r.s->Close();
      });
    go.arrive_and_wait();
    r.peer->Close();  // the read loop and the write loop fail at once
    closers.clear();
    sender.join();
    EXPECT_EQ(closed.load(), 1);
    EXPECT_TRUE(r.s->IsClosed());
  }
}

TEST(Session, QueueingEndsWithCloseOrCancellation) {
  auto r = tesstest::makeRawPeer({}, quietTiming(), 1024);
  std::vector<std::uint8_t> chunk(65536);
  std::stop_source cancel;
  // A sender cancelled while there is room queues nothing more either.
  std::stop_source already;
  already.request_stop();
  EXPECT_TRUE(r.s->enqueueData(already.get_token(), Frame{tesspipe::FrameStreamData, 0, 1, chunk})
                  .error()
                  .is(tesspipe::ErrCanceled()));
  EXPECT_TRUE(
      r.s->enqueueCtrl(already.get_token(), Frame{tesspipe::FrameClipText, 0, 0, bytes("x")})
          .error()
          .is(tesspipe::ErrCanceled()));
  int queued = 0;
  while (queued < 33 && r.s->enqueueData({}, Frame{tesspipe::FrameStreamData, 0, 1, chunk}))
    ++queued;

  // The queue is full: a cancelled wait returns the cancellation error...
  auto cancelled = std::async(std::launch::async, [&] {
    return r.s->enqueueData(cancel.get_token(), Frame{tesspipe::FrameStreamData, 0, 1, chunk});
  });
  std::this_thread::sleep_for(20ms);
  cancel.request_stop();
  EXPECT_TRUE(cancelled.get().error().is(tesspipe::ErrCanceled()));

  // ...and a blocked sender wakes with the closed-connection error when the session ends.
  auto blocked = std::async(std::launch::async, [&] {
    return r.s->enqueueData({}, Frame{tesspipe::FrameStreamData, 0, 1, chunk});
  });
  std::this_thread::sleep_for(20ms);
  r.s->Close();
  EXPECT_TRUE(blocked.get().error().is(tesspipe::ErrClosed()));
  EXPECT_TRUE(r.s->enqueueCtrl({}, Frame{tesspipe::FrameClipText, 0, 0, bytes("x")})
                  .error()
                  .is(tesspipe::ErrClosed()));
  EXPECT_FALSE(r.s->tryEnqueueCtrl(Frame{tesspipe::FramePong, 0, 0, be64(1)}));
}

TEST(Session, ClipTextHonoursAutoAcceptAndIgnoresEmptyText) {
  std::atomic<bool> accept{false};
  std::mutex mu;
  std::vector<std::string> got;
  sessionCallbacks cb;
  cb.autoAccept = [&] { return accept.load(); };
  cb.onClipText = [&](const tesspipe::PeerInfo&, const std::string& t) {
    std::lock_guard lk(mu);
    got.push_back(t);
  };
  auto r = tesstest::makeRawPeer(cb, quietTiming());
  ASSERT_TRUE(tesspipe::writeFrame(*r.peer, tesspipe::FrameClipText, 0, 0, bytes("refused")));
  // Frames are handled in order: the pong shows the refused text was handled.
  ASSERT_TRUE(tesspipe::writeFrame(*r.peer, tesspipe::FramePing, 0, 0, be64(1)));
  ASSERT_TRUE(nextNonPing(*r.peer));
  accept = true;
  ASSERT_TRUE(tesspipe::writeFrame(*r.peer, tesspipe::FrameClipText, 0, 0, {}));
  ASSERT_TRUE(tesspipe::writeFrame(*r.peer, tesspipe::FrameClipText, 0, 0, bytes("kept")));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lk(mu);
    return !got.empty();
  }));
  std::lock_guard lk(mu);
  EXPECT_EQ(got, std::vector<std::string>{"kept"});
}

// The bus may stop a session that it registered but has not started yet.
TEST(Session, StartAndCloseAndWaitRaceCleanly) {
  for (int round = 0; round < 50; ++round) {
    auto [x, y] = tesstest::DuplexPipe::Make();
    auto s = tesstest::makeSession(std::move(x), {}, quietTiming(), 2);
    std::jthread starter([&] { s->start(); });
    s->CloseAndWait();
    starter.join();
    s->CloseAndWait();  // whatever won the race, no loop runs any more
    EXPECT_EQ(s.use_count(), 1);
  }
  auto [x, y] = tesstest::DuplexPipe::Make();
  auto closed = tesstest::makeSession(std::move(x), {}, quietTiming(), 2);
  closed->Close();
  closed->start();  // a closed session does not start
  EXPECT_EQ(closed.use_count(), 1);
}

TEST(Session, OutlivesItsOwnerUntilItsLoopsEnd) {
  std::weak_ptr<tesspipe::PeerSession> weak;
  std::unique_ptr<tesstest::DuplexPipe::End> peer;
  {
    auto r = tesstest::makeRawPeer({}, quietTiming());
    weak = r.s;
    peer = std::move(r.peer);
    r.s.reset();  // the owner lets go while the loops run
  }
  EXPECT_FALSE(weak.expired());
  peer->Close();  // the read loop ends, closes, and the last reference goes on a loop thread
  ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
  std::this_thread::sleep_for(20ms);  // the detached loop finishes its destructor
}

TEST(Session, NoThreadForALoopRefusesTheSessionAndCloseAndWaitReturns) {
  for (const char* what : {"a session's write loop", "a session's read loop"}) {
    SCOPED_TRACE(what);
    const auto baseline = tesstest::threadsOfProcess();
    std::atomic<int> closed{0};
    sessionCallbacks cb;
    cb.onClosed = [&](tesspipe::PeerSession&) { ++closed; };
    auto [x, y] = tesstest::DuplexPipe::Make();
    auto s = tesstest::makeSession(std::move(x), cb, fastTiming(), 2);
    {
      tesstest::threadFaults faults(what);
      EXPECT_FALSE(s->start());
      EXPECT_EQ(faults.failed(), 1);
      EXPECT_EQ(faults.lines().size(), 1u);
    }
    EXPECT_FALSE(s->start());  // half started stays refused
    auto waited = std::async(std::launch::async, [&] { s->CloseAndWait(); });
    ASSERT_EQ(waited.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(closed.load(), 1);
    // The peer sees the connection end (after a ping when the write loop ran).
    y->SetReadDeadline(tesspipe::deadlineIn(2s));
    auto f = nextNonPing(*y);
    ASSERT_FALSE(f);
    EXPECT_FALSE(f.error().is(tesspipe::ErrDeadline()));
    s.reset();
    EXPECT_TRUE(waitUntil([&] { return tesstest::threadsOfProcess() == baseline; }));
  }
}

}  // namespace
