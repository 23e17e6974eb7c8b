// Streams and clipboard text between sessions over the in-memory pipe, and a session
// whose peer is played frame by frame by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <future>
#include <thread>

#include "detail/commit_pool.hpp"
#include "detail/session_budget.hpp"
#include "detail/session_streams.hpp"
#include "support/fake_clock.hpp"
#include "support/stream_fixture.hpp"
#include "support/stream_frames.hpp"
#include "support/wrapped_conn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tesspipe::Frame;
using tesspipe::FrameType;
using tesstest::ackFor;
using tesstest::awaitFrame;
using tesstest::bytes;
using tesstest::nameBelow;
using tesstest::put;
using tesstest::putData;
using tesstest::putOpen;
using tesstest::waitUntil;

std::vector<std::uint8_t> sha256Of(std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> d(32);
  unsigned int n = 0;
  EVP_Digest(b.data(), b.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

// ---- JSON of open frames and acknowledgements ----

TEST(StreamJSON, EncodesKeysInOrderAndLeavesEmptyOnesOut) {
  using tesspipe::StreamAck;
  using tesspipe::StreamMeta;
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"every key",
       EncodeStreamMeta(StreamMeta{.Kind = tesspipe::KindClipFile,
                                   .Name = "a/b.txt",
                                   .Size = 12,
                                   .ModUnix = 1700000000,
                                   .MIME = "text/plain"}),
       R"({"kind":3,"name":"a/b.txt","size":12,"modUnix":1700000000,"mime":"text/plain"})"},
      {"no time, no type, unknown size",
       EncodeStreamMeta(StreamMeta{.Kind = tesspipe::KindFile, .Name = "x", .Size = -1}),
       R"({"kind":1,"name":"x","size":-1})"},
      {"invalid UTF-8 replaced",
       EncodeStreamMeta(StreamMeta{.Kind = tesspipe::KindFile, .Name = "a\xff", .Size = 0}),
       "{\"kind\":1,\"name\":\"a\xef\xbf\xbd\",\"size\":0}"},
      {"stored", EncodeStreamAck(StreamAck{.OK = true, .SavedName = "album/p (1).jpg"}),
       R"({"ok":true,"savedName":"album/p (1).jpg"})"},
      {"refused", EncodeStreamAck(StreamAck{.OK = false, .Error = "auto-receive paused"}),
       R"({"ok":false,"error":"auto-receive paused"})"},
      {"bare", EncodeStreamAck(StreamAck{.OK = true}), R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(StreamJSON, DecodesTheRightShapesAndRefusesOthers) {
  struct Case {
    const char* json;
    bool ok;
    int kind = 0;
    const char* name = "";
    std::int64_t size = 0, mod = 0;
    const char* mime = "";
  } cases[] = {
      {R"({"kind":2,"name":"c.png","size":5,"modUnix":-3,"mime":"image/png"})", true, 2, "c.png", 5,
       -3, "image/png"},
      {R"({"mime":"x","extra":{"deep":[1,2]},"size":9223372036854775807,"kind":255})", true, 255,
       "", 9223372036854775807, 0, "x"},
      {R"({"kind":null,"name":null})", true},
      {R"({})", true},
      {R"({"kind":256})", false},
      {R"({"kind":-1})", false},
      {R"({"kind":1.5})", false},
      {R"({"kind":"1"})", false},
      {R"({"name":7})", false},
      {R"({"size":9223372036854775808})", false},
      {R"({"size":1e3})", false},
      {R"({"modUnix":true})", false},
      {R"({"mime":["a"]})", false},
      {R"([1])", false},
      {R"(null)", false},
      {R"({"kind":1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = tesspipe::DecodeStreamMeta(bytes(c.json));
    ASSERT_EQ(m.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(m.error().message(), "invalid stream metadata");
      continue;
    }
    EXPECT_EQ(m->Kind, c.kind);
    EXPECT_EQ(m->Name, c.name);
    EXPECT_EQ(m->Size, c.size);
    EXPECT_EQ(m->ModUnix, c.mod);
    EXPECT_EQ(m->MIME, c.mime);
  }

  auto a = tesspipe::DecodeStreamAck(bytes(R"({"error":"e","ok":false,"savedName":"s","x":1})"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->OK);
  EXPECT_EQ(a->SavedName, "s");
  EXPECT_EQ(a->Error, "e");
  for (const char* bad : {R"({"ok":"true"})", R"({"ok":true,"error":1})", R"("ok")"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(tesspipe::DecodeStreamAck(bytes(bad)));
  }
}

// ---- a session whose peer is played by the test ----

TEST(StreamReceive, EveryRefusalHasItsTextAndLeavesNothingBehind) {
  using tesspipe::KindClipImage;
  using tesspipe::KindFile;
  const std::int64_t max = tesspipe::MaxClipImageBytes;
  struct Case {
    const char* name;
    bool accept;
    std::function<void(tesspipe::Conn&)> frames;  // the refused stream is ID 9, "refused.bin"
    const char* want;
  } cases[] = {
      {"paused", false,
       [](tesspipe::Conn& c) {
         putOpen(c, 9, KindFile, "refused.bin", 3);
         putData(c, 9, 3);
         put(c, tesspipe::FrameStreamClose, 9, {});
       },
       "auto-receive paused"},
      {"invalid metadata", true,
       [](tesspipe::Conn& c) {
         put(c, tesspipe::FrameStreamOpen, 9, bytes(R"({"kind":"file","name":"refused.bin"})"));
       },
       "invalid stream metadata"},
      {"image declared too large", true,
       [&](tesspipe::Conn& c) { putOpen(c, 9, KindClipImage, "refused.bin", max + 1); },
       "clipboard image too large"},
      {"image delivered too large", true,
       [&](tesspipe::Conn& c) {
         putOpen(c, 9, KindClipImage, "refused.bin", 0);
         putData(c, 9, max + 1);
       },
       "clipboard image exceeded max size"},
      {"image digest", true,
       [](tesspipe::Conn& c) {
         putOpen(c, 9, KindClipImage, "refused.bin", 4);
         putData(c, 9, 4);
         put(c, tesspipe::FrameStreamClose, 9, std::vector<std::uint8_t>(32, 1));
       },
       "SHA-256 mismatch"},
      {"size exceeded", true,
       [](tesspipe::Conn& c) {
         putOpen(c, 9, KindFile, "refused.bin", 10);
         putData(c, 9, 11);
       },
       "tesspipe: stream exceeded declared size"},
      {"truncated", true,
       [](tesspipe::Conn& c) {
         putOpen(c, 9, KindFile, "refused.bin", 12);
         putData(c, 9, 10);
         put(c, tesspipe::FrameStreamClose, 9, {});
       },
       "tesspipe: truncated stream (10 of 12 bytes)"},
      {"file digest", true,
       [](tesspipe::Conn& c) {
         putOpen(c, 9, KindFile, "refused.bin", 5);
         putData(c, 9, 5);
         put(c, tesspipe::FrameStreamClose, 9, sha256Of(bytes("yyyyy")));
       },
       "tesspipe: SHA-256 checksum mismatch"},
      {"too many streams", true,
       [](tesspipe::Conn& c) {
         for (std::uint32_t id = 100; id < 100 + tesspipe::MaxInboundStreams; ++id)
           putOpen(c, id, id % 2 ? KindFile : KindClipImage, "open" + std::to_string(id), 1);
         putOpen(c, 9, KindFile, "refused.bin", 1);
       },
       "too many concurrent streams"},
      {"image bytes promised", true,
       [&](tesspipe::Conn& c) {
         putOpen(c, 1, KindClipImage, "a.png", max);
         putOpen(c, 2, KindClipImage, "b.png", max);
         putOpen(c, 9, KindClipImage, "refused.bin", 1);
       },
       "too much clipboard image data in flight"},
      {"image bytes delivered beyond what was promised", true,
       [&](tesspipe::Conn& c) {
         putOpen(c, 1, KindClipImage, "a.png", max);
         putOpen(c, 2, KindClipImage, "b.png", 0);
         putOpen(c, 9, KindClipImage, "refused.bin", 0);
         putData(c, 2, max);
         putData(c, 9, 1);
       },
       "too much clipboard image data in flight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir dir;
    tesstest::Received got;
    auto r = tesstest::makeRawPeer(got.callbacks(dir.path(), c.accept), tesstest::streamTiming());
    c.frames(*r.peer);
    auto ack = ackFor(*r.peer, 9);
    EXPECT_FALSE(ack.OK);
    EXPECT_EQ(ack.Error, c.want);
    EXPECT_EQ(ack.SavedName, "");
    EXPECT_FALSE(nameBelow(dir.path(), "refused"));

    // Frames for the refused stream are ignored; the session keeps serving once the
    // other streams are given up.
    putData(*r.peer, 9, 1);
    put(*r.peer, tesspipe::FrameStreamClose, 9, {});
    for (std::uint32_t id : {1u, 2u}) put(*r.peer, tesspipe::FrameStreamAbort, id, {});
    for (std::uint32_t id = 100; id < 100 + tesspipe::MaxInboundStreams; ++id)
      put(*r.peer, tesspipe::FrameStreamAbort, id, {});
    const std::uint32_t next = 5000;
    putOpen(*r.peer, next, KindFile, "after.txt", 2);
    putData(*r.peer, next, 2);
    put(*r.peer, tesspipe::FrameStreamClose, next, {});
    auto after = ackFor(*r.peer, next);
    if (c.accept) {
      EXPECT_TRUE(after.OK) << after.Error;
      EXPECT_EQ(after.SavedName, "after.txt");
    } else {
      EXPECT_EQ(after.Error, "auto-receive paused");
    }
    r.s->Close();
    EXPECT_TRUE(tesstest::listTree(dir.path()).size() == (c.accept ? 1u : 0u)) << "left behind";
  }
}

TEST(StreamReceive, AReopenedStreamIdReplacesTheFirstAndAShortDigestIsNotChecked) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), tesstest::streamTiming());
  auto& c = *r.peer;
  putOpen(c, 0, tesspipe::KindFile, "zero.txt", 1);  // ID 0 is no stream
  putOpen(c, 3, tesspipe::KindFile, "first.txt", 5);
  putData(c, 3, 2);
  ASSERT_TRUE(waitUntil([&] { return nameBelow(dir.path(), "first.txt.part."); }));
  putOpen(c, 3, tesspipe::KindFile, "second.txt", 3);  // replaces the first
  putData(c, 3, 3);
  put(c, tesspipe::FrameStreamClose, 3, std::vector<std::uint8_t>(31, 0));  // not compared
  auto ack = ackFor(c, 3);
  EXPECT_TRUE(ack.OK) << ack.Error;
  EXPECT_EQ(ack.SavedName, "second.txt");
  EXPECT_EQ(tesstest::listTree(dir.path()), std::vector<std::string>{"second.txt"});
  std::unique_lock lk(got.mu);  // the report follows the acknowledgement
  ASSERT_TRUE(got.cv.wait_for(lk, 5s, [&] { return !got.files.empty(); }));
  EXPECT_EQ(got.files[0].MIME, "text/plain");  // guessed: the sender named none
  EXPECT_EQ(got.files[0].Size, 3);
}

TEST(StreamReceive, ClosingMidStreamDeletesTheTemporaryFileAndWakesTheSender) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), tesstest::streamTiming());

  // The peer's half-sent file...
  putOpen(*r.peer, 1, tesspipe::KindFile, "half.bin", 1 << 20);
  putData(*r.peer, 1, 100000);
  ASSERT_TRUE(waitUntil([&] { return nameBelow(dir.path(), "half.bin.part."); }));

  // ...and this side's stream, sent whole and waiting for an acknowledgement that never comes.
  auto sent = std::async(std::launch::async, [&] {
    tesstest::bytesSource src(bytes("hello"));
    return r.s->SendStream({}, src, nullptr, tesspipe::KindFile, "out.txt", 5, 0, "");
  });
  ASSERT_TRUE(awaitFrame(*r.peer, tesspipe::FrameStreamClose, 1));
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);

  r.s->Close();
  EXPECT_TRUE(tesstest::listTree(dir.path()).empty());
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  auto st = sent.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(tesspipe::ErrClosed()));
}

