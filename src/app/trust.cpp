// Trusted devices and the questions about the others. Any host on the LAN can connect
// and mint identities at will, so what it can make the user see is bounded: a question
// per address at a time and at most one new one per address per interval, a capped
// queue, and notifications that tell a crowd in one message instead of one each.
#include <algorithm>

#include "app/app.hpp"
#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "tess/utf8.hpp"

namespace tessivo {

namespace {

// A name as the comparison of names sees it: white space collapsed, ASCII letters in
// lower case.
std::string nameKey(std::string_view alias) {
  std::string out = singleLinePreview(alias, kShownNameChars);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string safetyCode(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < 16 && i < hex.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += hex[i];
  }
  return out;
}

bool tessApp::isTrusted(const std::string& hex) const { return trusts(prefs.get(), hex); }

bool tessApp::trustedNamesake(const std::string& alias, const std::string& hex) const {
  return namesake(prefs.get(), peers.get(), alias, hex);
}

bool tessApp::namesake(const tessivo::prefs& pr, const std::vector<tesspipe::PeerInfo>& list,
                       const std::string& alias, const std::string& hex) {
  const std::string key = nameKey(alias);
  if (key.empty()) return false;
  auto same = [&](const std::string& otherHex, const std::string& otherAlias) {
    return otherHex != hex && trusts(pr, otherHex) && nameKey(otherAlias) == key;
  };
  for (const auto& d : pr.TrustedDevices) {
    if (same(d.ID, d.Alias)) return true;
  }
  for (const auto& p : list) {
    if (same(p.ID.Hex(), p.Alias)) return true;
  }
  return false;
}

void tessApp::refreshTrustQueue() {
  const auto& list = peers.peek();
  const auto& pr = prefs.peek();
  const auto now = p_.loop.now();
  const auto& t = opt_.timing;
  auto connected = [&](const std::string& hex) {
    return std::any_of(list.begin(), list.end(),
                       [&](const tesspipe::PeerInfo& p) { return p.ID.Hex() == hex; });
  };
  auto asks = trustPrompts.peek();
  std::erase_if(asks, [&](const trustAsk& a) {
    const bool ended = trusts(pr, a.hex) || dismissedThisRun_.contains(a.hex) || !connected(a.hex);
    // Its notification goes with it: no button on the screen answers a question gone.
    if (ended && notifiedAsks_.erase(a.hex) > 0) p_.feedback.withdraw("trust-" + a.hex);
    return ended;
  });
  std::erase_if(lastAskAt_, [&](const auto& kv) { return now - kv.second >= t.askInterval; });

  std::vector<trustAsk> fresh;
  std::set<std::string> waiting;
  for (const auto& p : list) {
    const std::string hex = p.ID.Hex();
    if (trusts(pr, hex) || dismissedThisRun_.contains(hex)) continue;
    waiting.insert(hex);
    auto has = [&](auto pred) { return std::any_of(asks.begin(), asks.end(), pred); };
    if (has([&](const trustAsk& a) { return a.hex == hex; })) continue;
    if (asks.size() >= t.askCap || lastAskAt_.contains(p.IP) ||
        has([&](const trustAsk& a) { return a.address == p.IP; })) {
      continue;  // listed with its badge; its chip asks on demand
    }
    asks.push_back({hex, p.Alias, safetyCode(hex), p.IP});
    lastAskAt_[p.IP] = now;
    fresh.push_back(asks.back());
  }
  std::erase_if(announced_, [&](const std::string& hex) { return !waiting.contains(hex); });
  trustWaiting.set(static_cast<int>(waiting.size()) - (asks.empty() ? 0 : 1));
  if (asks != trustPrompts.peek()) trustPrompts.set(std::move(asks));
  for (const auto& a : fresh) notifyTrustAsk(a);
}

void tessApp::notifyTrustAsk(const trustAsk& ask) {
  if (p_.events.lifecycle().peek() == platform::LifecycleState::active) return;
  // Told with the others when the window ends, or told so already.
  if (trustNoteTimer_ != 0 || announced_.contains(ask.hex)) return;
  std::weak_ptr<tessApp> weak = weak_from_this();
  // The peer's name alone on its first line; the safety code on a line of its own, so
  // that no name can pass for the code.
  std::string body = shownName(ask.alias) + "\n" + locales::TrustPrompt(*words_) + "\n" +
                     locales::SafetyCodeLine(*words_, ask.safetyCode);
  if (namesake(prefs.peek(), peers.peek(), ask.alias, ask.hex))
    body += "\n" + locales::TrustSameName(*words_);
  notifyIfBackground({.id = "trust-" + ask.hex,
                      .title = locales::AppName(*words_),
                      .body = body,
                      .actions = {{"trust", locales::TrustAction(*words_)},
                                  {"not-now", locales::NotNowAction(*words_)}}},
                     [weak, hex = ask.hex](const std::string& action) {
                       auto a = weak.lock();
                       if (!a) return;
                       // Only while the question stands: its peer may have left since.
                       const auto& open = a->trustPrompts.peek();
                       if (std::none_of(open.begin(), open.end(),
                                        [&](const trustAsk& q) { return q.hex == hex; })) {
                         return;
                       }
                       if (action == "trust") a->trustDevice(hex);
                       if (action == "not-now") a->dismissTrustPrompt(hex);
                     });
  announced_.insert(ask.hex);
  notifiedAsks_.insert(ask.hex);
  trustNoteTimer_ = p_.loop.startTimer(opt_.timing.notifyWindow, [weak] {
    if (auto a = weak.lock()) a->endTrustNoteWindow();
  });
}

// The window after a question's notification ends: the peers that came to wait since
// and are still here are told in one notification, which opens the next window.
void tessApp::endTrustNoteWindow() {
  trustNoteTimer_ = 0;
  const auto& pr = prefs.peek();
  int untold = 0;
  for (const auto& p : peers.peek()) {
    const std::string hex = p.ID.Hex();
    if (trusts(pr, hex) || dismissedThisRun_.contains(hex) || announced_.contains(hex)) continue;
    announced_.insert(hex);
    ++untold;
  }
  if (untold == 0 || p_.events.lifecycle().peek() == platform::LifecycleState::active) return;
  notifyIfBackground({.id = "trust-more",
                      .title = locales::AppName(*words_),
                      .body = untold == 1
                                  ? locales::OneMoreTrustAsk(*words_)
                                  : locales::MoreTrustAsks(*words_, std::to_string(untold))});
  std::weak_ptr<tessApp> weak = weak_from_this();
  trustNoteTimer_ = p_.loop.startTimer(opt_.timing.notifyWindow, [weak] {
    if (auto a = weak.lock()) a->endTrustNoteWindow();
  });
}

void tessApp::trustDevice(const std::string& text) {
  auto id = tesspipe::ParseNodeID(text);
  if (!id) return;
  std::string hex = id->Hex();
  std::string alias;
  for (const auto& p : peers.peek()) {
    if (p.ID == *id) alias = p.Alias;
  }
  for (const auto& a : trustPrompts.peek()) {
    if (a.hex == hex && alias.empty()) alias = a.alias;
  }
  prefs.update([&](tessivo::prefs& pr) {
    for (const auto& d : pr.TrustedDevices) {
      if (d.ID == hex) return;
    }
    pr.TrustedDevices.push_back({hex, alias, nowUnix()});
    learnTrustedEndpoints(pr);
  });
  dismissTrustPrompt(hex);
  haptic(platform::HapticKind::success);
  p_.feedback.toast(
      platform::ToastTone::success,
      locales::TrustedToast(*words_, alias.empty() ? safetyCode(hex) : shownName(alias)), "");
  flushPendingShares();
}

void tessApp::forgetDevice(const std::string& text) {
  auto id = tesspipe::ParseNodeID(text);
  if (!id) return;
  std::string hex = id->Hex();
  dismissedThisRun_.insert(hex);  // the user just decided; no question about it in this run
  prefs.update([&](tessivo::prefs& pr) {
    std::erase_if(pr.TrustedDevices, [&](const trustedDevice& d) { return d.ID == hex; });
  });
  if (selectedHex.peek() == hex) selectedHex.set("");
}

void tessApp::dismissTrustPrompt(const std::string& hex) {
  if (!trustsNow(hex)) dismissedThisRun_.insert(hex);
  refreshTrustQueue();
}

void tessApp::promptTrust(const std::string& hex) {
  if (trustsNow(hex)) return;
  for (const auto& p : peers.peek()) {
    if (p.ID.Hex() != hex) continue;
    // The user asked: first in line, whatever the limits for questions nobody asked for.
    dismissedThisRun_.erase(hex);
    auto v = trustPrompts.peek();
    std::erase_if(v, [&](const trustAsk& a) { return a.hex == hex; });
    v.insert(v.begin(), trustAsk{hex, p.Alias, safetyCode(hex), p.IP});
    if (v.size() > opt_.timing.askCap) v.resize(opt_.timing.askCap);
    trustPrompts.set(std::move(v));
    refreshTrustQueue();
    return;
  }
}

}  // namespace tessivo
