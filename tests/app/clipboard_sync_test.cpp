// Clipboard sync against the fake clipboard and the fake bus: what the poller sends,
// what it never sends back, and how the guard's windows play out on the clock.
#include "app_fixture.hpp"

namespace apptest {
namespace {

class ClipSync : public AppTest {
 protected:
  void SetUp() override {
    fp.clipboard.copyText("already there");
    start();
    connect({peer(1, "Mac")});
    run(700ms);  // the first poll with a peer takes the baseline
  }
};

TEST_F(ClipSync, ContentOnTheClipboardAtStartIsNotSentAndNeitherIsWhatChangedWhileIdle) {
  run(3s);
  EXPECT_TRUE(sentTexts().empty());

  // With sync off the poller only follows the counter; turning it on sends nothing
  // until the clipboard changes again.
  app->prefs.update([](auto& p) { p.AutoClipboard = false; });
  fp.clipboard.copyText("copied while off");
  run(1s);
  app->prefs.update([](auto& p) { p.AutoClipboard = true; });
  run(2s);
  EXPECT_TRUE(sentTexts().empty());
  fp.clipboard.copyText("fresh");
  run(700ms);
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"fresh"});
  EXPECT_TRUE(bus->log().back().automatic);
}

TEST_F(ClipSync, TextFromAPeerIsNeverSentBack) {
  app->onRemoteClipText(peer(1, "Mac"), "from the mac");
  EXPECT_EQ(fp.clipboard.text, "from the mac");
  // Past the 1.5 s suppression and the 15 s own-write memory: it is still currentSig.
  run(20s);
  EXPECT_TRUE(sentTexts().empty());
  // The user copying it again does not send it either.
  fp.clipboard.copyText("from the mac");
  run(2s);
  EXPECT_TRUE(sentTexts().empty());
}

TEST_F(ClipSync, SameTextAgainIsResentOnlyAfterOtherContentAndTheResendWindow) {
  // Each copy is seen by the next poll, 650 ms apart.
  auto copy = [&](const char* text) {
    fp.clipboard.copyText(text);
    run(650ms);
  };
  copy("A");  // sent
  copy("A");  // still currentSig: not sent again
  copy("B");  // sent
  copy("A");  // other content went in between, A's last send is 1.95 s old: sent
  EXPECT_EQ(sentTexts(), (std::vector<std::string>{"A", "B", "A"}));
  copy("C");
  copy("D");
  copy("C");  // C's last send is only 1.3 s old: refused
  copy("C");  // now 1.95 s old: sent
  EXPECT_EQ(sentTexts(), (std::vector<std::string>{"A", "B", "A", "C", "D", "C"}));
}

TEST_F(ClipSync, AWriteThatNeverFinishesBlocksReadsForAtMostTwoAndAHalfSeconds) {
  writeFile(dir / "got.txt", "x");
  fp.clipboard.holdFileWrites = true;  // the write's answer never comes
  app->clipboard.writeLocalClipboardFiles({(dir / "got.txt").string()}, nullptr);
  const int readsBefore = fp.clipboard.contentReads;
  fp.clipboard.copyText("during the write");
  run(2400ms);
  EXPECT_EQ(fp.clipboard.contentReads, readsBefore);
  // The stale write is dropped; the next inspected count becomes the baseline (the
  // write's count never came), then a change is read and sent.
  run(700ms);
  fp.clipboard.copyText("after");
  run(700ms);
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"after"});
}

TEST_F(ClipSync, UnavailableChangeCountNeverMovesTheBaseline) {
  fp.clipboard.countAvailable = false;
  run(3s);
  fp.clipboard.countAvailable = true;  // the same count as before: nothing to read
  run(2s);
  EXPECT_TRUE(sentTexts().empty());
  EXPECT_EQ(fp.clipboard.contentReads, 0);
}

TEST_F(ClipSync, APollCycleThatOverlapsAWriteIsVoid) {
  run(2s);  // out of the poller's way
  fp.clipboard.copyText("user copy");
  app->clipboard.pollClipboardOnce();  // asks for the count; the answer waits in the loop
  app->clipboard.writeLocalClipboardText("written by the app");
  fp.loop.drain();
  settle();
  EXPECT_TRUE(sentTexts().empty());
  EXPECT_EQ(fp.clipboard.contentReads, 0);
}

TEST_F(ClipSync, FilesBeforeAnImageBeforeText) {
  writeFile(dir / "doc.txt", "document");
  fp.clipboard.copyImage(image(1), "caption");
  fp.clipboard.fileURIs = {fileURI(dir / "doc.txt")};
  run(700ms);
  ASSERT_EQ(bus->log().size(), 1u);
  EXPECT_EQ(bus->log()[0].kind, "files");
  EXPECT_EQ(bus->log()[0].fileNames, std::vector<std::string>{"doc.txt"});

  fp.clipboard.copyImage(image(2), "caption");  // an image with text: the image only
  run(700ms);
  ASSERT_EQ(bus->log().size(), 2u);
  EXPECT_EQ(bus->log()[1].kind, "image");
  EXPECT_TRUE(sentTexts().empty());
}

