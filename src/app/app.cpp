// Start-up, the bus and its callbacks, the preference and feed effects, system events
// and the exit handler.
#include "app/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "locales/catalog_gen.hpp"
#include "store/sysinfo.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/filestore.hpp"
#include "tesspipe/identity.hpp"
#include "tesspipe/netaddr.hpp"

namespace tessivo {

namespace fs = std::filesystem;

namespace {

deviceFacts deviceOf(const platform::System& s) {
  return {.deviceName = s.deviceName(), .osName = s.osName(), .hostName = s.hostName()};
}

// Without networking: asked for (tests, a lab), or on the web.
bool offlineOn(const platform::System& s) {
  auto env = s.env("TESSIVO_OFFLINE");
  return (env && *env == "1") || osFromName(s.osName()) == osKind::web;
}

std::vector<std::string> lanOf(const tessAppOptions& o) {
  return o.lanAddresses ? o.lanAddresses() : tesspipe::LANAddresses();
}

// A fresh directory "tesspipe-id-…" in base; "" when none could be made.
std::string makeTempIdentityDir(const std::string& base) {
  std::random_device rd;
  // Each attempt draws a new random name, so a name already taken just costs one of the 100 tries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "tesspipe-id-" + std::to_string(rd());
    std::error_code ec;
    fs::path dir = fromUtf8(base) / name;
    // True only when this call made the directory; an existing one gives false without an error,
    // and the loop goes on.
    if (fs::create_directory(dir, ec)) {
      // The directory will hold the device identity, so access is narrowed to the owner.
      fs::permissions(dir, fs::perms::owner_all, ec);
      return toUtf8(dir);
    }
    if (ec && ec != std::errc::file_exists) return "";
  }
  return "";
}

}  // namespace

// ---- Construction ----

std::pair<std::string, std::string> detectPlatform(const platform::System& system) {
  return {std::string(tess::trimSpace(system.deviceModel())),
          std::string(osDisplayName(osFromName(system.osName())))};
}

// Reads both saved records before the members that hold them are built. A record that fails to
// read leaves its error beside a usable fallback, and init uses that error to keep the fallback
// from being saved over the record.
tessApp::startRecords tessApp::readRecords(KeyValueStorage& storage, const deviceFacts& device) {
  startRecords r;
  if (auto p = readPrefs(storage, device)) {
    r.prefs = std::move(*p);
  } else {
    r.prefs = loadPrefs(storage, device);  // the defaults: the record did not read
    r.prefsError = std::move(p.error());
  }
  if (auto f = readFeed(storage))
    r.feed = std::move(*f);
  else
    r.feedError = std::move(f.error());
  return r;
}

