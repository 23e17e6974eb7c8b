// Start-up and system integration: offline runs, platform names, a bus that fails to
// start, the temporary identity, the feed entries every event makes, the clip cache,
// the lifecycle effect and the Android resident service.
#include <sys/stat.h>

#include <thread>

#include "app_fixture.hpp"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// One fixture goes through two complete starts, first with "1" and then with "true". Only the
// first counts as offline: no bus start, a null currentBus() and no pending timer. With "true" the
// app starts normally, so the value is not read as a general yes.
TEST_F(AppTest, OfflineMeansExactlyOne) {
  for (const char* value : {"1", "true"}) {
    SCOPED_TRACE(value);
    fp.system.vars["TESSIVO_OFFLINE"] = value;
    // busStarts belongs to the fixture and only grows, so each round has to begin at zero for the
    // count below to mean this start alone.
    busStarts = 0;
    start();
    const bool off = std::string(value) == "1";
    EXPECT_EQ(app->offline(), off);
    EXPECT_EQ(busStarts, off ? 0 : 1);
    EXPECT_EQ(app->currentBus() == nullptr, off);
    EXPECT_EQ(fp.loop.pendingTimers(), off ? 0u : 1u);  // the clipboard watcher's tick
    // The app goes first and then the loop is drained, the same order as in the fixture's
    // destructor. The next round then counts the timers and tasks of its own app only.
    app.reset();
    fp.loop.drain();
  }
}

// detectPlatform returns the pair of model and platform name. Six known systems map to their
// display names; "haiku" stands for any other and gives "windows" in lower case, which differs
// from the "Windows" of the known system.
TEST(DetectPlatform, NamesAndTheUnknownFallback) {
  tessivo::platform::FakeSystem s;
  struct Case {
    const char* os;
    const char* plat;
  };
  for (const Case& c :
       {Case{"ios", "iOS"}, Case{"web", "Web"}, Case{"linux", "Linux"}, Case{"macos", "macOS"},
        Case{"android", "Android"}, Case{"windows", "Windows"}, Case{"haiku", "windows"}}) {
    SCOPED_TRACE(c.os);
    s.os = c.os;
    // The blanks in front and the newline at the end must be gone from the result: "  Surface 7\n"
    // comes back as "Surface 7".
    s.model = "  Surface 7\n";
    EXPECT_EQ(tessivo::detectPlatform(s),
              std::make_pair(std::string("Surface 7"), std::string(c.plat)));
  }
}

TEST_F(AppTest, ABusThatFailsToStartLeavesPreferencesAndFeedWorking) {
  options.startBus = [](tesspipe::BusConfig) -> tess::Result<std::shared_ptr<tesspipe::BusAPI>> {
    return tesspipe::fail("tesspipe: listen tcp: address in use");
  };
  std::vector<std::string> logged;
  options.log = [&](const std::string& line) { logged.push_back(line); };
  start();
  EXPECT_EQ(app->currentBus(), nullptr);
  // Said as an unreadable identity is: the user would otherwise wait for devices that
  // never come.
  EXPECT_EQ(logged, std::vector<std::string>{
                        "tesspipe: listen tcp: address in use; not connecting to other devices"});
  ASSERT_EQ(fp.feedback.toasts.size(), 1u);
  EXPECT_EQ(fp.feedback.toasts[0].tone, ToastTone::error);
  EXPECT_EQ(fp.feedback.toasts[0].title, "Could not start connecting to other devices");
  EXPECT_EQ(fp.feedback.toasts[0].description, "tesspipe: listen tcp: address in use");
  fp.feedback.toasts.clear();
  app->prefs.update([](auto& p) { p.Alias = "Renamed"; });
  EXPECT_NE(storage.values.at("prefs_v2").find("\"alias\":\"Renamed\""), std::string::npos);
  app->shelf.prependFeed({.ID = "000000000001", .Kind = "text", .Title = "t"});
  EXPECT_NE(storage.values.at("feed_v2").find("000000000001"), std::string::npos);
  app->draftText.set("nobody to send to");
  app->submitDraftText();
  EXPECT_EQ(toastTitles(), std::vector<std::string>{"Waiting for a nearby device"});
}

