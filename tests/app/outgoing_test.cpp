// Outgoing transfers: targets and labels, typed text, batches replaced, refused or
// timed out, shares queued until a peer comes, folder drops, file URLs, progress.
#include "app_fixture.hpp"
#include "support/thread_faults.hpp"

namespace apptest {
namespace {

// Starts the app before each test but connects no peer, so a test decides for itself who is there
// and when.
class Sends : public AppTest {
 protected:
  void SetUp() override { start(); }

  // Despite the name, the source is /dev/null, which has nothing to read; the size of 3 is only
  // declared. Open is a callback, so a source is made when someone asks for it, not when the batch
  // is built.
  tesspipe::OutgoingFile memFile(const std::string& name) {
    return {.Name = name, .Size = 3, .Open = [] { return tesspipe::OpenFileSource("/dev/null"); }};
  }
};

TEST_F(Sends, TwoPeersAndNoSelectionGoToAllLabelledAllTwo) {
  connect({peer(1, "Mac"), peer(2, "Phone")});
  app->draftText.set("hello");
  app->submitDraftText();
  settle();
  // One submit becomes one send per peer, but the user sees a single toast for the whole group.
  auto log = bus->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, nodeID(1));
  EXPECT_EQ(log[1].target, nodeID(2));
  EXPECT_EQ(feed().front().PeerAlias, "All (2)");
  EXPECT_EQ(toastTitles(), std::vector<std::string>{"Sent to All (2)"});
}

TEST_F(Sends, AStaleSelectionIsClearedAndTheOnePeerLeftIsTheTarget) {
  connect({peer(1, "Mac"), peer(2, "Phone")});
  // The selection is kept as the hex form of the node ID, not as a position in the peer list. It
  // can therefore outlive its peer, and the next peer update has to clear it.
  app->selectedHex.set(nodeID(2).Hex());
  EXPECT_EQ(app->selectedTarget().label, "Phone");
  connect({peer(1, "Mac")});
  EXPECT_EQ(app->selectedHex.peek(), "");
  auto t = app->selectedTarget();
  EXPECT_EQ(t.label, "Mac");
  EXPECT_EQ(t.peers, std::vector<tesspipe::NodeID>{nodeID(1)});
}

TEST_F(Sends, TypedTextTwiceWithinTheWindowIsSentOnceAndBlankTextNotAtAll) {
  connect({peer(1, "Mac")});
  // The sent draft is cleared; the repeat sends nothing and keeps what was typed.
  for (const char* left : {"", "  twice "}) {
    app->draftText.set("  twice ");
    app->submitDraftText();
    fp.loop.advance(1s);
    settle();
    EXPECT_EQ(app->draftText.peek(), left);
  }
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"twice"});
  EXPECT_EQ(toastTitles(), (std::vector<std::string>{
                               "Sent to Mac", "Just sent, copy something new to send again"}));

  app->draftText.set("   ");
  app->submitDraftText();
  settle();
  EXPECT_EQ(app->draftText.peek(), "   ");
  EXPECT_EQ(sentTexts().size(), 1u);
}

TEST_F(Sends, ASecondBatchCancelsTheFirstSilentlyAndOwnsTheBar) {
  connect({peer(1, "Mac")});
  bus->holdSends(true);
  app->sendOutgoingFilesWithPaths({memFile("first.txt")}, {});
  // The first batch must have reached the bus before the second starts, or there would be no
  // running send to cancel.
  ASSERT_TRUE(fp.loop.runUntil([&] { return bus->heldSends() == 1; }));
  app->sendOutgoingFilesWithPaths({memFile("second.txt"), memFile("third.txt")}, {});
  // The first batch ends as canceled: no toast, and the second batch keeps the bar.
  ASSERT_TRUE(fp.loop.runUntil(
      [&] { return bus->log().size() == 2 && bus->heldSends() == 1 && app->runningTasks() == 1; }));
  // Whatever the canceled batch posted must run before the checks below, since a late toast or a
  // cleared bar would come from there.
  fp.loop.drain();
  EXPECT_TRUE(fp.feedback.toasts.empty());
  ASSERT_NE(app->transferring.peek(), nullptr);
  EXPECT_EQ(app->transferring.peek()->Name, "second.txt");
  EXPECT_EQ(app->transferring.peek()->Total, 2);

  bus->holdSends(false);
  settle();
  EXPECT_EQ(app->transferring.peek(), nullptr);
  // The two entries match the two files of the second batch; the canceled first.txt leaves none.
  ASSERT_EQ(feed().size(), 2u);
  EXPECT_EQ(feed()[0].Title, "third.txt");  // the last file of the batch comes first
  EXPECT_EQ(toastTitles(), std::vector<std::string>{"Sent to Mac"});
}