tessApp::tessApp(token, platform::Platform platform, tessAppOptions options)
    : start_(readRecords(platform.storage, deviceOf(platform.system))),
      prefs(std::move(start_.prefs)),
      peers(),
      strangers(),
      selectedHex("", reactive::byValue),
      lanIPs(lanOf(options), reactive::byValue),
      draftText("", reactive::byValue),
      transferring(nullptr, reactive::byValue),
      feed(std::move(start_.feed)),
      loginEnabled(false, reactive::byValue),
      localNetDenied(false, reactive::byValue),
      notifDenied(false, reactive::byValue),
      settingsOpen(false, reactive::byValue),
      trustPrompts({}, reactive::byValue),
      trustWaiting(0, reactive::byValue),
      ownSafetyCode("", reactive::byValue),
      refusedBy({}, reactive::byValue),
      hotKey(hotKeyState{}, reactive::byValue),
      p_(platform),
      opt_(std::move(options)),
      words_(opt_.words ? opt_.words : std::make_shared<locales::FixedScope>("en")),
      offline_(offlineOn(platform.system)),
      os_(osFromName(platform.system.osName())),
      mirror_(std::make_shared<prefsMirror>()),
      trust(p_, opt_.timing, *words_,
            {.prefs = prefs,
             .peers = peers,
             .strangers = strangers,
             .selectedHex = selectedHex,
             .prompts = trustPrompts,
             .waiting = trustWaiting},
            {.notify =
                 [this](const platform::Notification& n,
                        std::function<void(const std::string&)> onAction) {
                   notifyIfBackground(n, std::move(onAction));
                 },
             .haptic = [this](platform::HapticKind k) { haptic(k); },
             .nowUnix = [this] { return nowUnix(); },
             .learnEndpoints = [this](tessivo::prefs& p) { return learnTrustedEndpoints(p); },
             .trusted = [this] { flushPendingShares(); }}),
      shelf(p_, *words_, {.prefs = prefs, .feed = feed},
            {.writeText = [this](const std::string& t) { clipboard.writeLocalClipboardText(t); },
             .writeImage =
                 [this](const std::vector<std::uint8_t>& png, feedShelf::writeDone done) {
                   clipboard.writeLocalClipboardImage(png, std::move(done));
                 },
             .writeFiles =
                 [this](const std::vector<std::string>& paths, feedShelf::writeDone done) {
                   clipboard.writeLocalClipboardFiles(paths, std::move(done));
                 },
             .haptic = [this](platform::HapticKind k) { haptic(k); },
             .receiveDir = [this] { return receiveDir(); },
             .clockName = [this](const std::string& prefix,
                                 const std::string& ext) { return clockName(prefix, ext); }}),
      clipboard(
          p_, *words_, opt_.timing.poll, opt_.timing.autoFileLimit,
          [&loop = p_.loop] { return loop.now(); }, opt_.timing.guard,
          {.canSync =
               [this] {
                 return prefs.peek().AutoClipboard && !trustedNow().empty() &&
                        currentBus() != nullptr;
               },
           .anyTrusted = [this] { return !trustedNow().empty(); },
           .sendCopiedFiles =
               [this](const std::vector<std::string>& paths) { sendLocalPaths(paths, true, true); },
           .pushText = [this](const std::string& text, bool manual,
                              bool automatic) { pushTextNow(text, manual, automatic); },
           .pushImage = [this](const std::vector<std::uint8_t>& png, bool manual,
                               bool automatic) { pushClipboardImageNow(png, manual, automatic); },
           .pushURIs =
               [this](const std::vector<std::string>& uris) { dropURIsAndSend(uris, true); },
           .haptic = [this](platform::HapticKind k) { haptic(k); },
           .spawn = [this](std::function<void()> fn) { return tasks_.spawn(std::move(fn)); }}),
      background(
          p_, opt_.timing, *words_, mirror_,
          {.offline = offline_, .android = os_ == osKind::android, .ios = os_ == osKind::ios},
          {.prefs = prefs,
           .peers = peers,
           .transferring = transferring,
           .localNetDenied = localNetDenied,
           .notifDenied = notifDenied},
          {.roam = [this] { roamSpaced(); },
           .suspendSessions =
               [this] {
                 if (auto b = currentBus()) b->SuspendSessions();
               },
           .askNotifications = [this] { ensureNotificationPermission(); },
           .trustedNow = [this] { return trustedNow(); },
           .spawn = [this](std::function<void()> fn) { return tasks_.spawn(std::move(fn)); }}) {}

// Construction has two steps because weak_from_this yields nothing until a shared_ptr owns the
// object, and init hands weak pointers to its callbacks.
std::shared_ptr<tessApp> tessApp::newTessApp(platform::Platform platform, tessAppOptions options) {
  auto app = std::make_shared<tessApp>(token{}, platform, std::move(options));
  app->init();
  return app;
}

