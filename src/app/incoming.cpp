// What the peer link reports: the peer list and the send target, endpoints, received
// text, images and files, DNS-SD, and the user feedback for all of it; dialing an
// address the user typed.
#include <algorithm>

#include "app/app.hpp"
#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "tess/text.hpp"
#include "tesspipe/hostport.hpp"
#include "tesspipe/netaddr.hpp"

namespace tessivo {

namespace {

constexpr std::size_t kKnownEndpointsCap = 12;  // learnt from trusted peers
constexpr std::size_t kAddedEndpointsCap = 32;  // added by the user
constexpr const char* kServiceType = "_tesspipe._tcp";

// An IPv4 address in dotted or IPv4-mapped IPv6 form, as dotted text; nothing else.
std::optional<std::string> usableIPv4(const std::string& addr) {
  auto ip = tesspipe::parseIPv4(tesspipe::unmapIPv4(addr));
  if (!ip || (*ip)[0] == 127) return std::nullopt;
  return tesspipe::ipv4String(*ip);
}

bool holds(const std::vector<std::string>& list, const std::string& endpoint) {
  return std::find(list.begin(), list.end(), endpoint) != list.end();
}

// An address the user added: first among theirs, and no longer among the learnt ones.
// False when nothing changed.
bool addEndpoint(prefs& p, const std::string& endpoint) {
  auto& added = p.AddedEndpoints;
  if (!added.empty() && added.front() == endpoint && !holds(p.KnownEndpoints, endpoint)) {
    return false;
  }
  std::erase(added, endpoint);
  std::erase(p.KnownEndpoints, endpoint);
  added.insert(added.begin(), endpoint);
  if (added.size() > kAddedEndpointsCap) added.resize(kAddedEndpointsCap);
  return true;
}

// An endpoint a trusted peer listens on: a learnt one goes first among the learnt and
// pushes out only learnt ones. False when it was known already.
bool learnEndpoint(prefs& p, const std::string& endpoint) {
  if (holds(p.AddedEndpoints, endpoint) || holds(p.KnownEndpoints, endpoint)) return false;
  auto& list = p.KnownEndpoints;
  list.insert(list.begin(), endpoint);
  if (list.size() > kKnownEndpointsCap) list.resize(kKnownEndpointsCap);
  return true;
}

}  // namespace

// ---- Peers and the target ----

void tessApp::onPeersUpdated(const std::vector<tesspipe::PeerInfo>& list) {
  peers.set(list);
  // A peer that left takes its refusal with it: it may come back having trusted us.
  auto marks = refusedBy.peek();
  if (std::erase_if(marks, [&](const auto& m) {
        return std::none_of(list.begin(), list.end(),
                            [&](const tesspipe::PeerInfo& p) { return p.ID.Hex() == m.first; });
      }) > 0)
    refusedBy.set(std::move(marks));
  const std::string& sel = selectedHex.peek();
  if (!sel.empty()) {
    bool present = std::any_of(list.begin(), list.end(), [&](const tesspipe::PeerInfo& p) {
      return p.ID.Hex() == sel && trustsNow(sel);
    });
    if (!present) selectedHex.set("");
  }
  trust.refresh();
  rememberTrustedEndpoints();
  checkDialing(list);
  if (!list.empty()) flushPendingShares();
}

void tessApp::onStrangersUpdated(const std::vector<tesspipe::PeerInfo>& list) {
  strangers.set(list);
  trust.refresh();
}

// An address the user asked for has arrived: keep it for later runs.
void tessApp::checkDialing(const std::vector<tesspipe::PeerInfo>& list) {
  for (auto it = dialing_.begin(); it != dialing_.end();) {
    bool arrived = std::any_of(list.begin(), list.end(), [&](const tesspipe::PeerInfo& p) {
      return p.ListenPort == it->port &&
             std::find(it->hosts.begin(), it->hosts.end(), p.IP) != it->hosts.end();
    });
    if (!arrived) {
      ++it;
      continue;
    }
    p_.loop.cancelTimer(it->timer);
    std::string endpoint = it->endpoint;
    it = dialing_.erase(it);
    tessivo::prefs next = prefs.peek();
    if (addEndpoint(next, endpoint)) prefs.set(std::move(next));
  }
}

sendTarget tessApp::selectedTarget() const {
  auto list = trust.trustedPeers();
  if (list.empty()) return {};
  const std::string& sel = selectedHex.get();
  for (const auto& p : list) {
    if (p.ID.Hex() == sel) return {shownName(p.Alias), p.ID, {p.ID}, {shownName(p.Alias)}};
  }
  if (list.size() == 1)
    return {shownName(list[0].Alias), list[0].ID, {list[0].ID}, {shownName(list[0].Alias)}};
  sendTarget all{locales::AllPeersChip(*words_, std::to_string(list.size())), {}, {}, {}};
  for (const auto& p : list) {
    all.peers.push_back(p.ID);
    all.aliases.push_back(shownName(p.Alias));
  }
  return all;
}

bool tessApp::learnTrustedEndpoints(tessivo::prefs& next) const {
  bool changed = false;
  for (const auto& p : peers.peek()) {
    if (p.IP.empty() || p.ListenPort <= 0 || !trusts(next, p.ID.Hex())) continue;
    changed = learnEndpoint(next, tesspipe::joinHostPort(p.IP, p.ListenPort)) || changed;
  }
  return changed;
}

void tessApp::rememberTrustedEndpoints() {
  tessivo::prefs next = prefs.peek();
  if (learnTrustedEndpoints(next)) prefs.set(std::move(next));  // written only on a change
}

void tessApp::startBonjour(tesspipe::BusAPI& b) {
  if (!p_.dnssd.canDiscover()) return;
  std::string name = mirror_->alias();
  if (name.empty()) name = "Tessivo";
  // A name DNS-SD cannot carry leaves the device to the LAN discovery alone.
  (void)p_.dnssd.advertise(name, kServiceType, b.Port());
  std::weak_ptr<tessApp> weak = weak_from_this();
  p_.dnssd.browse(kServiceType, [weak](const platform::ServiceEvent& e) {
    auto a = weak.lock();
    if (!a || e.removed || e.error || e.host.empty()) return;
    std::string host = e.host;
    // DNS-SD host names may be fully qualified with a final dot; "desk.local." is resolved as
    // "desk.local".
    if (host.ends_with('.')) host.pop_back();
    // Port 0 in the event stands for no port given and is replaced by the default.
    int port = e.port == 0 ? tesspipe::DefaultPort : e.port;
    auto bus = a->currentBus();
    if (!bus) return;
    platform::ServiceDiscovery& dnssd = a->p_.dnssd;
    // Without a thread this answer is dropped; the service's next answer tries again.
    (void)a->tasks_.spawn([bus, &dnssd, host, port] {
      auto addrs = dnssd.resolve(host);
      // When resolving fails, the name itself is handed to the bus. When it succeeds, each usable
      // IPv4 answer is dialed, and answers that usableIPv4 rejects are skipped.
      if (!addrs) {
        bus->ConnectEndpoint(host, port);
        return;
      }
      for (const auto& addr : *addrs) {
        if (auto v4 = usableIPv4(addr)) bus->ConnectEndpoint(*v4, port);
      }
    });
  });
}

// ---- Incoming content ----

void tessApp::onRemoteClipText(const tesspipe::PeerInfo& peer, const std::string& text) {
  if (!trustsNow(peer.ID.Hex())) return;  // written nowhere, not in the feed
  clipboard.writeLocalClipboardText(text);
  shelf.prependFeed({.ID = randomHex(6),
                     .Kind = "text",
                     .Direction = "in",
                     .PeerAlias = peer.Alias,
                     .Title = singleLinePreview(text, 48),
                     .Text = text,
                     .At = nowUnix()});
  haptic(platform::HapticKind::success);
  std::string title = locales::ReceivedText(*words_, shownName(peer.Alias));
  notifyIfBackground(
      {.id = "clip-" + randomHex(4), .title = title, .body = singleLinePreview(text, 90)});
  p_.feedback.toast(platform::ToastTone::success, title, singleLinePreview(text, 44));
}

void tessApp::onRemoteClipImage(const tesspipe::PeerInfo& peer,
                                const std::vector<std::uint8_t>& png) {
  if (!trustsNow(peer.ID.Hex())) return;
  clipboard.writeLocalClipboardImage(png);
  std::string path = shelf.storeClipboardImage(png);
  auto size = static_cast<std::int64_t>(png.size());
  std::string title = locales::ClipboardImageTitle(*words_, formatSize(size));
  shelf.prependFeed({.ID = randomHex(6),
                     .Kind = "image",
                     .Direction = "in",
                     .PeerAlias = peer.Alias,
                     .Title = title,
                     .Path = path,
                     .Size = size,
                     .At = nowUnix()});
  haptic(platform::HapticKind::success);
  std::string head = locales::ReceivedImage(*words_, shownName(peer.Alias));
  notifyIfBackground({.id = "img-" + randomHex(4), .title = head, .body = title});
  p_.feedback.toast(platform::ToastTone::success, head, "");
}

void tessApp::onRemoteFile(const tesspipe::PeerInfo& peer, const tesspipe::ReceivedFile& file) {
  transferring.set(nullptr);
  queueArrival(peer, file);
}

void tessApp::queueArrival(const tesspipe::PeerInfo& peer, const tesspipe::ReceivedFile& file) {
  if (file.Clipboard && !file.Path.empty() && p_.system.desktopAvailable() &&
      trustsNow(peer.ID.Hex())) {
    clipboard.writeLocalClipboardFiles({file.Path}, nullptr);
  }
  arrivals_.push_back({peer, file});
  // The run ends once files stop for receivedRun, or receivedRunMax after it began: each
  // end is a write of the feed (flushed to disk), which a loaded disk makes slow.
  const auto now = p_.loop.now();
  if (arrivalsTimer_ == 0) runStart_ = now;
  const auto left = runStart_ + opt_.timing.receivedRunMax - now;
  if (arrivalsTimer_ != 0) {
    if (left <= opt_.timing.receivedRun) return;  // it ends when it must
    p_.loop.cancelTimer(arrivalsTimer_);
  }
  std::weak_ptr<tessApp> weak = weak_from_this();
  arrivalsTimer_ =
      p_.loop.startTimer(std::min<std::chrono::nanoseconds>(opt_.timing.receivedRun, left), [weak] {
        if (auto a = weak.lock()) a->flushReceived();
      });
}

void tessApp::takeTransferEvents(std::vector<transferMailbox::event> events) {
  using kind = transferMailbox::event::kind;
  progressRef bar = transferring.peek();
  for (const auto& e : events) {
    switch (e.what) {
      case kind::progress:
        bar = nextBar(bar, e.progress);
        break;
      case kind::file:
        bar = nullptr;
        queueArrival(e.peer, e.file);
        break;
      case kind::ended:
        if (endsBar(bar, e.peer, e.file.Name)) bar = nullptr;
        break;
    }
  }
  transferring.set(bar);  // once for all of them
}

// A folder arrives as hundreds of files within a second: they enter the feed together,
// with one toast and one notification per peer.
void tessApp::flushReceived() {
  arrivalsTimer_ = 0;
  auto run = std::exchange(arrivals_, {});
  if (run.empty()) return;
  std::vector<feedItem> items;
  std::vector<std::pair<tesspipe::PeerInfo, std::vector<std::string>>> byPeer;
  const std::size_t firstShown = run.size() > kFeedCap ? run.size() - kFeedCap : 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto& [peer, file] = run[i];
    std::string name(tess::lastPathElement(file.Path));
    if (i >= firstShown)
      items.push_back({.ID = randomHex(6),
                       .Kind = isImagePath(file.Path) ? "image" : "file",
                       .Direction = "in",
                       .PeerAlias = peer.Alias,
                       .Title = name,
                       .Path = file.Path,
                       .Size = file.Size,
                       .At = nowUnix()});
    auto it = std::find_if(byPeer.begin(), byPeer.end(),
                           [&](const auto& e) { return e.first.ID == peer.ID; });
    if (it == byPeer.end()) it = byPeer.insert(byPeer.end(), {peer, {}});
    it->second.push_back(std::move(name));
  }
  shelf.prependFeedItems(std::move(items));
  haptic(platform::HapticKind::success);
  for (const auto& [peer, names] : byPeer) {
    std::string head =
        names.size() == 1
            ? locales::ReceivedFile(*words_, shownName(peer.Alias))
            : locales::ReceivedFiles(*words_, std::to_string(names.size()), shownName(peer.Alias));
    notifyIfBackground({.id = "file-" + randomHex(4), .title = head, .body = names.back()});
    p_.feedback.toast(platform::ToastTone::success, head, names.back());
  }
}