TEST_F(AppTest, RecordsThatCannotBeReadAreReportedAndNeverWrittenOver) {
  const std::string storedFeed =
      R"([{"id":"00000000000a","kind":"text","direction":"in","title":"kept"}])";
  storage.values["feed_v2"] = storedFeed;
  storage.readError = tess::Error("storage: read \"/cfg/x.json\": Input/output error");
  std::vector<std::string> logged;
  options.log = [&](const std::string& line) { logged.push_back(line); };
  start();

  const tessivo::prefs atStart = app->prefs.peek();
  EXPECT_NE(atStart.Alias, "Desk");
  EXPECT_EQ(atStart, (tessivo::prefs{.Alias = atStart.Alias})) << "the defaults for this run";
  EXPECT_FALSE(app->feed.peek());
  // Changes in this run stay in memory: the records may read again at the next start.
  app->prefs.update([](auto& p) { p.Alias = "Renamed"; });
  app->shelf.prependFeed({.ID = "000000000001", .Kind = "text", .Title = "t"});
  settle();
  EXPECT_EQ(app->prefs.peek().Alias, "Renamed");
  EXPECT_EQ(storage.values.at("prefs_v2"), storedPrefs);
  EXPECT_EQ(storage.values.at("feed_v2"), storedFeed);
  EXPECT_EQ(storage.writes, 0);

  ASSERT_EQ(fp.feedback.toasts.size(), 1u);
  EXPECT_EQ(fp.feedback.toasts[0].tone, ToastTone::error);
  EXPECT_EQ(fp.feedback.toasts[0].title,
            "Settings could not be read: changes last for this run only and are not saved");
  EXPECT_EQ(fp.feedback.toasts[0].description, "storage: read \"/cfg/x.json\": Input/output error");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].starts_with("preferences: storage: read ")) << logged[0];
  EXPECT_TRUE(logged[1].starts_with("recent items: storage: read ")) << logged[1];
}

TEST_F(AppTest, RecordsThatCannotBeWrittenAreSaidOnceUntilAWriteWorksAgain) {
  std::vector<std::string> logged;
  options.log = [&](const std::string& line) { logged.push_back(line); };
  start();
  ASSERT_TRUE(fp.feedback.toasts.empty());
  storage.writeError =
      tess::Error("storage: write \"/cfg/prefs_v2.json\": No space left on device");
  for (const char* alias : {"One", "Two"}) app->prefs.update([&](auto& p) { p.Alias = alias; });
  app->shelf.prependFeed({.ID = "000000000001", .Kind = "text", .Title = "t"});
  app->shelf.prependFeed({.ID = "000000000002", .Kind = "text", .Title = "t"});
  EXPECT_EQ(app->prefs.peek().Alias, "Two") << "the change holds for this run";
  const std::vector<std::string> once{
      "preferences could not be saved: storage: write \"/cfg/prefs_v2.json\": No space left on "
      "device",
      "recent items could not be saved: storage: write \"/cfg/prefs_v2.json\": No space left on "
      "device"};
  EXPECT_EQ(logged, once);
  ASSERT_EQ(fp.feedback.toasts.size(), 1u);
  EXPECT_EQ(fp.feedback.toasts[0].tone, ToastTone::error);
  EXPECT_EQ(fp.feedback.toasts[0].title,
            "Settings could not be saved: changes last for this run only");

  // A write that works ends the run of failures; the next failure is said again.
  storage.writeError.reset();
  app->prefs.update([](auto& p) { p.Alias = "Three"; });
  EXPECT_NE(storage.values.at("prefs_v2").find("Three"), std::string::npos);
  storage.writeError = tess::Error("storage: gone");
  app->prefs.update([](auto& p) { p.Alias = "Four"; });
  EXPECT_EQ(logged.size(), 3u);
  EXPECT_EQ(fp.feedback.toasts.size(), 2u);
}