// A disk that stalls at a chosen step (a chunk's write or a file's commit) until the
// test lets it go, every time or only the first; the step runs with the stream's file
// in use, as a slow write does. It counts the steps that began.
class stalledDisk {
 public:
  explicit stalledDisk(bool atCommit, bool onlyFirst = false) {
    auto hold = [this, onlyFirst] {
      std::unique_lock lk(mu_);
      ++began_;
      cv_.notify_all();
      if (released_ || (onlyFirst && began_ > 1)) return;
      cv_.wait(lk, [&] { return released_; });
    };
    auto& h = tesspipe::detail::writeHooks();
    (atCommit ? h.beforeCommit : h.beforeWrite) = hold;
  }
  ~stalledDisk() {
    release();
    tesspipe::detail::writeHooks() = {};
  }
  bool waitStalled() { return waitBegan(1); }
  bool waitBegan(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 5s, [&] { return began_ >= n; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int began_ = 0;
  bool released_ = false;
};

// Whoever ends a stream (the sender's abort, Close, a newcomer it gives way to) does not
// wait for a write or commit in progress, nor does the read loop: it answers a clipboard
// image while the disk still stalls. The file goes once the disk lets go.
TEST(StreamReceive, EndingAStreamNeverWaitsForItsDisk) {
  enum class end { senderAborts, sessionCloses, givesWay, closesDuringCommit };
  struct Case {
    const char* name;
    end how;
  } cases[] = {
      {"the sender aborts during a write", end::senderAborts},
      {"the session closes during a write", end::sessionCloses},
      {"the stream gives way during a write", end::givesWay},
      {"the session closes during a commit", end::closesDuringCommit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir dir;
    tesstest::Received got;
    auto timing = tesstest::streamTiming();
    timing.StreamGiveWayIdle = 50ms;
    // One stream per session, so that a second one makes the first give way.
    const tesspipe::detail::streamLimits one{.streams = 1, .fileStreams = 1, .imageBytes = 1 << 20};
    auto budget = std::make_shared<tesspipe::detail::streamBudget>(one, one);
    auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), timing, 1 << 20, budget);
    const bool atCommit = c.how == end::closesDuringCommit;
    stalledDisk disk(atCommit);

    putOpen(*r.peer, 1, tesspipe::KindFile, "slow.bin", atCommit ? 5 : 1 << 20);
    putData(*r.peer, 1, atCommit ? 5 : 100000);
    if (atCommit) put(*r.peer, tesspipe::FrameStreamClose, 1, {});
    ASSERT_TRUE(disk.waitStalled());

    const auto start = std::chrono::steady_clock::now();
    switch (c.how) {
      case end::senderAborts:
        put(*r.peer, tesspipe::FrameStreamAbort, 1, {});
        break;
      case end::givesWay:
        std::this_thread::sleep_for(100ms);  // idle long enough to give way
        putOpen(*r.peer, 2, tesspipe::KindClipImage, "c.png", 5);
        EXPECT_EQ(ackFor(*r.peer, 1, 2s).Error, "stream gave way to a newer one");
        break;
      case end::sessionCloses:
      case end::closesDuringCommit:
        r.s->Close();
        break;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the stream's end waited";
    if (c.how == end::senderAborts || c.how == end::givesWay) {
      // The read loop goes on while the disk stalls: an image is stored and answered.
      if (c.how == end::senderAborts) putOpen(*r.peer, 2, tesspipe::KindClipImage, "c.png", 5);
      put(*r.peer, tesspipe::FrameStreamData, 2, bytes("12345"));
      put(*r.peer, tesspipe::FrameStreamClose, 2, {});
      const auto ack = ackFor(*r.peer, 2, 2s);
      EXPECT_TRUE(ack.OK) << ack.Error;
    }
    disk.release();
    // What was being received goes; a file whose commit had begun may stay, whole.
    EXPECT_TRUE(waitUntil([&] { return !nameBelow(dir.path(), ".part."); }))
        << tesstest::listTree(dir.path()).size() << " files left";
    r.s->CloseAndWait();
  }
}

// The answers among the frames that arrive within `limit`, in their order.
std::vector<std::uint32_t> acksWithin(tesspipe::Conn& c, std::size_t want,
                                      std::chrono::milliseconds limit) {
  std::vector<std::uint32_t> ids;
  c.SetReadDeadline(tesspipe::deadlineIn(limit));
  while (ids.size() < want) {
    auto f = tesspipe::readFrame(c);
    if (!f) break;
    if (f->Type != tesspipe::FrameStreamAck) continue;
    auto a = tesspipe::DecodeStreamAck(f->Payload);
    EXPECT_TRUE(a && a->OK) << "stream " << f->StreamID;
    ids.push_back(f->StreamID);
  }
  return ids;
}

// Finished files are flushed side by side: one commit stalled on the disk holds back
// neither the commits of the files closed after it nor the read loop. Each file is
// answered only once its own commit is done, and the answers and reports keep the order
// in which the files were closed.
TEST(StreamReceive, FilesCommitSideBySideAndAreAnsweredInClosingOrder) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), tesstest::streamTiming());
  stalledDisk disk(true, true);
  for (std::uint32_t id = 1; id <= 4; ++id) {
    putOpen(*r.peer, id, tesspipe::KindFile, "f" + std::to_string(id) + ".bin", 5);
    putData(*r.peer, id, 5);
    put(*r.peer, tesspipe::FrameStreamClose, id, {});
  }
  ASSERT_TRUE(disk.waitBegan(4)) << "the commits ran one after another";
  EXPECT_TRUE(acksWithin(*r.peer, 1, 200ms).empty()) << "answered before the first flush";
  // The read loop still serves: an image is stored and answered meanwhile.
  putOpen(*r.peer, 9, tesspipe::KindClipImage, "c.png", 5);
  put(*r.peer, tesspipe::FrameStreamData, 9, bytes("12345"));
  put(*r.peer, tesspipe::FrameStreamClose, 9, {});
  EXPECT_EQ(acksWithin(*r.peer, 1, 5s), (std::vector<std::uint32_t>{9}));

  disk.release();
  EXPECT_EQ(acksWithin(*r.peer, 4, 5s), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  std::unique_lock lk(got.mu);
  ASSERT_TRUE(got.cv.wait_for(lk, 5s, [&] { return got.files.size() == 4; }));
  std::vector<std::string> names;
  for (const auto& f : got.files) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"f1.bin", "f2.bin", "f3.bin", "f4.bin"}));
}

