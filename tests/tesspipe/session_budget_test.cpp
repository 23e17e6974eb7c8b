// What streams being received may hold: idle streams end and give way, sessions that
// share a node's budget split it fairly, and a session runs its file threads only while
// it receives a file. Sessions over the in-memory pipe, their peer played by the test.
#include "detail/session_budget.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "support/fake_clock.hpp"
#include "support/proc_counts.hpp"
#include "support/stream_fixture.hpp"
#include "support/stream_frames.hpp"
#include "support/thread_faults.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tesspipe::KindClipImage;
using tesspipe::KindFile;
using tesstest::ackFor;
using tesstest::nameBelow;
using tesstest::put;
using tesstest::putData;
using tesstest::putOpen;
using tesstest::waitUntil;

constexpr const char* kGaveWay = "stream gave way to a newer one";

void close(tesspipe::Conn& c, std::uint32_t id) { put(c, tesspipe::FrameStreamClose, id, {}); }

TEST(StreamBudget, OrphanedImagesGiveWayOldestFirstOnceIdle) {
  const auto timing = tesstest::streamTiming();
  auto clock = tesstest::FakeClock::Make();
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), timing, 1 << 20, nullptr, 2, clock);
  auto& c = *r.peer;

  // A sender that gave up on 64 images without aborting them.
  const std::uint32_t n = tesspipe::MaxInboundStreams;
  for (std::uint32_t id = 1; id <= n; ++id) {
    putOpen(c, id, KindClipImage, "orphan.png", 100);
    putData(c, id, 1);
  }
  putOpen(c, 100, KindClipImage, "early.png", 3);
  EXPECT_EQ(ackFor(c, 100).Error, "too many concurrent streams") << "none idle long enough yet";

  clock->advance(timing.StreamGiveWayIdle - 1ms);
  putOpen(c, 99, KindClipImage, "soon.png", 3);
  EXPECT_EQ(ackFor(c, 99).Error, "too many concurrent streams") << "idle just short of it";
  clock->advance(1ms);
  for (std::uint32_t id = 2; id <= n; ++id) putData(c, id, 1);  // all but the first stay busy
  putOpen(c, 101, KindClipImage, "new.png", 3);
  EXPECT_EQ(ackFor(c, 1).Error, kGaveWay);
  // Only a stream idle long enough gives way: the next newcomer is refused.
  putOpen(c, 102, KindClipImage, "late.png", 3);
  EXPECT_EQ(ackFor(c, 102).Error, "too many concurrent streams");
  putData(c, 101, 3);
  close(c, 101);
  auto ack = ackFor(c, 101);
  EXPECT_TRUE(ack.OK) << ack.Error;
  {
    std::unique_lock lk(got.mu);
    ASSERT_TRUE(got.cv.wait_for(lk, 5s, [&] { return got.images.size() == 1; }));
    EXPECT_EQ(got.images[0].size(), 3u);
  }

  // The busy ones are intact.
  putData(c, 2, 98);
  close(c, 2);
  EXPECT_TRUE(ackFor(c, 2).OK);
}

TEST(StreamBudget, AStreamIdleTooLongEndsAndLeavesNothing) {
  // The production limits on a stepped clock: a tick every 4 s, streams idle 30 s end.
  const auto timing = tesstest::streamTiming();
  auto clock = tesstest::FakeClock::Make();
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), timing, 1 << 20, nullptr, 2, clock);
  auto& c = *r.peer;

  putOpen(c, 1, KindFile, "stalled.bin", 1000);
  putData(c, 1, 10);
  putOpen(c, 2, KindClipImage, "stalled.png", 1000);
  putData(c, 2, 10);
  putOpen(c, 3, KindFile, "trickle.bin", 12);
  ASSERT_TRUE(waitUntil([&] { return nameBelow(dir.path(), "stalled.bin.part."); }));
  ASSERT_TRUE(tesspipe::readFrame(c));  // the session's first ping
  // A slow sender: a byte every 4 s, which also keeps the session alive. Each step waits
  // until the session has taken what was sent (so its times are those of the step), then
  // steps to the next tick. What a tick ends is read in the next step, so the tick at
  // 32 s (the first at which the stalled streams were idle 30 s) shows in step 9.
  std::map<std::uint32_t, std::pair<int, std::string>> ended;  // stream: step, why
  for (int step = 1; step <= 12; ++step) {
    SCOPED_TRACE(step);
    auto seen = tesstest::settle(c);
    ASSERT_TRUE(seen) << seen.error().message();
    auto frames = tesstest::tick(*clock, c, timing.PingInterval);
    ASSERT_TRUE(frames) << frames.error().message();
    seen->insert(seen->end(), frames->begin(), frames->end());
    for (const auto& f : *seen) {
      if (f.Type != tesspipe::FrameStreamAck) continue;
      auto a = tesspipe::DecodeStreamAck(f.Payload);
      ended.emplace(f.StreamID, std::pair{step, a ? a->Error : "undecodable"});
    }
    putData(c, 3, 1);
  }
  for (std::uint32_t id : {1u, 2u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ended[id], (std::pair<int, std::string>{9, "stream idle for too long"}));
  }
  EXPECT_FALSE(ended.contains(3));
  EXPECT_FALSE(nameBelow(dir.path(), "stalled"));
  close(c, 3);
  auto ack = ackFor(c, 3);
  EXPECT_TRUE(ack.OK) << ack.Error;
  EXPECT_EQ(tesstest::listTree(dir.path()), std::vector<std::string>{"trickle.bin"});
}