TEST_F(AppTest, AnUnreadableIdentityIsShownAndNoNewOneIsMade) {
  const fs::path seed = dir / "data" / "identity" / "node.ed25519";
  // A directory in the place of the seed file makes the read fail even for a root user, whom
  // missing file permissions would not stop.
  fs::create_directories(seed);  // exists, and cannot be read as a file
  std::vector<std::string> logged;
  options.log = [&](const std::string& line) { logged.push_back(line); };
  start();

  // The failure comes before the bus factory is called at all, unlike a bus that was asked to
  // start and returned an error.
  EXPECT_EQ(busStarts, 0);
  EXPECT_EQ(app->currentBus(), nullptr);
  EXPECT_TRUE(fs::is_directory(seed));
  EXPECT_EQ(fs::directory_iterator(seed.parent_path())->path(), seed) << "nothing beside it";
  const std::string err = "tesspipe: read identity " + seed.string() + ": Is a directory";
  ASSERT_EQ(fp.feedback.toasts.size(), 1u);
  EXPECT_EQ(fp.feedback.toasts[0].tone, ToastTone::error);
  EXPECT_EQ(fp.feedback.toasts[0].title,
            "This device's identity could not be read, so it does not connect to other devices");
  EXPECT_EQ(fp.feedback.toasts[0].description, err);
  // The log repeats the toast's error text and adds the consequence. Comparing the full list also
  // shows that nothing else was logged.
  EXPECT_EQ(logged, std::vector<std::string>{err + "; not connecting to other devices"});
  // Preferences and the feed work on without the peer link.
  app->prefs.update([](auto& p) { p.Alias = "Renamed"; });
  EXPECT_NE(storage.values.at("prefs_v2").find("\"alias\":\"Renamed\""), std::string::npos);
}

TEST_F(AppTest, NoDataFolderGivesATemporaryIdentityThatTheExitRemoves) {
  fp.system.data = "";
  start();
  const fs::path tmp = app->tempDir();
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(app->identityDir(), tmp.string());
  EXPECT_TRUE(tmp.filename().string().starts_with("tesspipe-id-"));
  EXPECT_EQ(tmp.parent_path(), dir / "tmp");
  EXPECT_TRUE(fs::exists(tmp / "node.ed25519"));  // the bus task made an identity there
  // The clip cache is not in the shared temporary folder itself but in this user's own.
  const fs::path cache = app->shelf.clipCacheDir();
  EXPECT_EQ(cache.filename(), "clip-cache");
  EXPECT_EQ(cache.parent_path().parent_path(), dir / "tmp");
  EXPECT_EQ(fs::status(cache.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fp.events.exitApp());
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(bus->stops(), 1);
}

TEST_F(AppTest, NetworkChangesAndWakesRefreshAddressesAndRoam) {
  std::vector<std::string> lan{"10.1.1.1"};
  options.lanAddresses = [&] { return lan; };
  start();
  fp.loop.advance(options.timing.roamSpacing);  // past the start's own roam
  const int roams = bus->roams();
  lan = {"10.2.2.2"};
  fp.events.networkChanged();
  EXPECT_EQ(app->lanIPs.peek(), std::vector<std::string>{"10.2.2.2"});
  EXPECT_EQ(bus->roams(), roams + 1);
  lan = {"10.3.3.3"};
  fp.events.wake.set(1);  // addresses at once, a roam not within a minute of the last
  EXPECT_EQ(app->lanIPs.peek(), std::vector<std::string>{"10.3.3.3"});
  EXPECT_EQ(bus->roams(), roams + 1);
  fp.loop.advance(60s);
  fp.events.wake.set(2);
  fp.events.wake.set(2);  // a counter that does not grow does nothing
  EXPECT_EQ(bus->roams(), roams + 2);
}

// A flood of peers changes the list many times a second; the UI thread takes only the
// newest list, with one post waiting at a time however many changes came meanwhile.
TEST_F(AppTest, PeerListChangesWaitForTheUiThreadAsOne) {
  tesspipe::BusConfig cfg;
  options.startBus = [&](tesspipe::BusConfig c) -> tess::Result<std::shared_ptr<tesspipe::BusAPI>> {
    cfg = std::move(c);
    return bus;
  };
  start();
  ASSERT_TRUE(cfg.OnPeersChanged);
  std::vector<tesspipe::PeerInfo> list;
  std::thread reporter([&] {
    for (std::uint8_t n = 1; n <= 200; ++n) {
      list.push_back(peer(n, "p" + std::to_string(n)));
      cfg.OnPeersChanged(list);
    }
  });
  reporter.join();
  EXPECT_EQ(fp.loop.drain(), 1u) << "one post for 200 changes";
  ASSERT_EQ(app->peers.peek().size(), 200u);
  EXPECT_EQ(app->peers.peek().back().Alias, "p200");

  cfg.OnPeersChanged({});  // the next change is posted again
  EXPECT_EQ(fp.loop.drain(), 1u);
  EXPECT_TRUE(app->peers.peek().empty());
}

// The name peers see is the user's to choose; one never chosen follows the device.
TEST_F(AppTest, TheDeviceNameIsTheUsersAndTheBusHelloesWithIt) {
  std::function<std::string()> alias;
  options.startBus =
      [&](tesspipe::BusConfig cfg) -> tess::Result<std::shared_ptr<tesspipe::BusAPI>> {
    alias = cfg.Alias;
    return bus;
  };
  storedPrefs = R"({"trustNewDevices":true})";
  fp.system.device = "";
  fp.system.host = std::string("vm");
  start();
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias(), "vm");
  EXPECT_EQ(app->defaultAlias(), "vm");

  app->setDeviceAlias("  Kitchen laptop ");
  settle();
  EXPECT_EQ(app->prefs.peek().Alias, "Kitchen laptop");
  EXPECT_EQ(alias(), "Kitchen laptop");  // what the next hello and beacon carry
  EXPECT_NE(storage.values["prefs_v2"].find(R"("alias":"Kitchen laptop")"), std::string::npos);

  fp.system.host = std::string("laptop");  // renamed meanwhile
  app->setDeviceAlias("");
  settle();
  EXPECT_EQ(alias(), "laptop");
  EXPECT_EQ(storage.values["prefs_v2"].find("alias"), std::string::npos);
}