// Files that wait for a commit thread when the session closes are not stored (their
// sender hears of none): they end like the files being received, leaving nothing behind,
// while the commit already under way finishes and Close waits for neither.
TEST(StreamReceive, ClosingDuringACommitDropsTheFilesStillWaitingForOne) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto oneThread = std::make_shared<tesspipe::detail::commitPool>(1);
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), tesstest::streamTiming(), 1 << 20,
                                 nullptr, 2, nullptr, oneThread);
  stalledDisk disk(true, true);
  for (std::uint32_t id = 1; id <= 3; ++id) {
    putOpen(*r.peer, id, tesspipe::KindFile, "f" + std::to_string(id) + ".bin", 5);
    putData(*r.peer, id, 5);
    put(*r.peer, tesspipe::FrameStreamClose, id, {});
  }
  ASSERT_TRUE(disk.waitBegan(1));
  std::this_thread::sleep_for(50ms);  // the read loop hands files 2 and 3 to the pool
  const auto start = std::chrono::steady_clock::now();
  r.s->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "Close waited for the disk";
  disk.release();
  r.s->CloseAndWait();
  EXPECT_EQ(tesstest::listTree(dir.path()), (std::vector<std::string>{"f1.bin"}));
  std::lock_guard lk(got.mu);
  EXPECT_EQ(got.ended, (std::vector<std::string>{"f2.bin: the connection ended",
                                                 "f3.bin: the connection ended"}));
}