TEST_F(Sends, RefusedAndStalledBatchesAreWordedAndABatchThatMovesRunsPastAnHour) {
  connect({peer(1, "Mac")});
  bus->setResult(tesspipe::fail(
      tess::Error::Wrap("tesspipe: peer rejected stream", tesspipe::ErrPeerPaused())));
  app->sendOutgoingFilesWithPaths({memFile("a.txt")}, {});
  settle();
  EXPECT_EQ(app->refusedBy.peek().at(nodeID(1).Hex()), tessivo::peerRefusal::paused);

  // 100 GB over Wi-Fi takes longer than an hour: a batch whose bytes move goes on.
  bus->setResult({});
  bus->holdSends(true);
  app->sendOutgoingFilesWithPaths({memFile("big.bin")}, {});
  ASSERT_TRUE(fp.loop.runUntil([&] { return bus->heldSends() == 1; }));
  for (int i = 0; i < 90; ++i) {
    fp.loop.advance(55s);
    bus->moveHeldFiles();
  }
  EXPECT_EQ(bus->heldSends(), 1u) << "ended while its bytes moved";
  fp.loop.advance(55s);  // nothing moved for a minute: it ends
  EXPECT_EQ(bus->heldSends(), 1u);
  fp.loop.advance(15s);
  settle();
  EXPECT_EQ(bus->heldSends(), 0u);
  bus->holdSends(false);

  EXPECT_EQ(toastTitles(),
            (std::vector<std::string>{"Mac has paused incoming transfers",
                                      "Send timed out, check your Wi-Fi connection"}));
  EXPECT_FALSE(app->feed.peek().has_value());  // failed batches make no entries
  EXPECT_EQ(app->transferring.peek(), nullptr);
}

// To "All": each peer is tried, the feed names the peers that took it, and each refusal
// is said with the peer's name and stays on its chip until that peer takes something.
TEST_F(Sends, ToAllThePeersThatTookItAreRecordedAndTheOthersNamed) {
  connect({peer(1, "Mac"), peer(2, "Phone"), peer(3, "Tab")});
  bus->setResultFor(nodeID(2), tesspipe::fail(tess::Error::Wrap(
                                   "tesspipe: peer dropped clipboard text: device not trusted",
                                   tesspipe::ErrPeerNotTrusted())));
  bus->setResultFor(nodeID(3), tesspipe::fail(tess::Error::Wrap(
                                   "tesspipe: peer dropped clipboard text: auto-receive paused",
                                   tesspipe::ErrPeerPaused())));
  app->pushTextNow("hello", true, false);
  settle();
  ASSERT_EQ(feed().size(), 1u);
  EXPECT_EQ(feed()[0].PeerAlias, "Mac");
  EXPECT_EQ(toastTitles(),
            (std::vector<std::string>{"Phone has not trusted this device yet",
                                      "Tab has paused incoming transfers", "Sent to Mac"}));
  using tessivo::peerRefusal;
  const std::map<std::string, peerRefusal> marks{{nodeID(2).Hex(), peerRefusal::notTrusted},
                                                 {nodeID(3).Hex(), peerRefusal::paused}};
  EXPECT_EQ(app->refusedBy.peek(), marks);

  // A batch goes on past the peers that refuse it.
  fp.feedback.toasts.clear();
  bus->setResultFor(nodeID(1), tesspipe::fail(tess::Error::Wrap(
                                   "tesspipe: peer rejected stream: device not trusted",
                                   tesspipe::ErrPeerNotTrusted())));
  bus->setResultFor(nodeID(2), {});
  app->sendOutgoingFilesWithPaths({memFile("a.txt"), memFile("b.txt")}, {});
  settle();
  std::vector<tesspipe::NodeID> tried;
  for (const auto& e : bus->log())
    if (e.kind == "files") tried.push_back(e.target);
  EXPECT_EQ(tried, (std::vector<tesspipe::NodeID>{nodeID(1), nodeID(2), nodeID(3)}));
  ASSERT_EQ(feed().size(), 3u);
  EXPECT_EQ(feed()[0].PeerAlias, "Phone");
  EXPECT_EQ(feed()[1].PeerAlias, "Phone");
  EXPECT_EQ(toastTitles(),
            (std::vector<std::string>{"Mac has not trusted this device yet",
                                      "Tab has paused incoming transfers", "Sent to Phone"}));
  EXPECT_FALSE(app->refusedBy.peek().contains(nodeID(2).Hex())) << "Phone took it";

  // Nobody took it: no entry, and the automatic sync says a known refusal only once.
  fp.feedback.toasts.clear();
  for (std::uint8_t n : {1, 2, 3})
    bus->setResultFor(nodeID(n), tesspipe::fail(tess::Error::Wrap(
                                     "tesspipe: peer dropped clipboard text: device not trusted",
                                     tesspipe::ErrPeerNotTrusted())));
  for (const char* t : {"auto one", "auto two"}) {
    app->pushTextNow(t, false, true);
    settle();
  }
  EXPECT_EQ(feed().size(), 3u);
  EXPECT_EQ(toastTitles(), (std::vector<std::string>{"Phone has not trusted this device yet",
                                                     "Tab has not trusted this device yet"}));
  // A peer that leaves takes its mark along.
  connect({peer(1, "Mac")});
  EXPECT_EQ(app->refusedBy.peek().size(), 1u);
}