void tessApp::init() {
  std::tie(model_, plat_) = detectPlatform(p_.system);
  mirror_->update(prefs.peek());

  std::weak_ptr<tessApp> weak = weak_from_this();
  if (p_.system.desktopAvailable()) {
    p_.background.loginItemEnabled([weak](bool on) {
      if (auto a = weak.lock()) a->loginEnabled.set(on);
    });
  }

  identityDir_ = toUtf8(fromUtf8(p_.system.dataDir()) / "identity");
  if (p_.system.dataDir().empty()) {
    if (auto dir = makeTempIdentityDir(p_.system.tempDir()); !dir.empty()) {
      identityDir_ = dir;
      tempDir_ = dir;
    }
  }

  if (start_.prefsError) {
    log("preferences: " + start_.prefsError->message() +
        "; running on the defaults, which are not saved over them");
    p_.feedback.toast(platform::ToastTone::error, locales::ErrSettingsUnreadable(*words_),
                      start_.prefsError->message());
  }
  if (start_.feedError) {
    log("recent items: " + start_.feedError->message() +
        "; this run's items are not saved over them");
  }

  // The preference effect also runs now, so the loaded and repaired record is written
  // back at every start (unless it could not be read).
  effects_.effect([this] {
    const auto& p = prefs.get();
    mirror_->update(p);
    if (!start_.prefsError) saved(saveJSON(p_.storage, kPrefsKey, p), prefsUnsaved_, true);
    // A question about a peer that is trusted now (every peer, once new devices are
    // trusted automatically) has its answer.
    trust.refresh();
  });
  effects_.effect([this] {
    const auto& f = feed.get();
    if (!start_.feedError) saved(saveJSON(p_.storage, kFeedKey, f), feedUnsaved_, false);
  });

  p_.events.onNetworkChange([weak] {
    auto a = weak.lock();
    if (!a) return;
    a->lanIPs.set(lanOf(a->opt_));
    a->roamSpaced();
  });

  if (p_.system.desktopAvailable()) {
    auto seen = std::make_shared<std::int64_t>(0);
    effects_.effect([this, seen] {
      std::int64_t wakes = p_.events.wakeCount().get();
      if (wakes <= *seen) return;
      *seen = wakes;
      lanIPs.set(lanOf(opt_));
      roamSpaced();
    });
  }

  if (p_.system.touchAvailable()) {
    p_.events.onShare([weak](std::vector<platform::SharedItem> items) {
      if (auto a = weak.lock()) a->handleSharedItems(items);
    });
  }

  p_.feedback.requestPermission(platform::kPermLocalNetwork, [weak](platform::PermissionState s) {
    auto a = weak.lock();
    if (!a) return;
    a->localNetDenied.set(s == platform::PermissionState::denied);
    a->roamSpaced();
  });
  p_.feedback.permissionStatus(platform::kPermNotifications, [weak](platform::PermissionState s) {
    if (auto a = weak.lock()) a->notifDenied.set(s == platform::PermissionState::denied);
  });

  background.start(effects_);
  registerExitHandler();

  if (!offline_) {
    startBus();
    clipboard.startClipboardWatcher(os_ == osKind::ios);
  }
}

// The platform waits for done before it exits, so each path calls it once: directly when the app
// or the bus is gone, otherwise after Stop.
void tessApp::registerExitHandler() {
  std::weak_ptr<tessApp> weak = weak_from_this();
  p_.events.onExit([weak](std::function<void()> done) {
    auto a = weak.lock();
    if (!a) {
      done();
      return;
    }
    if (auto b = a->currentBus()) {
      // The UI thread never waits for the network to shut down.
      // Without a thread the node stops here: the exit must not wait for nothing.
      if (!a->tasks_.spawn([b, done] {
            b->Stop();
            done();
          })) {
        b->Stop();
        done();
      }
    } else {
      done();
    }
    // Set only for the temporary identity directory from init; an identity in the data directory
    // is kept.
    if (!a->tempDir_.empty()) {
      std::error_code ec;
      fs::remove_all(fromUtf8(a->tempDir_), ec);
    }
  });
}

tessApp::~tessApp() {
  effects_.dispose();
  std::vector<std::shared_ptr<sendContext>> live;
  closing_ = true;
  {
    std::lock_guard l(transferMu);
    live.assign(liveSends_.begin(), liveSends_.end());
  }
  for (auto& c : live) c->cancel();
  // The bus goes first: Stop returns once no callback runs, and it ends the sends
  // that are still waiting for a peer.
  if (auto b = currentBus()) b->Stop();
  tasks_.wait();  // every task may hold this app
  std::lock_guard l(busMu);
  bus.reset();
  identity_.reset();
}