TEST(StreamSend, FramesOnTheWireAndTheAcknowledgement) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> chunks;
    std::string ack;
    std::string want;  // "" for success
  } cases[] = {
      {"empty", 0, {}, R"({"ok":true,"savedName":"f.bin"})", ""},
      {"one byte past a chunk", 65537, {65536, 1}, R"({"ok":true})", ""},
      {"refused",
       3,
       {3},
       R"({"ok":false,"error":"disk full"})",
       "tesspipe: peer rejected stream: disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tesstest::makeRawPeer({}, tesstest::streamTiming());
    const auto content = tesstest::pattern(7, c.size);
    std::vector<std::int64_t> progress;
    auto sent = std::async(std::launch::async, [&] {
      tesstest::bytesSource src(content);
      return r.s->SendStream(
          {}, src, [&](std::int64_t n) { progress.push_back(n); }, tesspipe::KindFile, "f.bin",
          static_cast<std::int64_t>(c.size), 1700000000, "application/x-test");
    });
    auto open = awaitFrame(*r.peer, tesspipe::FrameStreamOpen, 1);
    ASSERT_TRUE(open);
    EXPECT_EQ(std::string(open->Payload.begin(), open->Payload.end()),
              R"({"kind":1,"name":"f.bin","size":)" + std::to_string(c.size) +
                  R"(,"modUnix":1700000000,"mime":"application/x-test"})");
    std::vector<std::size_t> chunks;
    std::vector<std::uint8_t> data;
    for (;;) {
      auto f = tesspipe::readFrame(*r.peer);
      ASSERT_TRUE(f);
      if (f->Type == tesspipe::FramePing) continue;
      ASSERT_EQ(f->StreamID, 1u);
      if (f->Type == tesspipe::FrameStreamClose) {
        EXPECT_EQ(f->Payload, sha256Of(content));
        break;
      }
      ASSERT_EQ(f->Type, tesspipe::FrameStreamData);
      chunks.push_back(f->Payload.size());
      data.insert(data.end(), f->Payload.begin(), f->Payload.end());
    }
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(data, content);
    EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout)
        << "returned before the acknowledgement";
    put(*r.peer, tesspipe::FrameStreamAck, 1, bytes(c.ack));
    put(*r.peer, tesspipe::FrameStreamAck, 1,
        bytes(R"({"ok":false,"error":"second"})"));  // ignored
    auto st = sent.get();
    EXPECT_EQ(st ? "" : st.error().message(), c.want);
    if (c.size > 0) {
      EXPECT_EQ(progress.back(), static_cast<std::int64_t>(c.size));
    }
  }
}