// An automatic batch (copied files) never cuts short the user's: it waits for it.
TEST_F(Sends, CopiedFilesWaitForTheUsersBatchInsteadOfReplacingIt) {
  connect({peer(1, "Mac")});
  bus->holdSends(true);
  app->sendOutgoingFilesWithPaths({memFile("mine.bin")}, {});
  ASSERT_TRUE(fp.loop.runUntil([&] { return bus->heldSends() == 1; }));
  app->sendOutgoingFilesWithPaths({memFile("copied-1.txt")}, {}, true);
  app->sendOutgoingFilesWithPaths({memFile("copied-2.txt")}, {}, true);  // the newest waits
  fp.loop.drain();
  EXPECT_EQ(bus->log().size(), 1u);
  EXPECT_EQ(app->transferring.peek()->Name, "mine.bin");
  bus->holdSends(false);
  settle();
  std::vector<std::string> sent;
  for (const auto& e : bus->log()) sent.push_back(e.fileNames.at(0));
  EXPECT_EQ(sent, (std::vector<std::string>{"mine.bin", "copied-2.txt"}));
  const auto said = toastTitles();
  EXPECT_EQ(std::find(said.begin(), said.end(), "Transfer canceled"), said.end());

  // The user's batch still replaces an automatic one.
  bus->holdSends(true);
  app->sendOutgoingFilesWithPaths({memFile("copied-3.txt")}, {}, true);
  ASSERT_TRUE(fp.loop.runUntil([&] { return bus->heldSends() == 1; }));
  app->sendOutgoingFilesWithPaths({memFile("mine-2.bin")}, {});
  ASSERT_TRUE(fp.loop.runUntil([&] { return bus->log().size() == 4 && bus->heldSends() == 1; }));
  EXPECT_EQ(app->transferring.peek()->Name, "mine-2.bin");
  bus->holdSends(false);
  settle();
}

// A system out of threads: every send fails in words and leaves no bar, and quitting
// still stops the node and finishes.
TEST_F(Sends, WithoutAThreadSendsFailInWordsAndTheExitStillStopsTheNode) {
  connect({peer(1, "Mac")});
  // The faults begin after start() and connect(), so the app and its bus come up normally and only
  // the sends and the exit run short of threads.
  tesstest::threadFaults faults("app task", 1, 1000);
  app->draftText.set("hello");
  app->submitDraftText();
  app->sendOutgoingFilesWithPaths({memFile("a.txt")}, {});
  settle();
  EXPECT_EQ(toastTitles(), (std::vector<std::string>{"Send failed, please try again",
                                                     "Send failed, please try again"}));
  EXPECT_EQ(app->transferring.peek(), nullptr);
  EXPECT_TRUE(bus->log().empty());
  EXPECT_TRUE(fp.events.exitApp(1s));
  EXPECT_EQ(bus->stops(), 1);
  // The two sends account for two failures, so a third is needed to show that the exit met the
  // shortage as well.
  EXPECT_GE(faults.failed(), 3);
}