TEST_F(AppTest, FeedEntriesOfEveryEventExactly) {
  start();
  connect({peer(1, "Mac")});
  const std::int64_t at =
      std::chrono::duration_cast<std::chrono::seconds>(fp.loop.wallNow().time_since_epoch())
          .count();
  writeFile(dir / "Downloads" / "photo.JPG", "jpg");
  writeFile(dir / "notes.txt", "notes!");

  app->onRemoteClipText(peer(1, "Mac"), "line one\nline two");
  app->onRemoteClipImage(peer(1, "Mac"), image(1, 2048));
  app->onRemoteFile(
      peer(1, "Mac"),
      {.Name = "photo.JPG", .Path = (dir / "Downloads" / "photo.JPG").string(), .Size = 3});
  run(options.timing.receivedRun);  // received files enter the feed with their run
  app->pushTextNow("sent text", true, false);
  settle();
  app->pushClipboardImageNow(image(2, 100), true, false);
  settle();
  app->sendLocalPaths({(dir / "notes.txt").string()}, false, false);
  settle();

  ASSERT_EQ(feed().size(), 6u);
  std::vector<tessivo::feedItem> got(feed().rbegin(), feed().rend());  // oldest first
  for (auto& it : got) {
    EXPECT_EQ(it.ID.size(), 12u);
    EXPECT_EQ(it.At, at);
    it.ID.clear();
    it.At = 0;
  }
  const auto cached = [](const std::string& p) {
    auto name = fs::path(p).filename().string();
    return fs::path(p).parent_path().filename() == "clip-cache" &&
           name.find("-clipboard-") != std::string::npos && name.ends_with(".png");
  };
  EXPECT_TRUE(cached(got[1].Path)) << got[1].Path;
  EXPECT_TRUE(cached(got[4].Path)) << got[4].Path;
  EXPECT_NE(got[1].Path, got[4].Path);  // the same clock reading: the first is not overwritten
  got[1].Path.clear();
  got[4].Path.clear();
  using tessivo::feedItem;
  const std::vector<feedItem> want = {
      {"", "text", "in", "Mac", "line one line two", "line one\nline two", "", 0, 0},
      {"", "image", "in", "Mac", "Clipboard image (2.0 KB)", "", "", 2048, 0},
      {"", "image", "in", "Mac", "photo.JPG", "", (dir / "Downloads" / "photo.JPG").string(), 3, 0},
      {"", "text", "out", "Mac", "sent text", "sent text", "", 0, 0},
      {"", "image", "out", "Mac", "Clipboard image (100 B)", "", "", 100, 0},
      {"", "file", "out", "Mac", "notes.txt", "", (dir / "notes.txt").string(), 6, 0},
  };
  EXPECT_EQ(got, want);
}