// A source that fails after its first chunk.
class failingSource final : public tesspipe::ByteSource {
 public:
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (calls_++ > 0) return tesspipe::fail("disk gone");
    return std::min<std::size_t>(buf.size(), 10);
  }

 private:
  int calls_ = 0;
};

TEST(StreamSend, GivingUpAbortsTheStreamAtThePeer) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto p = tesstest::makeSessionPair({}, got.callbacks(dir.path()), tesstest::streamTiming());

  // A source that fails after its first chunk, read by the sender itself and (a large
  // file) read ahead on a thread of its own: the sender gives up with its error, and
  // the peer keeps no temporary file.
  for (const std::int64_t size : {std::int64_t{100}, std::int64_t{64} << 20}) {
    SCOPED_TRACE(size);
    failingSource bad;
    auto st = p.a->SendStream({}, bad, nullptr, tesspipe::KindFile, "bad.bin", size, 0, "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "disk gone");
    EXPECT_TRUE(waitUntil([&] { return tesstest::listTree(dir.path()).empty(); }));
  }

  // Cancelled while waiting for room: the sender returns at once and the peer drops the
  // stream instead of keeping its temporary file until the session ends.
  class endless final : public tesspipe::ByteSource {
   public:
    std::atomic<std::int64_t> handed{0};
    tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
      handed += static_cast<std::int64_t>(buf.size());
      return buf.size();
    }
  } src;
  std::stop_source cancel;
  auto sent = std::async(std::launch::async, [&] {
    return p.a->SendStream(cancel.get_token(), src, nullptr, tesspipe::KindFile, "long.bin", -1, 0,
                           "");
  });
  ASSERT_TRUE(waitUntil([&] { return nameBelow(dir.path(), "long.bin.part."); }));
  cancel.request_stop();
  auto cst = sent.get();
  ASSERT_FALSE(cst);
  EXPECT_TRUE(cst.error().is(tesspipe::ErrCanceled()));
  EXPECT_TRUE(waitUntil([&] { return tesstest::listTree(dir.path()).empty(); }))
      << testing::PrintToString(tesstest::listTree(dir.path()));

  // The session still carries streams.
  tesstest::bytesSource ok(bytes("fine"));
  EXPECT_TRUE(p.a->SendStream({}, ok, nullptr, tesspipe::KindFile, "ok.txt", 4, 0, ""));
}

// The receiving end of a link that carries `bytesPerMs` (0: as fast as memory): each
// read takes as long as its bytes would on such a link.
class throttledEnd final : public tesstest::wrappedConn {
 public:
  throttledEnd(std::unique_ptr<tesspipe::Conn> c, std::size_t bytesPerMs)
      : wrappedConn(std::move(c)), rate_(bytesPerMs) {}
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    auto n = c_->Read(buf);
    if (n && rate_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(*n * 1000 / rate_));
    return n;
  }

 private:
  std::size_t rate_;
};

// Claims `size` bytes and hands them out one chunk per read, each read taking `perRead`;
// nothing of the size is ever held.
class pacedSource final : public tesspipe::ByteSource {
 public:
  pacedSource(std::int64_t size, std::chrono::microseconds perRead)
      : left_(size), perRead_(perRead) {}
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (perRead_.count() > 0) std::this_thread::sleep_for(perRead_);
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left_, std::ssize(buf)));
    std::fill_n(buf.begin(), n, std::uint8_t{'p'});
    left_ -= static_cast<std::int64_t>(n);
    handed += static_cast<std::int64_t>(n);
    return n;
  }
  std::atomic<std::int64_t> handed{0};

 private:
  std::int64_t left_;
  std::chrono::microseconds perRead_;
};