void tessApp::onRemoteStreamEnded(const tesspipe::PeerInfo& peer, const std::string& name) {
  if (endsBar(transferring.peek(), peer, name)) transferring.set(nullptr);
}

bool tessApp::endsBar(const progressRef& cur, const tesspipe::PeerInfo& peer,
                      const std::string& name) {
  // The bar shows one file; another stream's end leaves it to its own.
  if (!cur || cur->Outgoing || cur->Name != tess::lastPathElement(name)) return false;
  haptic(platform::HapticKind::failure);
  p_.feedback.toast(platform::ToastTone::warning,
                    locales::ReceiveStopped(*words_, std::string(tess::lastPathElement(name)),
                                            shownName(peer.Alias)),
                    "");
  return true;
}

// ---- Feedback ----

void tessApp::notifyIfBackground(const platform::Notification& n,
                                 std::function<void(const std::string&)> onAction) {
  // Every state but active counts as background here, including inactive. In front, the caller's
  // toast is the feedback.
  if (p_.events.lifecycle().peek() == platform::LifecycleState::active) return;
  ensureNotificationPermission();
  p_.feedback.notify(n, std::move(onAction));
}

void tessApp::ensureNotificationPermission() {
  if (notifRequested.exchange(true)) return;  // asked at most once per run
  std::weak_ptr<tessApp> weak = weak_from_this();
  p_.feedback.requestPermission(platform::kPermNotifications, [weak](platform::PermissionState s) {
    if (auto a = weak.lock()) a->notifDenied.set(s == platform::PermissionState::denied);
  });
}

