// The sending operations over recording fake sessions: order, totals, failures.
#include "detail/bus_send.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/fake_bus.hpp"
#include "tesspipe/bus.hpp"

namespace tesspipe::detail {
namespace {

struct sentStream {
  std::string peer;
  std::string name;
  StreamKind kind;
  std::int64_t size;
  std::string content;
};

// Records what it is asked to send, in one log shared by all fakes; fails where told.
class fakeTarget final : public sendTarget {
 public:
  fakeTarget(std::string alias, std::vector<sentStream>& log)
      : alias_(std::move(alias)), log_(log) {}
  std::string alias() const override { return alias_; }
  Status clipText(std::stop_token, const std::string& text) override {
    log_.push_back({alias_, text, KindFile, -1, {}});
    if (failText) return fail(alias_ + " down");
    return {};
  }
  Status stream(std::stop_token, ByteSource& src, const std::function<void(std::int64_t)>& progress,
                StreamKind kind, const std::string& name, std::int64_t size, std::int64_t,
                const std::string&) override {
    std::string content;
    std::uint8_t buf[3];
    for (;;) {
      auto n = src.Read(buf);
      if (!n) return fail(n.error());
      if (*n == 0) break;
      content.append(reinterpret_cast<const char*>(buf), *n);
      if (progress) progress(static_cast<std::int64_t>(content.size()));
    }
    log_.push_back({alias_, name, kind, size, content});
    if (failName == name) return fail("peer rejected " + name);
    return {};
  }
  std::string failName;
  bool failText = false;

 private:
  std::string alias_;
  std::vector<sentStream>& log_;
};

class stringSource final : public ByteSource {
 public:
  stringSource(std::string s, int* closes) : s_(std::move(s)), closes_(closes) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min(buf.size(), s_.size() - off_);
    std::copy_n(s_.begin() + static_cast<std::ptrdiff_t>(off_), n, buf.begin());
    off_ += n;
    return n;
  }
  void Close() override { ++*closes_; }

 private:
  std::string s_;
  std::size_t off_ = 0;
  int* closes_;
};

struct sendFixture : ::testing::Test {
  std::vector<sentStream> log;
  std::shared_ptr<fakeTarget> p1 = std::make_shared<fakeTarget>("p1", log);
  std::shared_ptr<fakeTarget> p2 = std::make_shared<fakeTarget>("p2", log);
  int closes = 0;
  int opens = 0;

  OutgoingFile file(std::string name, std::string content, bool clipboard = false) {
    OutgoingFile f{.Name = name,
                   .Size = static_cast<std::int64_t>(content.size()),
                   .ModUnix = 0,
                   .MIME = "",
                   .Clipboard = clipboard,
                   .Open = nullptr};
    f.Open = [this, content]() -> Result<std::unique_ptr<ByteSource>> {
      ++opens;
      return std::make_unique<stringSource>(content, &closes);
    };
    return f;
  }
};

TEST_F(sendFixture, FilesGoPeerByPeerInListOrderWithGrandTotal) {
  std::vector<std::pair<std::int64_t, std::int64_t>> prog;
  std::vector<TransferProgress> reports;
  auto st = sendFilesTo(
      {p1, p2}, {}, {file("f1", "hello"), file("dir/f2", "abcdefg", true)},
      [&](std::int64_t d, std::int64_t t) { prog.emplace_back(d, t); },
      [&](const TransferProgress& p) { reports.push_back(p); });
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(log.size(), 4u);
  const char* want[][2] = {{"p1", "f1"}, {"p1", "dir/f2"}, {"p2", "f1"}, {"p2", "dir/f2"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i].peer, want[i][0]);
    EXPECT_EQ(log[i].name, want[i][1]);
  }
  EXPECT_EQ(log[0].kind, KindFile);
  EXPECT_EQ(log[1].kind, KindClipFile);
  EXPECT_EQ(log[3].content, "abcdefg");
  EXPECT_EQ(opens, 4);
  EXPECT_EQ(closes, 4);

