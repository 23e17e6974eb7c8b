// Streams between two sessions over real TLS connections on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "support/png_fixture.hpp"
#include "support/sha256_hex.hpp"
#include "support/stream_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The files are sent one after another over a single session pair and recorded by the receiver in
// arrival order, so the checks can match records to cases by index. The image has to stay last in
// the table because it lands in a separate list.
TEST(StreamTls, FilesAndAClipboardImageArriveIntactAndAcknowledged) {
  std::vector<std::uint8_t> rgba = tesstest::pattern(3, 300 * 200 * 4);
  const auto png = tesstest::spngEncodeRgba8(300, 200, rgba, 1);
  // At this size the image needs at least three chunks, so a pass also covers reassembly.
  ASSERT_GT(png.size(), 2 * tesspipe::StreamChunkSize);

  struct Case {
    const char* name;
    tesspipe::StreamKind kind;
    std::vector<std::uint8_t> content;
    // An empty type is filled in before the receiver reports it: empty.bin ends up as
    // application/octet-stream and notes.md as text/markdown, while a given type arrives
    // unchanged.
    const char* mime;
  } cases[] = {
      {"empty.bin", tesspipe::KindFile, {}, ""},
      {"two-frames.bin", tesspipe::KindFile, tesstest::pattern(1, 65537), "application/x-test"},
      {"copied/notes.md", tesspipe::KindClipFile, tesstest::pattern(2, 1000), ""},
      {"clipboard.png", tesspipe::KindClipImage, png, "image/png"},
  };
  tesstest::TempDir dir;
  tesstest::Received got;
  auto tls = tesstest::makeTlsSessions({}, got.callbacks(dir.path()), tesstest::streamTiming());
  auto& sender = *tls->pair.a;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::bytesSource src(c.content, 10000);  // reads smaller than a chunk
    auto st = sender.SendStream({}, src, nullptr, c.kind, c.name,
                                static_cast<std::int64_t>(c.content.size()), 1700000000, c.mime);
    ASSERT_TRUE(st) << st.error().message();
  }

  // The wait gives up the mutex while it blocks and holds it again afterwards, so the records stay
  // put during the checks. Being declared after tls, the lock is released before the sessions are
  // destroyed.
  std::unique_lock lk(got.mu);
  ASSERT_TRUE(
      got.cv.wait_for(lk, 10s, [&] { return got.files.size() == 3 && got.images.size() == 1; }));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    const auto& f = got.files[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.Name, c.name);
    EXPECT_EQ(f.Relative, c.name);
    EXPECT_EQ(fs::path(f.Path), dir / c.name);
    EXPECT_EQ(f.Size, static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(f.Clipboard, c.kind == tesspipe::KindClipFile);
    EXPECT_EQ(tesstest::fileSha256Hex(f.Path), tesstest::sha256Hex(c.content));
  }
  EXPECT_EQ(got.files[0].MIME, "application/octet-stream");
  EXPECT_EQ(got.files[1].MIME, "application/x-test");
  EXPECT_EQ(got.files[2].MIME, "text/markdown");
  EXPECT_EQ(tesstest::sha256Hex(got.images[0]), tesstest::sha256Hex(png));
  // The empty file's final report is its only one.
  auto empty = std::find_if(got.progress.begin(), got.progress.end(),
                            [](const auto& p) { return p.FileName == "empty.bin"; });
  // The search stops at the first report for this name, so finding Done already set there rules
  // out an earlier progress report.
  ASSERT_NE(empty, got.progress.end());
  EXPECT_TRUE(empty->Done);
  EXPECT_EQ(empty->Bytes, 0);
  // The full listing also shows that the clipboard image was not stored here and that no temporary
  // file remains.
  EXPECT_EQ(tesstest::listTree(dir.path()),
            (std::vector<std::string>{"copied", "copied/notes.md", "empty.bin", "two-frames.bin"}));
}

// Content that is held back until `open` is set, so that two streams are both planned
// before either is stored.
class gatedSource final : public tesspipe::ByteSource {
 public:
  gatedSource(std::string content, const std::atomic<bool>& open)
      : content_(std::move(content)), open_(open) {}
  // Blocks until the gate opens, then hands out the content from off_ onwards and returns 0 at the
  // end. For "second!" and a large buffer that is 7, then 0. Since off_ never passes the size, the
  // subtraction cannot wrap.
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    while (!open_.load()) std::this_thread::sleep_for(1ms);
    const std::size_t n = std::min(buf.size(), content_.size() - off_);
    if (n > 0) std::memcpy(buf.data(), content_.data() + off_, n);
    off_ += n;
    return n;
  }

 private:
  std::string content_;
  // Held by reference, so one flag releases both sources and must outlive them.
  const std::atomic<bool>& open_;
  std::size_t off_ = 0;
};

TEST(StreamTls, SameNameOnTwoSessionsAtOnceKeepsBothFiles) {
  tesstest::TempDir dir;
  tesstest::Received got1, got2;
  auto one = tesstest::makeTlsSessions({}, got1.callbacks(dir.path()), tesstest::streamTiming());
  auto two = tesstest::makeTlsSessions({}, got2.callbacks(dir.path()), tesstest::streamTiming());
  std::atomic<bool> open{false};
  auto send = [&](tesspipe::PeerSession& s, std::string content) {
    // The text is captured by copy because the task outlives this call's parameter. The async
    // policy matters: a deferred task would not start before get(), and no temporary file would
    // appear.
    return std::async(std::launch::async, [&s, &open, content] {
      gatedSource src(content, open);
      return s.SendStream({}, src, nullptr, tesspipe::KindFile, "a.txt",
                          static_cast<std::int64_t>(content.size()), 0, "text/plain");
    });
  };
  auto f1 = send(*one->pair.a, "first");
  auto f2 = send(*two->pair.a, "second!");
  // Both receivers have planned a.txt and hold a temporary file for it.
  ASSERT_TRUE(tesstest::waitUntil([&] {
    int parts = 0;
    for (const auto& e : tesstest::listTree(dir.path())) parts += e.starts_with("a.txt.part.");
    return parts == 2;
  }));
  open = true;
  ASSERT_TRUE(f1.get());
  ASSERT_TRUE(f2.get());

  // Neither file replaced the other, and both temporary files are gone. The space sorts before the
  // dot, which puts "a (1).txt" first.
  EXPECT_EQ(tesstest::listTree(dir.path()), (std::vector<std::string>{"a (1).txt", "a.txt"}));
  // Either session may win the plain name, so contents are compared as a set.
  std::set<std::string> contents;
  for (const char* n : {"a.txt", "a (1).txt"}) {
    std::ifstream in(dir / n);
    contents.insert(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second!"}));
  // Each receiver reports the name its file was actually stored under.
  ASSERT_TRUE(tesstest::waitUntil([&] {
    std::lock_guard l1(got1.mu), l2(got2.mu);
    return got1.files.size() == 1 && got2.files.size() == 1;
  }));
  std::lock_guard l1(got1.mu), l2(got2.mu);
  // If both receivers reported the same name, the set would shrink to one element and the
  // comparison would fail.
  EXPECT_EQ((std::set<std::string>{got1.files[0].Relative, got2.files[0].Relative}),
            (std::set<std::string>{"a.txt", "a (1).txt"}));
}

}  // namespace