// A record that could not be written is said once, until a write of it succeeds again:
// a full disk fails every change, and one line (and one toast) is enough to tell it.
void tessApp::saved(const tess::Status& st, bool& failing, bool isPrefs) {
  if (st) {
    failing = false;
    return;
  }
  if (std::exchange(failing, true)) return;
  log(std::string(isPrefs ? "preferences" : "recent items") +
      " could not be saved: " + st.error().message());
  if (isPrefs) {
    p_.feedback.toast(platform::ToastTone::error, locales::ErrSettingsUnsaved(*words_),
                      st.error().message());
  }
}

bool tessApp::waitForTasks(std::chrono::milliseconds limit) { return tasks_.waitFor(limit); }

void tessApp::log(const std::string& line) const {
  if (opt_.log) {
    opt_.log(line);
  } else {
    std::fprintf(stderr, "tessivo: %s\n", line.c_str());
  }
}

// Lets another thread run fn on the UI loop; if the app is gone by then, fn is dropped.
void tessApp::postToUi(std::function<void(tessApp&)> fn) {
  p_.loop.post([weak = weak_from_this(), fn = std::move(fn)] {
    if (auto a = weak.lock()) fn(*a);
  });
}

// ---- The bus ----

std::shared_ptr<tesspipe::BusAPI> tessApp::currentBus() const {
  // The copy keeps the bus alive for the caller after the lock is released, even if the destructor
  // resets the member meanwhile.
  std::lock_guard l(busMu);
  return bus;
}

void tessApp::roamSpaced() {
  const auto now = p_.loop.now();
  if (lastRoam_ && now - *lastRoam_ < opt_.timing.roamSpacing) return;
  auto b = currentBus();
  if (!b) return;
  lastRoam_ = now;
  b->RoamNow();
}

void tessApp::startBus() {
  // The user's addresses first, then what trusted peers were last seen on.
  std::vector<std::string> endpoints = prefs.peek().AddedEndpoints;
  for (const auto& e : prefs.peek().KnownEndpoints) endpoints.push_back(e);
  if (!tasks_.spawn([this, endpoints = std::move(endpoints)]() mutable {
        bringUpBus(std::move(endpoints));
      })) {
    log("no thread to start the peer link; not connecting to other devices");
  }
}

// On a task: loads the identity, starts the bus and hands both to the app, or says why
// there is no bus.
void tessApp::bringUpBus(std::vector<std::string> endpoints) {
  auto loaded = tesspipe::LoadIdentity(fromUtf8(identityDir_),
                                       {.Warn = [this](const std::string& w) { log(w); }});
  if (!loaded) {
    // Never a new identity in place of one that did not read: every peer that trusts
    // this device would lose it. The app runs on without the peer link.
    log(loaded.error().message() + "; not connecting to other devices");
    postToUi([err = loaded.error().message()](tessApp& a) {
      a.p_.feedback.toast(platform::ToastTone::error, locales::ErrIdentityUnreadable(*a.words_),
                          err);
    });
    return;
  }
  auto ident = std::make_unique<tesspipe::Identity>(std::move(*loaded));
  tesspipe::BusConfig cfg = busConfig(*ident, std::move(endpoints));
  if (opt_.tuneBus) opt_.tuneBus(cfg);
  auto started = opt_.startBus ? opt_.startBus(std::move(cfg)) : [&]() {
    auto r = tesspipe::StartBus(std::move(cfg));
    if (!r) return tess::Result<std::shared_ptr<tesspipe::BusAPI>>(std::unexpected(r.error()));
    return tess::Result<std::shared_ptr<tesspipe::BusAPI>>(std::move(*r));
  }();
  if (!started || !*started) {
    // Said like an identity that did not read: the user sees no device appear and
    // should know why (a port in use, no network stack, no thread).
    const std::string err =
        started ? std::string("tesspipe: the bus did not start") : started.error().message();
    log(err + "; not connecting to other devices");
    postToUi([err](tessApp& a) {
      a.p_.feedback.toast(platform::ToastTone::error, locales::ErrLinkNotStarted(*a.words_), err);
    });
    return;
  }
  std::string code = safetyCode(ident->ID.Hex());
  bool stored = false;
  {
    std::lock_guard l(busMu);
    if (!closing_) {
      bus = *started;
      identity_ = std::move(ident);
      stored = true;
    }
  }
  if (!stored) {
    (*started)->Stop();  // the app ended while the bus was starting
    return;
  }
  postToUi([code](tessApp& a) {
    a.ownSafetyCode.set(code);
    a.lanIPs.set(lanOf(a.opt_));
    if (auto b = a.currentBus()) a.startBonjour(*b);
    a.flushPendingShares();
  });
}