TEST(StreamSend, CancellingAGigabyteSendStopsItWithinAChunk) {
  constexpr std::int64_t size = std::int64_t{1} << 30, cancelAt = 10 << 20;
  constexpr std::size_t frame = tesspipe::StreamChunkSize + 16;  // a data frame on the wire
  struct Case {
    const char* name;
    std::chrono::microseconds perRead;
    std::size_t linkBytesPerMs;
  } cases[] = {
      // The data queue stays empty: only a look at ctx before each chunk notices.
      {"source slower than the link", std::chrono::microseconds(2000), 0},
      // The data queue is full: what waits in it must not follow the cancellation.
      {"link slower than the source", std::chrono::microseconds(0), 32 << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir dir;
    tesstest::Received got;
    // A link that buffers one chunk, as a socket buffer would a few.
    auto [x, y] = tesstest::DuplexPipe::Make(tesspipe::StreamChunkSize);
    const auto* wire = y.get();
    tesstest::SessionPair p{
        tesstest::makeSession(std::move(x), {}, tesstest::streamTiming(), 2, "b"),
        tesstest::makeSession(std::make_unique<throttledEnd>(std::move(y), c.linkBytesPerMs),
                              got.callbacks(dir.path()), tesstest::streamTiming(), 1, "a")};
    p.a->start();
    p.b->start();

    pacedSource src(size, c.perRead);
    std::stop_source cancel;
    std::chrono::steady_clock::time_point returned;
    auto sent = std::async(std::launch::async, [&] {
      auto st = p.a->SendStream(cancel.get_token(), src, nullptr, tesspipe::KindFile, "big.bin",
                                size, 0, "");
      returned = std::chrono::steady_clock::now();
      return st;
    });
    ASSERT_TRUE(waitUntil([&] { return src.handed.load() >= cancelAt; }, 30s));
    const std::size_t readBefore = wire->consumed();
    const auto cancelled = std::chrono::steady_clock::now();
    cancel.request_stop();
    if (sent.wait_for(5s) != std::future_status::ready) {
      p.a->Close();  // ends the send that did not stop
      FAIL() << "still sending 5 s after the cancellation";
    }
    auto st = sent.get();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(tesspipe::ErrCanceled())) << st.error().message();
    const auto took = returned - cancelled;
    EXPECT_LT(took, 200ms);
    EXPECT_TRUE(waitUntil([&] { return tesstest::listTree(dir.path()).empty(); }))
        << "temporary file left: " << testing::PrintToString(tesstest::listTree(dir.path()));
    // The abort came last: what the receiver read after the cancellation is all there is.
    const std::size_t followed = wire->consumed() - readBefore;
    EXPECT_LE(followed, 4 * frame);
    const auto handedAfter = src.handed.load() - cancelAt;
    EXPECT_LE(handedAfter, static_cast<std::int64_t>(tesspipe::StreamChunkSize))
        << "read on after the cancellation";
    RecordProperty(std::string(c.name) + ": ms to return",
                   std::to_string(std::chrono::duration<double, std::milli>(took).count()));
    RecordProperty(std::string(c.name) + ": bytes read by the receiver after cancelling",
                   std::to_string(followed));
  }
}

TEST(StreamSend, TheAbortAfterACancellationWaitsForRoomOnlyBriefly) {
  auto timing = tesstest::streamTiming();
  timing.AbortRoomWait = 100ms;
  auto r = tesstest::makeRawPeer({}, timing, 1024);
  std::stop_source cancel;
  auto sent = std::async(std::launch::async, [&] {
    tesstest::bytesSource src(bytes("abc"));
    return r.s->SendStream(cancel.get_token(), src, nullptr, tesspipe::KindFile, "a.txt", 3, 0, "");
  });
  // The whole stream is out and its sender waits for the acknowledgement...
  ASSERT_TRUE(awaitFrame(*r.peer, tesspipe::FrameStreamClose, 1));
  // ...when another stream fills the data queue of a link that no longer moves.
  std::atomic<int> queued{0};
  std::jthread other([&] {
    const std::vector<std::uint8_t> chunk(tesspipe::StreamChunkSize, 'o');
    while (r.s->enqueueData({}, Frame{tesspipe::FrameStreamData, 0, 77, chunk})) ++queued;
  });
  struct closeFirst {  // the blocked sender ends before it is joined, also on a failure
    tesspipe::PeerSession& s;
    ~closeFirst() { s.Close(); }
  } closer{*r.s};
  ASSERT_TRUE(waitUntil([&] { return queued.load() == 1 + tesspipe::DataQueueCapacity; }));

  const auto start = std::chrono::steady_clock::now();
  cancel.request_stop();
  if (sent.wait_for(5s) != std::future_status::ready) {
    r.s->Close();
    FAIL() << "the abort waited for room until the session ended";
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(sent.get().error().is(tesspipe::ErrCanceled()));
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 1s);
}

// ---- two sessions over the pipe ----