// Files picked in the dialog are files on disk: their feed entries keep the path, which
// the feed's Copy File and Reveal need.
TEST_F(Sends, PickedFilesKeepTheirPathsInTheFeed) {
  connect({peer(1, "Mac")});
  const auto report = dir / "picked" / "report.pdf";
  writeFile(report, "pdf");
  fp.files.files = std::vector<tessivo::platform::PickedFile>{
      {.name = "report.pdf",
       .size = 3,
       .open = [p = report.string()] { return tesspipe::OpenFileSource(p); },
       .path = report.string()},
      {.name = "from-a-provider.txt", .size = 3, .open = [] {
         return tesspipe::OpenFileSource("/dev/null");
       }}};
  app->pickAndSendFiles();
  settle();
  ASSERT_EQ(feed().size(), 2u);
  EXPECT_EQ(feed()[1].Title, "report.pdf");
  EXPECT_EQ(feed()[1].Path, report.string());
  EXPECT_EQ(feed()[0].Path, "");  // no file of its own on this device
}

TEST_F(Sends, FilesSharedWithNoPeerGoWhenTheFirstPeerConnects) {
  writeFile(dir / "shared.pdf", "pdf");
  app->handleSharedItems({{.path = (dir / "shared.pdf").string(), .name = "Report.pdf"}});
  settle();
  EXPECT_TRUE(bus->log().empty());
  connect({peer(1, "Mac")});
  ASSERT_EQ(bus->log().size(), 1u);
  // The receiver sees the name given with the share, Report.pdf, and not the file's own name,
  // shared.pdf.
  EXPECT_EQ(bus->log()[0].fileNames, std::vector<std::string>{"Report.pdf"});
}

// "tessivo FILE" before any device is there: the file waits for the first trusted one,
// and keeps its path for the feed's actions.
TEST_F(Sends, FilesOpenedWithNoTrustedPeerWaitForTheFirst) {
  writeFile(dir / "opened.txt", "hi");
  app->openPaths({(dir / "opened.txt").string()});
  settle();
  EXPECT_TRUE(bus->log().empty());
  EXPECT_EQ(fp.feedback.toasts.back().tone, ToastTone::info);
  EXPECT_EQ(fp.feedback.toasts.back().description, "opened.txt");
  app->trust.forgetDevice(nodeID(9).Hex());
  app->prefs.update([](tessivo::prefs& p) { p.TrustNewDevices = false; });
  connect({peer(1, "Mac")});  // not trusted: still waiting
  EXPECT_TRUE(bus->log().empty());
  app->trust.trustDevice(nodeID(1).Hex());
  settle();
  ASSERT_EQ(bus->log().size(), 1u);
  EXPECT_EQ(bus->log()[0].fileNames, std::vector<std::string>{"opened.txt"});
  ASSERT_EQ(feed().size(), 1u);
  EXPECT_EQ(feed()[0].Path, (dir / "opened.txt").string());

  // With a peer there it goes at once; a drop with nobody there is not kept.
  app->openPaths({(dir / "opened.txt").string()});
  settle();
  EXPECT_EQ(bus->log().size(), 2u);
}

TEST_F(Sends, FolderDropsKeepTheTreeAndSkipHiddenFilesAndLinks) {
  connect({peer(1, "Mac")});
  auto photos = dir / "photos";
  writeFile(photos / "2024" / "a.jpg", "a");
  writeFile(photos / ".DS_Store", "x");
  writeFile(photos / ".thumbs" / "t.jpg", "t");
  // The link points to a file that is sent anyway, so following it would show up as an extra name
  // in the list.
  std::filesystem::create_symlink(photos / "2024" / "a.jpg", photos / "link.jpg");
  app->dropURIsAndSend({fileURI(photos)}, false);
  settle();
  // The dot file .DS_Store and the link are left out, but a dot folder is still entered, so
  // .thumbs/t.jpg goes. It comes before 2024/a.jpg because "." sorts before "2".
  ASSERT_EQ(bus->log().size(), 1u);
  // In name order, depth first.
  EXPECT_EQ(bus->log()[0].fileNames,
            (std::vector<std::string>{"photos/.thumbs/t.jpg", "photos/2024/a.jpg"}));
}