// What the bus reads of the app (through the mirror, from its own threads) and where its
// reports go: each is posted to the UI thread, peer lists and transfer reports through
// their mailboxes.
tesspipe::BusConfig tessApp::busConfig(const tesspipe::Identity& ident,
                                       std::vector<std::string> endpoints) {
  auto mirror = mirror_;
  platform::Loop& loop = p_.loop;
  auto post = [&loop, weak = weak_from_this()](std::function<void(tessApp&)> fn) {
    loop.post([weak, fn = std::move(fn)] {
      if (auto a = weak.lock()) fn(*a);
    });
  };
  auto report = [post, box = transferBox_](transferMailbox::event e) {
    {
      std::lock_guard l(box->mu);
      box->events.push_back(std::move(e));
      if (box->events.size() > 1) return;  // the post on its way takes this one too
    }
    post([box](tessApp& a) {
      std::vector<transferMailbox::event> events;
      {
        std::lock_guard l(box->mu);
        events.swap(box->events);
      }
      a.takeTransferEvents(std::move(events));
    });
  };
  return tesspipe::BusConfig{
      .Identity = &ident,
      .Alias = [mirror] { return mirror->alias(); },
      .Model = model_,
      .Platform = plat_,
      .Addr = "",
      .ReceiveDir = [this] { return receiveDir(); },
      .AutoAccept = [mirror] { return mirror->autoAccept(); },
      .Trusted = [mirror](const tesspipe::NodeID& id) { return mirror->trusted(id.Hex()); },
      .DisableRadar = false,
      .KnownEndpoints = endpoints,
      .OnPeersChanged =
          [post, box = peerBox_, this](const std::vector<tesspipe::PeerInfo>& list) {
            auto ips = lanOf(opt_);  // on the bus thread, not the UI thread
            // Only the newest list matters: one post at a time carries whichever
            // is newest when it runs, so a flood of changes never queues up.
            {
              std::lock_guard l(box->mu);
              const bool queued = box->latest.has_value();
              box->latest = peerMailbox::update{list, std::move(ips)};
              if (queued) return;
            }
            post([box](tessApp& a) {
              std::optional<peerMailbox::update> u;
              {
                std::lock_guard l(box->mu);
                u.swap(box->latest);
              }
              if (!u) return;
              a.lanIPs.set(u->ips);
              a.onPeersUpdated(u->peers);
            });
          },
      // The bus checks this list every few seconds, so each report is posted.
      .OnStrangersChanged =
          [post](const std::vector<tesspipe::PeerInfo>& list) {
            post([list](tessApp& a) { a.onStrangersUpdated(list); });
          },
      // Endpoints are learnt from the peer list, where trust is known.
      .OnEndpointSeen = nullptr,
      .OnClipText =
          [post](const tesspipe::PeerInfo& peer, const std::string& text) {
            post([peer, text](tessApp& a) { a.onRemoteClipText(peer, text); });
          },
      .OnClipImage =
          [post](const tesspipe::PeerInfo& peer, const std::vector<std::uint8_t>& png) {
            post([peer, png](tessApp& a) { a.onRemoteClipImage(peer, png); });
          },
      .OnProgress =
          [report](const tesspipe::TransferProgress& pr) {
            report({.what = transferMailbox::event::kind::progress, .progress = pr});
          },
      .OnFileReceived =
          [report](const tesspipe::PeerInfo& peer, const tesspipe::ReceivedFile& f) {
            report({.what = transferMailbox::event::kind::file, .peer = peer, .file = f});
          },
      .OnStreamEnded =
          [report](const tesspipe::PeerInfo& peer, const std::string& name, const std::string&) {
            report({.what = transferMailbox::event::kind::ended,
                    .peer = peer,
                    .file = {.Name = name}});
          },
  };
}

// ---- Preferences and feed ----