void tessApp::haptic(platform::HapticKind kind) {
  if (p_.system.touchAvailable()) p_.feedback.haptic(kind);
}

// ---- Adding a device by address ----

void tessApp::connectToAddress(const std::string& text) {
  auto addr = parseAddress(text);
  if (!addr) {
    p_.feedback.toast(platform::ToastTone::error, locales::ErrBadAddress(*words_), "");
    return;
  }
  auto [host, port] = *addr;
  std::string endpoint = tesspipe::joinHostPort(host, port);
  auto b = currentBus();
  if (!b) {
    p_.feedback.toast(platform::ToastTone::error, locales::ErrConnectFailed(*words_, endpoint), "");
    return;
  }
  platform::ServiceDiscovery& dnssd = p_.dnssd;
  if (!tasks_.spawn([this, b, &dnssd, host, port, endpoint] {
        // A literal is dialed as it is; a name through the resolver (its IPv4 answers).
        std::vector<std::string> hosts;
        if (host.find(':') != std::string::npos || tesspipe::parseIPv4(host)) {
          hosts.push_back(host);
        } else if (auto addrs = dnssd.resolve(host)) {
          for (const auto& a : *addrs) {
            if (auto v4 = tesspipe::parseIPv4(a)) hosts.push_back(tesspipe::ipv4String(*v4));
          }
        }
        for (const auto& h : hosts) b->ConnectEndpoint(h, port);
        postToUi([endpoint, hosts, port](tessApp& a) { a.waitForAddress(endpoint, hosts, port); });
      })) {
    p_.feedback.toast(platform::ToastTone::error, locales::ErrConnectFailed(*words_, endpoint), "");
  }
}

void tessApp::waitForAddress(std::string endpoint, std::vector<std::string> hosts, int port) {
  if (hosts.empty()) {  // the name did not resolve
    p_.feedback.toast(platform::ToastTone::error, locales::ErrConnectFailed(*words_, endpoint), "");
    return;
  }
  std::weak_ptr<tessApp> weak = weak_from_this();
  // Arrival is seen by checkDialing, which cancels this timer. If it fires, no matching peer came
  // within the limit, so the wait is removed and the user told. The endpoint is not saved in that
  // case.
  auto timer = p_.loop.startTimer(opt_.timing.connectLimit, [weak, endpoint] {
    auto a = weak.lock();
    if (!a) return;
    std::erase_if(a->dialing_, [&](const dialWait& d) { return d.endpoint == endpoint; });
    a->p_.feedback.toast(platform::ToastTone::error,
                         locales::ErrConnectFailed(*a->words_, endpoint), "");
  });
  // The entry has to be in dialing_ before checkDialing runs, as that looks only at the waits
  // stored there.
  dialing_.push_back({endpoint, std::move(hosts), port, timer});
  checkDialing(peers.peek());  // it may be connected already
}

}  // namespace tessivo