TEST(StreamPair, AFailedWriteIsReportedAndLeavesNothing) {
  // Files of this process may not grow past 100 kB: the receiver's write fails with the
  // file system's error partway through the stream.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldSig = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  struct restore {
    rlimit r;
    decltype(oldSig) sig;
    ~restore() {
      ::setrlimit(RLIMIT_FSIZE, &r);
      ::signal(SIGXFSZ, sig);
    }
  } restorer{old, oldSig};

  tesstest::TempDir dir;
  tesstest::Received got;
  auto p = tesstest::makeSessionPair({}, got.callbacks(dir.path()), tesstest::streamTiming());
  tesstest::patternSource src(4, 300000);
  auto st = p.a->SendStream({}, src, nullptr, tesspipe::KindFile, "big.bin", 300000, 0, "");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("tesspipe: peer rejected stream: "));
  EXPECT_NE(st.error().message().find(": write "), std::string::npos) << st.error().message();
  EXPECT_FALSE(st.error().is(tesspipe::ErrPeerPaused()));
  EXPECT_TRUE(tesstest::listTree(dir.path()).empty());

  tesstest::bytesSource small2(bytes("fits"));
  EXPECT_TRUE(p.a->SendStream({}, small2, nullptr, tesspipe::KindFile, "small.txt", 4, 0, ""));
}

TEST(StreamPair, PausedOrDistrustingReceiverRefusesAfterTheWholeContentAndDropsText) {
  struct Case {
    const char* name;
    bool accept, trusted;
    const char* text;
    const tesspipe::Error& fixed;
  } cases[] = {
      {"paused", false, true, "auto-receive paused", tesspipe::ErrPeerPaused()},
      {"not trusted", true, false, "device not trusted", tesspipe::ErrPeerNotTrusted()},
      {"not trusted and paused", false, false, "device not trusted", tesspipe::ErrPeerNotTrusted()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir dir;
    tesstest::Received got;
    auto cb = got.callbacks(dir.path(), c.accept);
    cb.trusted = [t = c.trusted] { return t; };
    auto p = tesstest::makeSessionPair({}, std::move(cb), tesstest::streamTiming());
    tesstest::patternSource src(1, 300000);
    std::int64_t lastProgress = 0;
    auto st = p.a->SendStream(
        {}, src, [&](std::int64_t n) { lastProgress = n; }, tesspipe::KindFile, "p.bin", 300000, 0,
        "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), std::string("tesspipe: peer rejected stream: ") + c.text);
    EXPECT_TRUE(st.error().is(c.fixed));
    EXPECT_EQ(st.error().is(tesspipe::ErrPeerPaused()), &c.fixed == &tesspipe::ErrPeerPaused());
    EXPECT_EQ(lastProgress, 300000);
    // The text is dropped as before, and now the sender hears of it.
    auto text = p.a->SendClipText({}, "dropped");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(),
              std::string("tesspipe: peer dropped clipboard text: ") + c.text);
    EXPECT_TRUE(text.error().is(c.fixed));
    tesstest::bytesSource img(bytes("png"));
    auto image =
        p.a->SendStream({}, img, nullptr, tesspipe::KindClipImage, "c.png", 3, 0, "image/png");
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().is(c.fixed));
    EXPECT_TRUE(tesstest::listTree(dir.path()).empty());
    std::lock_guard lk(got.mu);
    EXPECT_TRUE(got.texts.empty());
    EXPECT_TRUE(got.images.empty());
  }
}

TEST(StreamPair, ATakenTextIsSentAndAPeerThatNeverAnswersCountsAsTaking) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto p = tesstest::makeSessionPair({}, got.callbacks(dir.path()), tesstest::streamTiming());
  ASSERT_TRUE(p.a->SendClipText({}, "taken"));
  {
    std::unique_lock lk(got.mu);
    ASSERT_TRUE(got.cv.wait_for(lk, 5s, [&] { return got.texts.size() == 1; }));
  }
  EXPECT_TRUE(got.ended.empty()) << "the question opened no stream";
  EXPECT_TRUE(tesstest::listTree(dir.path()).empty());

  auto timing = tesstest::streamTiming();
  timing.TakenWait = 30ms;
  auto r = tesstest::makeRawPeer({}, timing);
  auto sent = std::async(std::launch::async, [&] { return r.s->SendClipText({}, "silent"); });
  ASSERT_TRUE(awaitFrame(*r.peer, tesspipe::FrameStreamOpen, 1));
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
}

