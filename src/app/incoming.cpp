// What the peer link reports: the peer list and the send target, endpoints, received
// text, images and files, DNS-SD, and the user feedback for all of it; trusted devices
// and dialing an address the user typed.
#include <algorithm>

#include "app/app.hpp"
#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "tesspipe/netaddr.hpp"

namespace tessivo {

namespace {

constexpr std::size_t kKnownEndpointsCap = 12;
constexpr const char* kServiceType = "_tesspipe._tcp";

// Both separators count, so "in/a.png" and "in\a.png" give "a.png". A path without one comes back
// whole, and one that ends in a separator gives an empty name.
std::string lastElement(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// An IPv4 address in dotted or IPv4-mapped IPv6 form, as dotted text; nothing else.
std::optional<std::string> usableIPv4(const std::string& addr) {
  std::string_view v = addr;
  for (std::string_view prefix : {"::ffff:", "::FFFF:"}) {
    if (v.starts_with(prefix)) v.remove_prefix(prefix.size());
  }
  auto ip = tesspipe::parseIPv4(v);
  // A loopback answer (127.x.x.x) would make this device dial itself, so it counts as no address.
  if (!ip || (*ip)[0] == 127) return std::nullopt;
  return tesspipe::ipv4String(*ip);
}

// A host with a colon is an IPv6 literal and gets brackets so that the port stays separable:
// "fe80::1" with 4000 gives "[fe80::1]:4000". parseAddress reads that form back.
std::string endpointText(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

// A new endpoint goes to the front and pushes the oldest one off the end once the list exceeds the
// cap: a 13th entry drops the last. An endpoint already listed keeps its place, so the order is
// that of first insertion, not of latest use.
void putEndpointFirst(prefs& p, const std::string& endpoint) {
  auto& list = p.KnownEndpoints;
  if (std::find(list.begin(), list.end(), endpoint) != list.end()) return;
  list.insert(list.begin(), endpoint);
  if (list.size() > kKnownEndpointsCap) list.resize(kKnownEndpointsCap);
}

}  // namespace

// ---- Peers and the target ----

void tessApp::onPeersUpdated(const std::vector<tesspipe::PeerInfo>& list) {
  peers.set(list);
  const std::string& sel = selectedHex.peek();
  // An empty selectedHex means that no device is chosen. The choice is dropped when its device
  // leaves the list or is no longer trusted, after which selectedTarget falls back to the single
  // trusted peer or to all of them.
  if (!sel.empty()) {
    bool present = std::any_of(list.begin(), list.end(), [&](const tesspipe::PeerInfo& p) {
      return p.ID.Hex() == sel && trustsNow(sel);
    });
    if (!present) selectedHex.set("");
  }
  for (const auto& p : list) {
    std::string hex = p.ID.Hex();
    // askTrust adds the id to askedThisRun_, so a device that drops out and returns, or is
    // reported again in the next list, does not raise a second question. forgetDevice adds to the
    // same set.
    if (!trustsNow(hex) && !askedThisRun_.contains(hex)) askTrust(p);
  }
  checkDialing(list);
  if (!list.empty()) flushPendingShares();
}

// An address the user asked for has arrived: keep it for later runs.
void tessApp::checkDialing(const std::vector<tesspipe::PeerInfo>& list) {
  for (auto it = dialing_.begin(); it != dialing_.end();) {
    // A wait is met by a peer that listens on the dialed port at one of the addresses tried for
    // it. A name that resolved to two addresses is therefore satisfied by either.
    bool arrived = std::any_of(list.begin(), list.end(), [&](const tesspipe::PeerInfo& p) {
      return p.ListenPort == it->port &&
             std::find(it->hosts.begin(), it->hosts.end(), p.IP) != it->hosts.end();
    });
    if (!arrived) {
      ++it;
      continue;
    }
    // The timer goes first, since it would otherwise report a failed connection for an address
    // that has been reached. The endpoint is copied because erase destroys the entry that holds
    // it, and the loop continues from the iterator erase returns.
    p_.loop.cancelTimer(it->timer);
    std::string endpoint = it->endpoint;
    it = dialing_.erase(it);
    prefs.update([&](tessivo::prefs& pr) { putEndpointFirst(pr, endpoint); });
  }
}

// Uses peek and so subscribes to nothing: an effect that reaches this, for example through
// buildAndroidForegroundNote, is not rerun on its account. trustedPeers is the subscribing
// counterpart.
std::vector<tesspipe::PeerInfo> tessApp::trustedNow() const {
  std::vector<tesspipe::PeerInfo> out;
  for (const auto& p : peers.peek()) {
    if (trustsNow(p.ID.Hex())) out.push_back(p);
  }
  return out;
}

std::vector<tesspipe::PeerInfo> tessApp::trustedPeers() const {
  const auto& pr = prefs.get();  // subscribes: trusting a device changes the answer
  std::vector<tesspipe::PeerInfo> out;
  for (const auto& p : peers.get()) {
    if (trusts(pr, p.ID.Hex())) out.push_back(p);
  }
  return out;
}

// Picks the target in this order: nothing when no trusted peer is present, the selected device if
// it is among them, the one peer when there is just one, else all of them. In the last case the
// single id stays empty and the peers list carries the recipients. The get calls make the result
// follow changes of trust, peers and selection.
sendTarget tessApp::selectedTarget() const {
  auto list = trustedPeers();
  if (list.empty()) return {};
  const std::string& sel = selectedHex.get();
  for (const auto& p : list) {
    if (p.ID.Hex() == sel) return {p.Alias, p.ID, {p.ID}};
  }
  if (list.size() == 1) return {list[0].Alias, list[0].ID, {list[0].ID}};
  sendTarget all{locales::AllPeersChip(*words_, std::to_string(list.size())), {}, {}};
  for (const auto& p : list) all.peers.push_back(p.ID);
  return all;
}

void tessApp::rememberEndpoint(const std::string& endpoint) {
  if (endpoint.empty()) return;
  // Set in both cases, so the record is written again.
  prefs.update([&](tessivo::prefs& p) { putEndpointFirst(p, endpoint); });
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
  writeLocalClipboardText(text);
  prependFeed({.ID = randomHex(6),
               .Kind = "text",
               .Direction = "in",
               .PeerAlias = peer.Alias,
               .Title = singleLinePreview(text, 48),
               .Text = text,
               .At = nowUnix()});
  haptic(platform::HapticKind::success);
  std::string title = locales::ReceivedText(*words_, peer.Alias);
  notifyIfBackground(
      {.id = "clip-" + randomHex(4), .title = title, .body = singleLinePreview(text, 90)});
  p_.feedback.toast(platform::ToastTone::success, title, singleLinePreview(text, 44));
}

void tessApp::onRemoteClipImage(const tesspipe::PeerInfo& peer,
                                const std::vector<std::uint8_t>& png) {
  if (!trustsNow(peer.ID.Hex())) return;
  writeLocalClipboardImage(png);
  // The path may be empty when neither the receive folder nor the cache could take the file. The
  // feed entry is added even so, but copyFeedItem and saveFeedImageToPhotos do nothing for an
  // entry without a path.
  std::string path = storeClipboardImage(png);
  auto size = static_cast<std::int64_t>(png.size());
  std::string title = locales::ClipboardImageTitle(*words_, formatSize(size));
  prependFeed({.ID = randomHex(6),
               .Kind = "image",
               .Direction = "in",
               .PeerAlias = peer.Alias,
               .Title = title,
               .Path = path,
               .Size = size,
               .At = nowUnix()});
  haptic(platform::HapticKind::success);
  std::string head = locales::ReceivedImage(*words_, peer.Alias);
  notifyIfBackground({.id = "img-" + randomHex(4), .title = head, .body = title});
  p_.feedback.toast(platform::ToastTone::success, head, "");
}

void tessApp::onRemoteFile(const tesspipe::PeerInfo& peer, const tesspipe::ReceivedFile& file) {
  // Ends the progress display. The effect in setupBackgroundAndPermissions that watches this value
  // then lets go of the keep-awake and refreshes the resident note.
  transferring.set(nullptr);
  // The file reaches the clipboard only if the sender marked it as clipboard content, it has a
  // path, this is a desktop and the sender is trusted. No callback is passed, so the outcome of
  // that write is not shown.
  if (file.Clipboard && !file.Path.empty() && p_.system.desktopAvailable() &&
      trustsNow(peer.ID.Hex())) {
    writeLocalClipboardFiles({file.Path}, nullptr);
  }
  std::string name = lastElement(file.Path);
  prependFeed({.ID = randomHex(6),
               .Kind = isImagePath(file.Path) ? "image" : "file",
               .Direction = "in",
               .PeerAlias = peer.Alias,
               .Title = name,
               .Path = file.Path,
               .Size = file.Size,
               .At = nowUnix()});
  haptic(platform::HapticKind::success);
  std::string head = locales::ReceivedFile(*words_, peer.Alias);
  notifyIfBackground({.id = "file-" + randomHex(4), .title = head, .body = name});
  p_.feedback.toast(platform::ToastTone::success, head, name);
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

// ---- Trusted devices ----

std::string safetyCode(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < 16 && i < hex.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += hex[i];
  }
  return out;
}

// Reads through get, so an effect or view that calls it is run again when the trusted list
// changes.
bool tessApp::isTrusted(const std::string& hex) const { return trusts(prefs.get(), hex); }

// Raises the question twice over: as a prompt at the end of trustPrompts and, when the app is not
// in front, as a notification with the same two answers. The id is recorded as asked before either
// is shown. The action handler holds the app weakly, since a notification can be answered after
// the app object is gone, and any other action is ignored.
void tessApp::askTrust(const tesspipe::PeerInfo& peer) {
  std::string hex = peer.ID.Hex();
  askedThisRun_.insert(hex);
  trustAsk ask{hex, peer.Alias, safetyCode(hex)};
  trustPrompts.update([&](std::vector<trustAsk>& v) { v.push_back(ask); });
  std::weak_ptr<tessApp> weak = weak_from_this();
  notifyIfBackground({.id = "trust-" + hex,
                      .title = locales::AppName(*words_),
                      .body = locales::TrustPrompt(*words_, peer.Alias, ask.safetyCode),
                      .actions = {{"trust", locales::TrustAction(*words_)},
                                  {"not-now", locales::NotNowAction(*words_)}}},
                     [weak, hex](const std::string& action) {
                       auto a = weak.lock();
                       if (!a) return;
                       if (action == "trust") a->trustDevice(hex);
                       if (action == "not-now") a->dismissTrustPrompt(hex);
                     });
}

void tessApp::trustDevice(const std::string& text) {
  // Going through the parsed id gives one spelling, that of Hex(), for everything compared and
  // stored below. Text that does not parse changes nothing.
  auto id = tesspipe::ParseNodeID(text);
  if (!id) return;
  std::string hex = id->Hex();
  std::string alias;
  // The alias of a connected peer wins; the one in a pending prompt serves for a device that has
  // left meanwhile. This has to happen before dismissTrustPrompt, which removes that prompt.
  for (const auto& p : peers.peek()) {
    if (p.ID == *id) alias = p.Alias;
  }
  for (const auto& a : trustPrompts.peek()) {
    if (a.hex == hex && alias.empty()) alias = a.alias;
  }
  prefs.update([&](tessivo::prefs& pr) {
    for (const auto& d : pr.TrustedDevices) {
      // This return leaves just the update function. A device trusted before keeps its stored
      // alias and time, while the prompt is still dismissed and the toast still shown.
      if (d.ID == hex) return;
    }
    pr.TrustedDevices.push_back({hex, alias, nowUnix()});
  });
  dismissTrustPrompt(hex);
  haptic(platform::HapticKind::success);
  p_.feedback.toast(platform::ToastTone::success,
                    locales::TrustedToast(*words_, alias.empty() ? safetyCode(hex) : alias), "");
  // Shares that waited for a recipient may have one now that this device is trusted.
  flushPendingShares();
}

void tessApp::forgetDevice(const std::string& text) {
  auto id = tesspipe::ParseNodeID(text);
  if (!id) return;
  std::string hex = id->Hex();
  prefs.update([&](tessivo::prefs& pr) {
    std::erase_if(pr.TrustedDevices, [&](const trustedDevice& d) { return d.ID == hex; });
  });
  askedThisRun_.insert(hex);  // the user just decided; no question about it in this run
  // Without this the selection would name an untrusted device until the next peer list arrived.
  if (selectedHex.peek() == hex) selectedHex.set("");
}

// Works on a copy and stores it only if something was removed, so dismissing an unknown id does
// not notify the observers of trustPrompts.
void tessApp::dismissTrustPrompt(const std::string& hex) {
  auto v = trustPrompts.peek();
  if (std::erase_if(v, [&](const trustAsk& a) { return a.hex == hex; }) > 0) trustPrompts.set(v);
}

// Brings the question up again, for a device that is listed and not yet trusted. An earlier prompt
// for it is removed first, so there is one per device, and the new one goes to the front, whereas
// askTrust appends. It ignores askedThisRun_, so it also works after "not now".
void tessApp::promptTrust(const std::string& hex) {
  if (trustsNow(hex)) return;
  for (const auto& p : peers.peek()) {
    if (p.ID.Hex() != hex) continue;
    auto v = trustPrompts.peek();
    std::erase_if(v, [&](const trustAsk& a) { return a.hex == hex; });
    v.insert(v.begin(), trustAsk{hex, p.Alias, safetyCode(hex)});
    trustPrompts.set(std::move(v));
    return;
  }
}

// ---- Adding a device by address ----

std::optional<std::pair<std::string, int>> parseAddress(const std::string& raw) {
  std::string_view t = tess::trimSpace(raw);
  if (t.empty()) return std::nullopt;
  std::string host;
  std::string_view rest;
  if (t.front() == '[') {
    auto close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(t.substr(1, close - 1));
    rest = t.substr(close + 1);
    if (std::count(host.begin(), host.end(), ':') < 2) return std::nullopt;
    for (char c : host) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return std::nullopt;
    }
  } else {
    auto colon = t.find(':');
    // Without any colon both searches return npos and compare equal, so a plain host passes.
    if (colon != t.rfind(':')) return std::nullopt;  // a bare IPv6 literal needs brackets
    host = std::string(t.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : t.substr(colon);
    if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.' ||
        host.find("..") != std::string::npos) {
      return std::nullopt;
    }
    for (char c : host) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
        return std::nullopt;
    }
  }
  int port = tesspipe::DefaultPort;
  if (!rest.empty()) {
    // What follows the host must be a colon and one to five characters. The length limit keeps the
    // sum below at 99999 or less, so it cannot overflow before the range check: ":70000" is read
    // in full and then refused, as is ":0".
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    port = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
  }
  return std::make_pair(host, port);
}

// Dials in a task because resolving a name can block. The task then posts the addresses it tried
// to the UI side, where waitForAddress decides between success and failure. Bad input, no running
// bus and no thread for the task are reported at once.
void tessApp::connectToAddress(const std::string& text) {
  auto addr = parseAddress(text);
  if (!addr) {
    p_.feedback.toast(platform::ToastTone::error, locales::ErrBadAddress(*words_), "");
    return;
  }
  auto [host, port] = *addr;
  std::string endpoint = endpointText(host, port);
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