TEST(StreamBudget, SessionsSharingANodeSplitItFairly) {
  // A node with room for 8 streams, none ever idle long enough to give way for that alone.
  auto timing = tesstest::streamTiming();
  timing.StreamGiveWayIdle = 1h;
  const tesspipe::detail::streamLimits session{.streams = tesspipe::MaxInboundStreams,
                                               .fileStreams = tesspipe::MaxInboundStreams,
                                               .imageBytes = tesspipe::MaxInboundImageBytes};
  auto budget = std::make_shared<tesspipe::detail::streamBudget>(
      session, tesspipe::detail::streamLimits{.streams = 8, .fileStreams = 8, .imageBytes = 1000});
  tesstest::TempDir dirA, dirB;
  tesstest::Received gotA, gotB;
  auto a = tesstest::makeRawPeer(gotA.callbacks(dirA.path()), timing, 1 << 20, budget, 2);
  auto b = tesstest::makeRawPeer(gotB.callbacks(dirB.path()), timing, 1 << 20, budget, 3);

  for (std::uint32_t id = 1; id <= 8; ++id) putOpen(*a.peer, id, KindFile, "a.bin", 5);
  ASSERT_TRUE(waitUntil([&] { return budget->inUse().streams == 8; }));

  // The newcomer takes the places of the session holding the most, oldest first, until
  // the two hold about the same.
  for (std::uint32_t id = 1; id <= 4; ++id) {
    SCOPED_TRACE(id);
    putOpen(*b.peer, id, KindFile, "b" + std::to_string(id) + ".bin", 5);
    EXPECT_EQ(ackFor(*a.peer, id).Error, kGaveWay);
  }
  putOpen(*b.peer, 5, KindFile, "b5.bin", 5);
  EXPECT_EQ(ackFor(*b.peer, 5).Error, "too many concurrent streams");
  // An image needs no descriptor but still a place among the node's streams.
  putOpen(*b.peer, 6, KindClipImage, "b6.png", 5);
  EXPECT_EQ(ackFor(*b.peer, 6).Error, "too many concurrent streams");

  for (auto* r : {&a, &b}) {
    for (std::uint32_t id = r == &a ? 5 : 1, last = id + 3; id <= last; ++id) {
      putData(*r->peer, id, 5);
      close(*r->peer, id);
      auto ack = ackFor(*r->peer, id);
      EXPECT_TRUE(ack.OK) << ack.Error;
    }
  }
  EXPECT_EQ(budget->inUse().streams, 0u);
  EXPECT_EQ(tesstest::listTree(dirB.path()),
            (std::vector<std::string>{"b1.bin", "b2.bin", "b3.bin", "b4.bin"}));
  EXPECT_EQ(tesstest::listTree(dirA.path()),
            (std::vector<std::string>{"a (1).bin", "a (2).bin", "a (3).bin", "a.bin"}));
}