TEST_F(AppTest, ReceivedImagesGoToTheReceiveFolderWhenAskedWithoutReplacingOne) {
  storedPrefs = R"({"alias":"Desk","trustNewDevices":true,"saveClipImageToDownloads":true})";
  start();
  const mode_t umask = ::umask(027);  // the user's: the image gets 0640, not 0644
  app->onRemoteClipImage(peer(1, "Mac"), image(1));
  ::umask(umask);
  app->onRemoteClipImage(peer(1, "Mac"), image(2));  // the same second, the same name
  ASSERT_EQ(feed().size(), 2u);
  const fs::path second = feed()[0].Path, first = feed()[1].Path;
  EXPECT_EQ(first.parent_path(), dir / "Downloads");
  EXPECT_TRUE(first.filename().string().starts_with("clipboard-")) << first;
  EXPECT_EQ(second, dir / "Downloads" / (first.stem().string() + " (1).png"));
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(first), image(1));
  EXPECT_EQ(bytes(second), image(2));
  EXPECT_EQ(fs::status(first).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(AppTest, TheTwentyFirstCachedFilePrunesTheOldestAndCopySaysWhatItDid) {
  start();
  const fs::path cache = app->shelf.clipCacheDir();
  const auto base = fs::file_time_type::clock::now() - 1h;
  for (int i = 0; i < 20; ++i) {
    auto p = cache / ("old-" + std::to_string(i));
    writeFile(p, "x");
    fs::last_write_time(p, base + std::chrono::minutes(i));
  }
  const std::string newest = app->shelf.cacheClipboardImage(image(3));
  ASSERT_FALSE(newest.empty());
  // Clipboard images can hold secrets: the folder and its files are this user's alone.
  EXPECT_EQ(fs::status(cache).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(newest).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(cache / "old-0"));
  EXPECT_TRUE(fs::exists(cache / "old-1"));
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 20);

  // An entry whose file is gone says so and leaves the clipboard alone.
  const int writes = fp.clipboard.writes;
  for (const char* kind : {"image", "file"}) {
    SCOPED_TRACE(kind);
    app->shelf.copyFeedItem(
        {.Kind = kind, .Title = "Clipboard image (64 B)", .Path = (cache / "old-0").string()});
    settle();
    EXPECT_EQ(toastTitles().back(), "This file is no longer there");
    EXPECT_EQ(fp.clipboard.writes, writes);
  }
  // One whose file is there goes on the clipboard as an image, said once it is there.
  app->shelf.copyFeedItem({.Kind = "image", .Path = newest});
  EXPECT_NE(toastTitles().back(), "Image copied") << "said before the clipboard answered";
  settle();
  EXPECT_EQ(fp.clipboard.image, image(3));
  EXPECT_EQ(toastTitles().back(), "Image copied");

  // A format the clipboard cannot decode (HEIC here) goes on it as the file instead.
  const fs::path heic = dir / "Downloads" / "IMG_1.HEIC";
  writeFile(heic, "ftypheic");
  fp.clipboard.decodes = [](const std::vector<std::uint8_t>& b) { return b.size() != 8; };
  app->shelf.copyFeedItem({.Kind = "image", .Path = heic.string()});
  settle();
  EXPECT_EQ(fp.clipboard.fileURIs, std::vector<std::string>{fileURI(heic)});
  EXPECT_EQ(toastTitles().back(), "File copied");
}

TEST_F(AppTest, AFailedLaunchAtLoginIsSaidAndLeavesTheSwitch) {
  start();
  app->setLaunchAtLogin(true);
  EXPECT_TRUE(app->loginEnabled.peek());
  fp.background.loginError = tess::Error("cannot write ~/.config/autostart/tessivo.desktop");
  app->setLaunchAtLogin(false);
  EXPECT_TRUE(app->loginEnabled.peek());
  ASSERT_FALSE(fp.feedback.toasts.empty());
  EXPECT_EQ(fp.feedback.toasts.back().tone, ToastTone::error);
  EXPECT_EQ(fp.feedback.toasts.back().title, "Could not change launch at login");
  EXPECT_EQ(fp.feedback.toasts.back().description,
            "cannot write ~/.config/autostart/tessivo.desktop");
}

TEST_F(AppTest, LifecycleEffectActsOnlyOnAReturnFromAway) {
  start();
  fp.loop.advance(options.timing.roamSpacing);  // past the start's own roam
  fp.loop.drain();
  const int roams = bus->roams();
  auto queries = fp.feedback.queries;
  fp.events.life.set(tessivo::platform::LifecycleState::active);  // first activation: nothing
  EXPECT_EQ(fp.feedback.queries, queries);
  fp.events.life.set(tessivo::platform::LifecycleState::background);
  fp.events.life.set(tessivo::platform::LifecycleState::active);
  fp.loop.drain();
  EXPECT_EQ(fp.feedback.queries["local-network"], queries["local-network"] + 1);
  EXPECT_EQ(fp.feedback.queries["notifications"], queries["notifications"] + 1);
  EXPECT_EQ(bus->roams(), roams + 1);
}