// The separator selects the rules: a backslash gives drive and UNC paths, a slash gives POSIX
// paths. With a slash a host is dropped, while with a backslash it is kept only if a share follows
// instead of a drive letter.
TEST(FileURLToPath, SchemesHostsAndDriveLetters) {
  struct Case {
    const char* uri;
    char sep;
    std::optional<std::string> want;
  };
  // Escapes are decoded, so %20 becomes a space. A malformed escape (%zz), an encoded NUL (%00)
  // and a raw line break each make the whole URL invalid, and the result is nullopt and not a
  // partly decoded path.
  const Case cases[] = {
      {"file:///C:/x/y.txt", '\\', "C:\\x\\y.txt"},
      {"file://server/C:/x/y.txt", '\\', "C:\\x\\y.txt"},               // the host part is ignored
      {"file://server/share/y.txt", '\\', "\\\\server\\share\\y.txt"},  // a share: UNC
      {"file://localhost/C:/y.txt", '\\', "C:\\y.txt"},
      {"file://server/home/y.txt", '/', "/home/y.txt"},
      {"FILE:///home/me/a%20b.txt", '/', "/home/me/a b.txt"},
      {"file:/tmp/x", '/', "/tmp/x"},
      {"https://example.com/x", '/', std::nullopt},
      {"content://media/1", '/', std::nullopt},
      {"file://host", '/', std::nullopt},
      {"file:///bad%zz", '/', std::nullopt},
      {"file:relative/x", '/', std::nullopt},  // opaque: no path
      {"file:///etc/passwd%00.txt", '/', std::nullopt},
      {"file:///a\nb", '/', std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(tessivo::fileURLToPath(c.uri, c.sep), c.want);
  }
}

TEST(FriendlySendError, EachFailureHasItsWords) {
  // Pins the language to English so that the expected words do not depend on the machine's locale.
  locales::FixedScope en("en");
  struct Case {
    const char* name;
    std::optional<tess::Error> err;
    std::string want;
  };
  // Some errors are given as known error values, while "paused", "not trusted" and "timeout text"
  // carry nothing but a message, so they must be recognised by its wording. Changing those
  // messages would turn them into the general "Send failed". The text limit of 262144 bytes is 256
  // * 1024, hence 256 KB.
  const Case cases[] = {
      {"none", std::nullopt, ""},
      {"canceled", tesspipe::ErrCanceled(), "Transfer canceled"},
      {"time limit", tesspipe::ErrDeadline(), "Send timed out, check your Wi-Fi connection"},
      {"paused", tess::Error("tesspipe: peer rejected stream: auto-receive paused"),
       "Receiver has paused incoming transfers"},
      {"not trusted", tess::Error("tesspipe: peer rejected stream: device not trusted"),
       "The receiver has not trusted this device yet"},
      {"no peers", tesspipe::ErrNoPeers(), "No nearby devices connected"},
      {"too long",
       tess::Error("tesspipe: clipboard text too long (262145 bytes, at most 262144)")
           .WithCause(tesspipe::ErrTextTooLong()),
       "This text is too long to send (at most 256 KB)"},
      {"timeout text", tess::Error("dial tcp: i/o timeout"),
       "Send timed out, check your Wi-Fi connection"},
      {"other", tess::Error("broken pipe"), "Send failed, please try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tessivo::friendlySendError(en, c.err), c.want);
  }
}

TEST_F(Sends, ProgressShowsTheBatchCounterUntilTheFirstDoneAndAReceiveClearsTheBar) {
  connect({peer(1, "Mac")});
  // Without the hold the real batch could finish and clear the bar while the made-up progress
  // events below are being checked.
  bus->holdSends(true);
  std::vector<tesspipe::OutgoingFile> five;
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) five.push_back(memFile(n));
  app->sendOutgoingFilesWithPaths(five, {});
  // Puts the bar into one string, index/total, name and percent, or "none" when there is no
  // transfer.
  auto bar = [&] {
    auto t = app->transferring.peek();
    return t ? std::to_string(t->Index) + "/" + std::to_string(t->Total) + " " + t->Name + " " +
                   std::to_string(t->Percent)
             : std::string("none");
  };
  EXPECT_EQ(bar(), "1/5 a.txt 0");
  app->onProgress({"Mac", "a.txt", "out", 50, 100, false});
  EXPECT_EQ(bar(), "1/5 a.txt 50");
  // The bar shows the last part of the path and moves to that file's place in the batch: b.txt is
  // the second of five, and 10 of 40 bytes is 25 %.
  app->onProgress({"Mac", "dir/b.txt", "out", 10, 40, false});
  EXPECT_EQ(bar(), "2/5 b.txt 25");
  app->onProgress({"Mac", "dir/b.txt", "out", 40, 40, true});
  EXPECT_EQ(bar(), "none");
  app->onProgress({"Mac", "c.txt", "out", 1, 4, false});
  EXPECT_EQ(bar(), "0/0 c.txt 25");  // the counter does not survive the first Done

  // A received file clears the bar even though the outgoing batch is still held on the bus.
  app->onRemoteFile(peer(1, "Mac"),
                    {.Name = "in.txt", .Path = (dir / "in.txt").string(), .Size = 1});
  EXPECT_EQ(bar(), "none");
  // The held batch is released and finished here, so no send is left waiting when the fixture
  // takes the app down.
  bus->holdSends(false);
  settle();
}

// Files that keep coming enter the feed about once a second, not once at the very end
// and not once per file.
TEST_F(Sends, ALongRunOfFilesEntersTheFeedAboutEverySecond) {
  connect({peer(1, "Mac")});
  int updates = 0;
  reactive::Scope watch;
  watch.effect([&] {
    (void)app->feed.get();
    ++updates;
  });
  for (int i = 0; i < 30; ++i) {
    const std::string name = "g" + std::to_string(i) + ".txt";
    app->onRemoteFile(peer(1, "Mac"), {.Name = name, .Path = (dir / name).string(), .Size = 1});
    fp.loop.advance(100ms);
  }
  run(options.timing.receivedRun);
  EXPECT_EQ(updates - 1, 3);
  EXPECT_EQ(feed().size(), 25u);
  watch.dispose();
}

// An incoming file that ends without a file (the sender cancelled or went away, it was
// refused midway, the link dropped) ends its bar and says so; another file's end does not.
TEST_F(Sends, AReceiveThatEndsWithoutAFileEndsItsBar) {
  connect({peer(1, "Mac")});
  auto cfg = bus->report();
  ASSERT_TRUE(cfg.OnStreamEnded);
  cfg.OnProgress({"Mac", "films/big.bin", "in", 3, 100, false});
  settle();
  ASSERT_NE(app->transferring.peek(), nullptr);
  EXPECT_EQ(app->transferring.peek()->Name, "big.bin");
  std::thread([&] { cfg.OnStreamEnded(peer(1, "Mac"), "films/other.bin", "idle"); }).join();
  settle();
  EXPECT_NE(app->transferring.peek(), nullptr) << "another file's end";
  std::thread([&] {
    cfg.OnStreamEnded(peer(1, "Mac"), "films/big.bin", "the sender stopped sending");
  }).join();
  settle();
  EXPECT_EQ(app->transferring.peek(), nullptr);
  EXPECT_EQ(toastTitles().back(), "big.bin from Mac did not arrive");
}

// A folder of a thousand files: the reports reach the UI thread together (one post, one
// change of the bar), and the run makes one feed update and one toast.
TEST_F(Sends, AThousandReceivedFilesMakeOneFeedUpdateAndOneToast) {
  connect({peer(1, "Mac")});
  int updates = 0, bars = 0;
  reactive::Scope watch;
  watch.effect([&] {
    (void)app->feed.get();
    ++updates;
  });
  watch.effect([&] {
    (void)app->transferring.get();
    ++bars;
  });
  auto cfg = bus->report();
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      cfg.OnProgress({"Mac", name, "in", 1, 1, false});
      cfg.OnProgress({"Mac", name, "in", 1, 1, true});
      cfg.OnFileReceived(peer(1, "Mac"),
                         {.Name = name, .Path = (dir / "Downloads" / name).string(), .Size = 1});
    }
    cfg.OnProgress({"Mac", "last.bin", "in", 1, 4, false});
  }).join();
  EXPECT_LE(fp.loop.drain(), 1u) << "one post for all the reports";
  EXPECT_EQ(bars, 2) << "the bar changed once";
  EXPECT_EQ(app->transferring.peek()->Name, "last.bin");
  EXPECT_EQ(updates, 1) << "nothing before the run ends";
  run(options.timing.receivedRun);
  EXPECT_EQ(updates, 2);
  ASSERT_EQ(feed().size(), 25u);
  EXPECT_EQ(feed()[0].Title, "f999.txt");
  EXPECT_EQ(toastTitles(), std::vector<std::string>{"1000 files from Mac"});
  watch.dispose();
}

}  // namespace
}  // namespace apptest