TEST(StreamBudget, FilesHoldNoMoreDescriptorsThanTheLimitLessAReserve) {
  struct Case {
    const char* name;
    std::size_t openFiles, reserve, wantFiles;
  } cases[] = {
      {"desktop limit raised to 4096: the stream count binds", 4096, 1024, 1024},
      {"hard limit 1024: half kept free", 1024, 1024, 256},
      {"small reserve", 1024, 100, 462},
      {"limit unknown: no bound from it", 0, 1024, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = tesspipe::detail::nodeStreamLimits(1024, 5, c.openFiles, c.reserve);
    EXPECT_EQ(l.streams, 1024u);
    EXPECT_EQ(l.fileStreams, c.wantFiles);
    EXPECT_EQ(l.imageBytes, 5);
  }
}

TEST(StreamBudget, FileThreadsRunOnlyWhileAFileIsBeingReceived) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), tesstest::streamTiming());
  auto& c = *r.peer;
  const std::size_t idle = tesstest::threadsOfProcess();

  putOpen(c, 1, KindClipImage, "x.png", 3);
  putData(c, 1, 3);
  close(c, 1);
  ASSERT_TRUE(ackFor(c, 1).OK);
  EXPECT_EQ(tesstest::threadsOfProcess(), idle) << "an image needs no file threads";
  putOpen(c, 2, KindFile, "small.bin", 3);
  putData(c, 2, 3);
  EXPECT_EQ(tesstest::threadsOfProcess(), idle) << "a small file needs no file threads";
  close(c, 2);
  ASSERT_TRUE(ackFor(c, 2).OK);

  struct Case {
    const char* name;
    tesspipe::FrameType end;  // how the only file stream ends
  } cases[] = {{"stored", tesspipe::FrameStreamClose}, {"aborted", tesspipe::FrameStreamAbort}};
  std::uint32_t id = 10;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A file larger than the read loop writes itself, and a small one beside it.
    putOpen(c, ++id, KindFile, "f.bin", 600000);
    putOpen(c, ++id, KindFile, "g.bin", 3);
    putData(c, id, 3);
    close(c, id);
    ASSERT_TRUE(ackFor(c, id).OK);
    putData(c, id - 1, 300000);
    EXPECT_TRUE(waitUntil([&] { return tesstest::threadsOfProcess() == idle + 2; }))
        << "one pair for the file still open: " << tesstest::threadsOfProcess() - idle;
    putData(c, id - 1, 300000);
    put(c, k.end, id - 1, {});
    EXPECT_TRUE(waitUntil([&] { return tesstest::threadsOfProcess() == idle; }))
        << "left running: " << tesstest::threadsOfProcess() - idle;
  }
}

TEST(StreamBudget, AFileWithoutThreadsToStoreItIsRefusedAndTheSessionServesOn) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), tesstest::streamTiming());
  auto& c = *r.peer;
  struct Case {
    const char* what;  // the thread that cannot start
  } cases[] = {{"a session's chunk hasher"}, {"a session's chunk writer"}};
  std::uint32_t id = 0;
  const std::size_t before = tesstest::threadsOfProcess();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    {
      tesstest::threadFaults faults(k.what);
      putOpen(c, ++id, KindFile, "refused.bin", 1 << 20);  // too large to write inline
      EXPECT_EQ(ackFor(c, id).Error, "no thread to store the file");
      EXPECT_EQ(faults.failed(), 1);
      EXPECT_FALSE(nameBelow(dir.path(), "refused"));
      // A joined thread leaves the process's task list a moment after the join returns.
      EXPECT_TRUE(waitUntil([&] { return tesstest::threadsOfProcess() == before; }))
          << "a thread that did start ended with the refusal";
      putOpen(c, ++id, KindClipImage, "still.png", 3);  // needs no file threads
      putData(c, id, 3);
      close(c, id);
      EXPECT_TRUE(ackFor(c, id).OK);
    }
    putOpen(c, ++id, KindFile, "after.bin", 300000);
    putData(c, id, 300000);
    close(c, id);
    auto ack = ackFor(c, id);
    EXPECT_TRUE(ack.OK) << ack.Error;
    EXPECT_TRUE(
        waitUntil([&] { return tesstest::threadsOfProcess() == before; }));  // the file's crew ends
  }
  EXPECT_EQ(tesstest::listTree(dir.path()),
            (std::vector<std::string>{"after (1).bin", "after.bin"}));
}

// Without a thread to flush it on, a finished file is flushed by the read loop itself.
TEST(StreamBudget, AFileIsStillStoredWhenNoCommitThreadStarts) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), tesstest::streamTiming());
  auto& c = *r.peer;
  tesstest::threadFaults faults("a file committer", 1, 100);
  putOpen(c, 1, KindFile, "kept.bin", 3);
  putData(c, 1, 3);
  close(c, 1);
  const auto ack = ackFor(c, 1);
  EXPECT_TRUE(ack.OK) << ack.Error;
  EXPECT_EQ(faults.failed(), 1);
  EXPECT_EQ(tesstest::listTree(dir.path()), (std::vector<std::string>{"kept.bin"}));
}

}  // namespace