std::string tessApp::receiveDir() const {
  // Called from bus threads too, so the chosen folder comes from the mirror and not from prefs.
  // The system folders are passed along for the shared function of the same name to choose from.
  folderFacts f{.downloads = p_.system.downloadsDir(),
                .home = p_.system.homeDir(),
                .dataDir = p_.system.dataDir(),
                .tempDir = p_.system.tempDir()};
  return tessivo::receiveDir(mirror_->chosenReceiveDir(), f);
}

void tessApp::setDeviceAlias(const std::string& name) {
  prefs.update([&](tessivo::prefs& p) { chooseAlias(p, name, deviceOf(p_.system)); });
}

std::string tessApp::defaultAlias() const { return defaultDeviceAlias(deviceOf(p_.system)); }

void tessApp::setHotKey(const std::string& combo) {
  prefs.update([&](tessivo::prefs& p) { p.HotKey = combo == kDefaultHotKey ? "" : combo; });
}

std::string tessApp::chosenHotKey() const {
  const std::string& chosen = prefs.get().HotKey;
  return chosen.empty() ? std::string(kDefaultHotKey) : chosen;
}

void tessApp::setLaunchAtLogin(bool on) {
  auto st = p_.background.setLoginItem(on);
  if (st) {
    loginEnabled.set(on);
    return;
  }
  log("launch at login: " + st.error().message());
  p_.feedback.toast(platform::ToastTone::error, locales::ErrLoginItem(*words_),
                    st.error().message());
}

// ---- Small helpers ----

// 2n lowercase hex digits from n random bytes (feed and notification identifiers).
std::string tessApp::randomHex(std::size_t n) const {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // Only the low byte of each draw is used, high half first: 0x3f becomes "3f", and n = 8 gives
    // 16 digits.
    auto b = static_cast<unsigned>(rd()) & 0xffu;
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

std::int64_t tessApp::nowUnix() const {
  // Fractions are cut off, not rounded: 1.9 seconds after the epoch gives 1.
  return std::chrono::duration_cast<std::chrono::seconds>(p_.loop.wallNow().time_since_epoch())
      .count();
}

// prefix + the local time as six digits (hour, minute, second) + ext.
std::string tessApp::clockName(const std::string& prefix, const std::string& ext) const {
  std::time_t t = std::chrono::system_clock::to_time_t(p_.loop.wallNow());
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order from localtime_r.
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  // Six digits and the terminator take 7 of the 8 bytes. At 09:05:07, "shot-" and ".png" give
  // "shot-090507.png".
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return prefix + buf + ext;
}

std::shared_ptr<sendContext> tessApp::beginSend(std::chrono::nanoseconds limit, bool stall) {
  auto ctx = std::make_shared<sendContext>();
  if (stall) {
    watchStall(ctx, limit, 0, p_.loop.now());
  } else {
    std::weak_ptr<sendContext> weak = ctx;
    ctx->timer = p_.loop.startTimer(limit, [weak] {
      if (auto c = weak.lock()) c->expire();
    });
  }
  std::lock_guard l(transferMu);
  liveSends_.insert(ctx);
  return ctx;
}

// Looks at the send a few times per limit; it expires once nothing moved for the limit.
void tessApp::watchStall(const std::shared_ptr<sendContext>& ctx, std::chrono::nanoseconds limit,
                         std::uint64_t seen, platform::SteadyTime quietSince) {
  std::weak_ptr<sendContext> weak = ctx;
  std::weak_ptr<tessApp> app = weak_from_this();
  ctx->timer = p_.loop.startTimer(limit / 6, [weak, app, limit, seen, quietSince] {
    auto c = weak.lock();
    auto a = app.lock();
    if (!c || !a) return;
    const std::uint64_t now = c->moved.load();
    const auto at = a->p_.loop.now();
    if (now == seen && at - quietSince >= limit) {
      c->expire();
      return;
    }
    a->watchStall(c, limit, now, now == seen ? quietSince : at);
  });
}

void tessApp::finishSend(const std::shared_ptr<sendContext>& ctx) {
  // Cancelled first, so that the limit does not fire for a send that is already done.
  p_.loop.cancelTimer(ctx->timer);
  std::lock_guard l(transferMu);
  liveSends_.erase(ctx);
}

}  // namespace tessivo