// Every return of a window's focus used to start a /24 sweep. On a desktop only a hidden
// or suspended app was away, on a touch device an inactive one too; and however often
// the app comes back, its roams are a minute apart.
TEST_F(AppTest, FocusChangesAreNoAbsenceAndRoamsAreAMinuteApart) {
  using tessivo::platform::LifecycleState;
  struct tcase {
    const char* name;
    bool desktop;
    LifecycleState away;
    int roamsAfterThreeReturns;
  } cases[] = {
      {"desktop, unfocused", true, LifecycleState::inactive, 0},
      {"desktop, hidden", true, LifecycleState::background, 1},
      {"phone, inactive", false, LifecycleState::inactive, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.reset();
    fp.loop.drain();
    bus = std::make_shared<tesstest::fakeBus>(40001);
    fp.system.desktop = c.desktop;
    fp.events.life.set(LifecycleState::active);
    start();
    fp.loop.advance(options.timing.roamSpacing);  // past the start's own roam
    const int roams = bus->roams();
    auto comeBack = [&] {
      fp.events.life.set(c.away);
      fp.events.life.set(LifecycleState::active);
      fp.loop.drain();
    };
    for (int i = 0; i < 3; ++i) {
      comeBack();
      fp.loop.advance(10s);
    }
    EXPECT_EQ(bus->roams(), roams + c.roamsAfterThreeReturns);
    fp.loop.advance(options.timing.roamSpacing);
    comeBack();
    EXPECT_EQ(bus->roams(), roams + c.roamsAfterThreeReturns * 2);
  }
}

TEST_F(AppTest, AndroidResidentServiceFollowsKeepRunningAndTheFront) {
  fp.system.os = "android";
  fp.system.desktop = false;
  fp.system.touch = true;
  // settle() does not advance the clock, so with any longer pause the service would not have
  // started by the checks below.
  options.timing.serviceStartPause = 0ms;
  start();
  ASSERT_EQ(fp.background.services().size(), 1u);
  auto svc = fp.background.services()[0];
  EXPECT_EQ(svc->notes().front().body, "Running in background · Ready on Wi-Fi or Hotspot");

  // A transfer at 40 % shows in the note, and the device is kept awake meanwhile.
  connect({peer(1, "Mac")});
  // Held sends keep the transfer open while its progress is looked at. settle() waits for running
  // tasks, so runUntil() is used until the sends are released.
  bus->holdSends(true);
  app->sendOutgoingFilesWithPaths({{.Name = "a.bin", .Size = 100}}, {});
  app->onProgress({"Mac", "a.bin", "out", 40, 100, false});
  ASSERT_TRUE(fp.loop.runUntil([&] { return svc->notes().back().current == 40; }));
  EXPECT_EQ(svc->notes().back(),
            (tessivo::platform::ForegroundNote{"Tessivo", "Sending a.bin · 40%", 40, 100, false}));
  EXPECT_EQ(fp.background.awakeHeld, 1);
  EXPECT_EQ(fp.background.awakeReason, "TessPipe file stream");
  bus->holdSends(false);
  settle();
  EXPECT_EQ(svc->notes().back().body, "Sending to Mac");
  EXPECT_EQ(fp.background.awakeHeld, 0);

  app->prefs.update([](auto& p) { p.KeepRunning = false; });
  EXPECT_TRUE(svc->stopped());
  fp.events.life.set(tessivo::platform::LifecycleState::background);
  app->prefs.update([](auto& p) { p.KeepRunning = true; });
  settle();
  // Switching the preference on in the background starts nothing; the service comes when the app
  // is active again. The count then reaches 2 because the stopped service stays in the list and a
  // new one is added.
  EXPECT_EQ(fp.background.services().size(), 1u);  // not while the app is away
  fp.events.life.set(tessivo::platform::LifecycleState::active);
  settle();
  EXPECT_EQ(fp.background.services().size(), 2u);
}

}  // namespace
}  // namespace apptest