// Every way a file being received ends without a file is reported, once, so that the
// progress it showed can end; an image is not reported, nor a stored file.
TEST(StreamReceive, AFileThatEndsWithoutAFileIsReportedWithWhy) {
  using tesspipe::KindFile;
  struct Case {
    const char* name;
    std::function<void(tesspipe::Conn&)> frames;  // stream 9, "x.bin"
    bool close;                                   // then the session closes
    std::string want;
  } cases[] = {
      {"sender aborted",
       [](tesspipe::Conn& c) {
         putOpen(c, 9, KindFile, "x.bin", 100);
         putData(c, 9, 10);
         put(c, tesspipe::FrameStreamAbort, 9, {});
       },
       false, "x.bin: the sender stopped sending"},
      {"refused midway",
       [](tesspipe::Conn& c) {
         putOpen(c, 9, KindFile, "x.bin", 5);
         putData(c, 9, 6);
       },
       false, "x.bin: tesspipe: stream exceeded declared size"},
      {"refused at close",
       [](tesspipe::Conn& c) {
         putOpen(c, 9, KindFile, "x.bin", 12);
         putData(c, 9, 10);
         put(c, tesspipe::FrameStreamClose, 9, {});
       },
       false, "x.bin: tesspipe: truncated stream (10 of 12 bytes)"},
      {"session closed",
       [](tesspipe::Conn& c) {
         putOpen(c, 10, tesspipe::KindClipImage, "c.png", 100);
         putOpen(c, 9, KindFile, "x.bin", 100);
         putData(c, 9, 10);
       },
       true, "x.bin: the connection ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir dir;
    tesstest::Received got;
    auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), tesstest::streamTiming());
    c.frames(*r.peer);
    if (c.close) {
      ASSERT_TRUE(waitUntil([&] { return nameBelow(dir.path(), "x.bin.part."); }));
      r.s->Close();
    }
    std::unique_lock lk(got.mu);
    ASSERT_TRUE(got.cv.wait_for(lk, 5s, [&] { return !got.ended.empty(); }));
    lk.unlock();
    std::this_thread::sleep_for(30ms);
    lk.lock();
    EXPECT_EQ(got.ended, std::vector<std::string>{c.want});
    EXPECT_TRUE(got.files.empty());
  }

  // Idle too long: ended by the look of the tick at which it had been idle 30 s, on a
  // stepped clock with the production timings; the peer pings, so the session lives on.
  const auto timing = tesstest::streamTiming();
  auto clock = tesstest::FakeClock::Make();
  tesstest::TempDir dir;
  tesstest::Received got;
  auto r = tesstest::makeRawPeer(got.callbacks(dir.path()), timing, 1 << 20, nullptr, 2, clock);
  ASSERT_TRUE(tesspipe::readFrame(*r.peer));  // the session's first ping
  putOpen(*r.peer, 9, KindFile, "idle.bin", 100);
  for (int step = 1; step <= 8; ++step) {  // ticks at 4 s .. 32 s
    SCOPED_TRACE(step);
    ASSERT_TRUE(tesstest::settle(*r.peer));
    {
      std::lock_guard lk(got.mu);
      EXPECT_TRUE(got.ended.empty()) << "not idle 30 s before the tick at 32 s";
    }
    ASSERT_TRUE(tesstest::tick(*clock, *r.peer, timing.PingInterval));
  }
  std::lock_guard lk(got.mu);
  EXPECT_EQ(got.ended, std::vector<std::string>{"idle.bin: stream idle for too long"});
}

TEST(StreamPair, ClipTextLimits) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto p = tesstest::makeSessionPair({}, got.callbacks(dir.path()), tesstest::streamTiming());
  const std::string longest(tesspipe::MaxClipTextBytes, 'l');
  auto tooLong = p.a->SendClipText({}, std::string(tesspipe::MaxClipTextBytes + 1, 'x'));
  ASSERT_FALSE(tooLong) << "a text no frame can carry is not reported sent";
  EXPECT_EQ(tooLong.error().message(),
            "tesspipe: clipboard text too long (262145 bytes, at most 262144)");
  EXPECT_TRUE(tooLong.error().is(tesspipe::ErrTextTooLong()));
  for (const auto& t : {std::string(), longest, std::string("caf\xc3\xa9")}) {
    ASSERT_TRUE(p.a->SendClipText({}, t));
  }
  std::unique_lock lk(got.mu);
  ASSERT_TRUE(got.cv.wait_for(lk, 5s, [&] { return got.texts.size() == 2; }));
  EXPECT_EQ(got.texts[0], longest);
  EXPECT_EQ(got.texts[1], "caf\xc3\xa9");
  lk.unlock();
  std::this_thread::sleep_for(50ms);
  lk.lock();
  EXPECT_EQ(got.texts.size(), 2u);
}

// Hands out 64 KiB every 10 ms, so that the transfer takes a while.
class slowSource final : public tesspipe::ByteSource {
 public:
  explicit slowSource(int chunks) : left_(chunks) {}
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (left_-- == 0) return 0;
    std::this_thread::sleep_for(10ms);
    std::fill(buf.begin(), buf.end(), 's');
    return buf.size();
  }

 private:
  int left_;
};

TEST(StreamPair, ProgressAtMostEvery75msPlusTheFinalReport) {
  tesstest::TempDir dir;
  tesstest::Received got;
  auto p = tesstest::makeSessionPair({}, got.callbacks(dir.path()), tesstest::streamTiming());
  constexpr int chunks = 40;
  constexpr std::int64_t size = chunks * 65536;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> out;
  slowSource src(chunks);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.a->SendStream(
      {}, src, [&](std::int64_t n) { out.emplace_back(std::chrono::steady_clock::now(), n); },
      tesspipe::KindFile, "slow.bin", size, 0, ""));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out.front().second, 65536);
  EXPECT_EQ(out.back().second, size);
  for (std::size_t i = 1; i + 1 < out.size(); ++i) EXPECT_GE(out[i].first - out[i - 1].first, 75ms);

  std::lock_guard lk(got.mu);
  const auto& in = got.progress;
  ASSERT_GE(in.size(), 3u);
  EXPECT_EQ(in.front().Bytes, 65536);
  EXPECT_EQ(in.front().Total, size);
  EXPECT_EQ(in.front().Direction, "in");
  EXPECT_EQ(in.front().PeerAlias, "a");
  EXPECT_EQ(in.front().FileName, "slow.bin");
  for (std::size_t i = 0; i + 1 < in.size(); ++i) EXPECT_FALSE(in[i].Done);
  EXPECT_TRUE(in.back().Done);
  EXPECT_EQ(in.back().Bytes, size);
  EXPECT_EQ(in.back().Total, size);
  // At most one report per 75 ms, plus the first and the final one.
  EXPECT_LE(in.size(), static_cast<std::size_t>(took / 75ms + 2));
}

}  // namespace