TEST_F(ClipSync, LargeFilesAndSensitiveContentGoOnlyWhenTheUserAsks) {
  const auto big = dir / "big.bin";
  { std::ofstream(big, std::ios::binary); }
  std::filesystem::resize_file(big, 30'000'000);
  fp.clipboard.copyFiles({fileURI(big)});
  run(2s);
  fp.clipboard.copyText("hunter2", /*sensitive=*/true);
  run(2s);
  EXPECT_TRUE(bus->log().empty());

  app->clipboard.manualPushClipboard();
  settle();
  ASSERT_EQ(bus->log().size(), 1u);
  EXPECT_EQ(bus->log()[0].text, "hunter2");
  EXPECT_FALSE(bus->log()[0].automatic);

  fp.clipboard.copyFiles({fileURI(big)});
  run(2s);
  app->clipboard.manualPushClipboard();
  settle();
  ASSERT_EQ(bus->log().size(), 2u);
  EXPECT_EQ(bus->log()[1].fileNames, std::vector<std::string>{"big.bin"});
}

// The automatic limit is the selection's: many photos copied for a paste here are not
// sent to every peer, even when each is small; the user's push still sends them.
TEST_F(ClipSync, ASelectionOverTheAutomaticLimitInAllWaitsForTheUser) {
  std::vector<std::string> uris;
  for (int i = 0; i < 3; ++i) {
    const auto p = dir / ("photo-" + std::to_string(i) + ".jpg");
    { std::ofstream(p, std::ios::binary); }
    std::filesystem::resize_file(p, 10'000'000);  // 30 MB in all, each under 25 MiB
    uris.push_back(fileURI(p));
  }
  fp.clipboard.copyFiles(uris);
  run(2s);
  EXPECT_TRUE(bus->log().empty());
  EXPECT_EQ(toastTitles(),
            std::vector<std::string>{"Over 25 MB in all: use Paste & Send to send these files"});
  app->clipboard.manualPushClipboard();
  settle();
  ASSERT_EQ(bus->log().size(), 1u);
  EXPECT_EQ(bus->log()[0].fileNames.size(), 3u);

  // Two of them fit: they go by themselves.
  fp.clipboard.copyFiles({uris[0], uris[1]});
  run(2s);
  ASSERT_EQ(bus->log().size(), 2u);
  EXPECT_EQ(bus->log()[1].fileNames.size(), 2u);
}

// What the sync or the user's push does not send is said, each time.
TEST_F(ClipSync, TextTooLongAndAResendTooSoonAreSaidEachTime) {
  const std::string huge(tesspipe::MaxClipTextBytes + 1, 'x');
  bus->setResult(tesspipe::fail(
      tess::Error::Wrap("tesspipe: clipboard text too long", tesspipe::ErrTextTooLong())));
  for (int i = 0; i < 2; ++i) {
    fp.clipboard.copyText(huge + std::to_string(i));
    run(2s);
  }
  bus->setResult({});
  EXPECT_EQ(toastTitles(),
            (std::vector<std::string>{"This text is too long to send (at most 256 KB)",
                                      "This text is too long to send (at most 256 KB)"}));

  fp.feedback.toasts.clear();
  const auto before = sentTexts().size();
  fp.clipboard.copyText("pasted");
  run(700ms);                            // the sync sends it
  app->clipboard.manualPushClipboard();  // the user's push within the window: not sent again
  settle();
  fp.loop.advance(500ms);
  app->clipboard.manualPushClipboard();
  settle();
  EXPECT_EQ(sentTexts().back(), "pasted");
  EXPECT_EQ(sentTexts().size(), before + 1);
  EXPECT_EQ(toastTitles(),
            (std::vector<std::string>{"Just sent, copy something new to send again",
                                      "Just sent, copy something new to send again"}));
}

TEST_F(ClipSync, ManualPushOfAnEmptyClipboardOrWithoutPeer) {
  fp.clipboard.copyText("  ");
  app->clipboard.manualPushClipboard();
  settle();
  connect({});
  app->clipboard.manualPushClipboard();
  settle();
  EXPECT_EQ(toastTitles(),
            (std::vector<std::string>{"Clipboard is empty", "Waiting for a nearby device"}));
  EXPECT_TRUE(bus->log().empty());
}

// Two rows of the guard that no app scenario reaches in isolation.
TEST(ClipGuard, NegativeCountsLeaveTheBaselineAndFinishedWritesEndSuppressionEarly) {
  tessivo::platform::FakeLoop loop;
  tessivo::clipGuard g([&] { return loop.now(); });
  g.PassiveSyncChangeCount(5);
  g.PassiveSyncChangeCount(-1);
  auto [epoch, ok] = g.TryBeginRead();
  ASSERT_TRUE(ok);
  EXPECT_FALSE(g.ShouldInspectChangeCount(epoch, 5));
  EXPECT_TRUE(g.ShouldInspectChangeCount(epoch, 6));
  g.EndRead();

  g.BeginProgrammaticWrite("k");
  EXPECT_FALSE(g.TryBeginRead().second);
  g.FinishProgrammaticWrite(7);  // a valid count: suppression and reseeding end at once
  auto [e2, ok2] = g.TryBeginRead();
  ASSERT_TRUE(ok2);
  EXPECT_FALSE(g.ShouldInspectChangeCount(e2, 7));
  EXPECT_TRUE(g.ShouldInspectChangeCount(e2, 8));
  EXPECT_FALSE(g.ClaimAutoOutbound(e2, "k"));  // still what the app wrote
  EXPECT_TRUE(g.ClaimAutoOutbound(e2, "other"));
  g.EndRead();
}

}  // namespace
}  // namespace apptest