  ASSERT_FALSE(prog.empty());
  for (auto [done, total] : prog) EXPECT_EQ(total, 24);
  for (std::size_t i = 1; i < prog.size(); ++i) EXPECT_LE(prog[i - 1].first, prog[i].first);
  EXPECT_EQ(prog.back().first, 24);

  int finals = 0;
  for (const auto& r : reports) {
    EXPECT_EQ(r.Direction, "out");
    if (r.Done) {
      ++finals;
      EXPECT_EQ(r.Bytes, r.Total);
    }
  }
  EXPECT_EQ(finals, 4);
  EXPECT_EQ(reports.back().PeerAlias, "p2");
}

TEST_F(sendFixture, FailureStopsTheWholeSend) {
  p1->failName = "f2";
  auto st = sendFilesTo({p1, p2}, {}, {file("f1", "x"), file("f2", "y")}, nullptr, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "peer rejected f2");
  ASSERT_EQ(log.size(), 2u);
  for (const auto& s : log) EXPECT_EQ(s.peer, "p1");
  EXPECT_EQ(closes, 2) << "the failed file's source is closed too";
}

// A peer whose answers come only when awaited: it shows how many streams a send keeps
// waiting at once, in what order it takes their answers, and which it gives up.
class windowTarget final : public sendTarget {
 public:
  std::string alias() const override { return "w"; }
  Status clipText(std::stop_token, const std::string&) override { return {}; }
  Status stream(std::stop_token, ByteSource&, const std::function<void(std::int64_t)>&, StreamKind,
                const std::string&, std::int64_t, std::int64_t, const std::string&) override {
    return fail("sent without a window");
  }
  Result<std::unique_ptr<pending>> begin(std::stop_token, ByteSource& src,
                                         const std::function<void(std::int64_t)>& progress,
                                         StreamKind, const std::string& name, std::int64_t size,
                                         std::int64_t, const std::string&) override {
    std::vector<std::uint8_t> buf(1 << 16);
    while (auto n = src.Read(buf)) {
      if (*n == 0) break;
    }
    if (progress) progress(size);
    begun.push_back(name);
    maxWaiting = std::max(maxWaiting, ++waiting);
    return std::unique_ptr<pending>(std::make_unique<answer>(*this, name));
  }
  std::string failName;
  std::vector<std::string> begun, answered, abandoned;
  std::size_t waiting = 0, maxWaiting = 0;

 private:
  struct answer final : pending {
    answer(windowTarget& t, std::string n) : t(t), name(std::move(n)) {}
    Status await(std::stop_token) override {
      --t.waiting;
      t.answered.push_back(name);
      if (name == t.failName) return fail("peer rejected " + name);
      return {};
    }
    void abandon() override {
      --t.waiting;
      t.abandoned.push_back(name);
    }
    windowTarget& t;
    std::string name;
  };
};

TEST_F(sendFixture, FilesAwaitTheirAnswersInAWindow) {
  auto names = [](int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i < to; ++i) v.push_back("f" + std::to_string(i));
    return v;
  };
  struct Case {
    const char* name;
    int files;
    std::size_t size;
    const char* fails;
    std::size_t maxWaiting;
    std::vector<std::string> begun, abandoned;
  } cases[] = {
      {"small files, 16 at a time", 40, 10, "", kFilesInFlight, names(0, 40), {}},
      {"large files, 4 MiB at a time", 6, 3 << 20, "", 2, names(0, 6), {}},
      // f0..f15 go out; each answer lets one more go, until f5's refusal gives up the rest.
      {"a refusal gives up the files in flight", 40, 10, "f5", kFilesInFlight, names(0, 21),
       names(6, 21)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = std::make_shared<windowTarget>();
    w->failName = c.fails;
    std::vector<OutgoingFile> files;
    for (int i = 0; i < c.files; ++i)
      files.push_back(file("f" + std::to_string(i), std::string(c.size, 'x')));
    std::vector<std::string> finals;
    auto st = sendFilesTo({w}, {}, files, nullptr, [&](const TransferProgress& p) {
      if (p.Done) finals.push_back(p.FileName);
    });
    EXPECT_EQ(st.has_value(), !*c.fails);
    if (!st) {
      EXPECT_EQ(st.error().message(), std::string("peer rejected ") + c.fails);
    }
    EXPECT_EQ(w->begun, c.begun);
    EXPECT_EQ(w->maxWaiting, c.maxWaiting);
    EXPECT_EQ(w->abandoned, c.abandoned);
    EXPECT_EQ(w->waiting, 0u) << "every begun file answered or given up";
    // Answers are taken oldest first, and no file is reported done twice.
    EXPECT_TRUE(std::equal(w->answered.begin(), w->answered.end(), w->begun.begin()));
    std::vector<std::string> unique = finals;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end());
  }
}

TEST_F(sendFixture, OpenFailureEndsAtOnce) {
  auto bad = file("gone", "");
  bad.Open = []() -> Result<std::unique_ptr<ByteSource>> {
    return fail("open gone: no such file");
  };
  auto st = sendFilesTo({p1, p2}, {}, {file("f1", "x"), bad, file("f3", "z")}, nullptr, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open gone: no such file");
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(sendFixture, ACancelledBatchOpensNoFurtherFile) {
  std::stop_source cancel;
  auto st = sendFilesTo(
      {p1, p2}, cancel.get_token(), {file("f1", "x"), file("f2", "y")},
      [&](std::int64_t, std::int64_t) { cancel.request_stop(); }, nullptr);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrCanceled()));
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(sendFixture, EmptyFileStillGetsItsFinalReport) {
  std::vector<TransferProgress> reports;
  ASSERT_TRUE(sendFilesTo({p1}, {}, {file("empty", "")}, nullptr,
                          [&](const TransferProgress& p) { reports.push_back(p); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].Done);
  EXPECT_EQ(reports[0].Total, 0);
}

TEST_F(sendFixture, NoTargetsIsNoConnectedPeers) {
  const std::vector<std::uint8_t> png{1, 2, 3};
  Status results[] = {pushTextTo({}, {}, "x"), pushImageTo({}, {}, png),
                      sendFilesTo({}, {}, {file("f", "x")}, nullptr, nullptr)};
  for (const auto& st : results) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "tesspipe: no connected peers");
    EXPECT_TRUE(st.error().is(ErrNoPeers()));
  }
  EXPECT_EQ(opens, 0);
}

TEST_F(sendFixture, ClipPushTriesEveryPeerAndReturnsTheFirstError) {
  p1->failText = true;
  auto st = pushTextTo({p1, p2}, {}, "hi");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "p1 down");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].peer, "p2");

  log.clear();
  const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 1, 2, 3};
  ASSERT_TRUE(pushImageTo({p1, p2}, {}, png));
  ASSERT_EQ(log.size(), 2u);
  for (const auto& s : log) {
    EXPECT_EQ(s.name, "clipboard.png");
    EXPECT_EQ(s.kind, KindClipImage);
    EXPECT_EQ(s.size, 7);
    EXPECT_EQ(s.content.size(), 7u);
  }
}

// The app core sees the bus only through BusAPI: the real bus and the fake both fit it.
TEST(BusAPI, RealAndFakeBusesShareTheInterface) {
  static_assert(std::is_base_of_v<BusAPI, Bus>);
  tesstest::fakeBus fake;
  BusAPI& api = fake;
  fake.setPeers({tesstest::fakeBus::peer(NodeID{{1}})});
  fake.setResult(fail(ClipEchoSuppressed()));
  auto st = api.PushClipText({}, "x", true, NodeID{});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ClipEchoSuppressed()));
  ASSERT_EQ(fake.log().size(), 1u);
  EXPECT_TRUE(fake.log()[0].automatic);
}

TEST(ClipEcho, IsRecognisedByIdentityNotText) {
  const Error same_text("tesspipe: clipboard echo suppressed");
  EXPECT_FALSE(same_text.is(ClipEchoSuppressed()));
  const Error wrapped = Error::Wrap("push", ClipEchoSuppressed());
  EXPECT_TRUE(wrapped.is(ClipEchoSuppressed()));
  EXPECT_EQ(ClipEchoSuppressed().message(), "tesspipe: clipboard echo suppressed");
}

}  // namespace
}  // namespace tesspipe::detail
