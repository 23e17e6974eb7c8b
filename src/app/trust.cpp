#include "app/trust.hpp"

#include <algorithm>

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

bool trusts(const prefs& p, std::string_view hex) {
  if (p.TrustNewDevices) return true;
  return std::any_of(p.TrustedDevices.begin(), p.TrustedDevices.end(),
                     [&](const trustedDevice& d) { return d.ID == hex; });
}

trustDesk::trustDesk(platform::Platform platform, const appTiming& timing,
                     const locales::LocaleScope& words, values s, hooks h)
    : p_(platform), t_(timing), words_(words), s_(s), h_(std::move(h)) {}

std::vector<tesspipe::PeerInfo> trustDesk::trustedNow() const {
  std::vector<tesspipe::PeerInfo> out;
  for (const auto& p : s_.peers.peek()) {
    if (trustsNow(p.ID.Hex())) out.push_back(p);
  }
  return out;
}

std::vector<tesspipe::PeerInfo> trustDesk::trustedPeers() const {
  const auto& pr = s_.prefs.get();  // subscribes: trusting a device changes the answer
  std::vector<tesspipe::PeerInfo> out;
  for (const auto& p : s_.peers.get()) {
    if (trusts(pr, p.ID.Hex())) out.push_back(p);
  }
  return out;
}

std::string safetyCode(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < 16 && i < hex.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += hex[i];
  }
  return out;
}

bool trustDesk::isTrusted(const std::string& hex) const { return trusts(s_.prefs.get(), hex); }

bool trustDesk::trustedNamesake(const std::string& alias, const std::string& hex) const {
  return namesake(s_.prefs.get(), s_.peers.get(), alias, hex);
}

bool trustDesk::namesake(const tessivo::prefs& pr, const std::vector<tesspipe::PeerInfo>& list,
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

void trustDesk::refresh() {
  // Strangers without a session here are asked about too: a device that nobody trusts
  // yet may have no place for this one.
  std::vector<tesspipe::PeerInfo> list = s_.peers.peek();
  for (const auto& s : s_.strangers.peek()) {
    if (std::none_of(list.begin(), list.end(),
                     [&](const tesspipe::PeerInfo& p) { return p.ID == s.ID; }))
      list.push_back(s);
  }
  const auto& pr = s_.prefs.peek();
  const auto now = p_.loop.now();
  const auto& t = t_;
  auto connected = [&](const std::string& hex) {
    return std::any_of(list.begin(), list.end(),
                       [&](const tesspipe::PeerInfo& p) { return p.ID.Hex() == hex; });
  };
  auto asks = s_.prompts.peek();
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
  s_.waiting.set(static_cast<int>(waiting.size()) - (asks.empty() ? 0 : 1));
  if (asks != s_.prompts.peek()) s_.prompts.set(std::move(asks));
  for (const auto& a : fresh) notifyAsk(a);
}

void trustDesk::notifyAsk(const trustAsk& ask) {
  if (p_.events.lifecycle().peek() == platform::LifecycleState::active) return;
  // Told with the others when the window ends, or told so already.
  if (noteTimer_ != 0 || announced_.contains(ask.hex)) return;
  std::weak_ptr<trustDesk> weak = this->weak();
  // The peer's name alone on its first line; the safety code on a line of its own, so
  // that no name can pass for the code.
  std::string body = shownName(ask.alias) + "\n" + locales::TrustPrompt(words_) + "\n" +
                     locales::SafetyCodeLine(words_, ask.safetyCode);
  if (namesake(s_.prefs.peek(), s_.peers.peek(), ask.alias, ask.hex))
    body += "\n" + locales::TrustSameName(words_);
  h_.notify({.id = "trust-" + ask.hex,
             .title = locales::AppName(words_),
             .body = body,
             .actions = {{"trust", locales::TrustAction(words_)},
                         {"not-now", locales::NotNowAction(words_)}}},
            [weak, hex = ask.hex](const std::string& action) {
              auto a = weak.lock();
              if (!a) return;
              // Only while the question stands: its peer may have left since.
              const auto& open = a->s_.prompts.peek();
              if (std::none_of(open.begin(), open.end(),
                               [&](const trustAsk& q) { return q.hex == hex; })) {
                return;
              }
              if (action == "trust") a->trustDevice(hex);
              if (action == "not-now") a->dismissTrustPrompt(hex);
            });
  announced_.insert(ask.hex);
  notifiedAsks_.insert(ask.hex);
  noteTimer_ = p_.loop.startTimer(t_.notifyWindow, [weak] {
    if (auto a = weak.lock()) a->endNoteWindow();
  });
}

// The window after a question's notification ends: the peers that came to wait since
// and are still here are told in one notification, which opens the next window.
void trustDesk::endNoteWindow() {
  noteTimer_ = 0;
  const auto& pr = s_.prefs.peek();
  int untold = 0;
  for (const auto& p : s_.peers.peek()) {
    const std::string hex = p.ID.Hex();
    if (trusts(pr, hex) || dismissedThisRun_.contains(hex) || announced_.contains(hex)) continue;
    announced_.insert(hex);
    ++untold;
  }
  if (untold == 0 || p_.events.lifecycle().peek() == platform::LifecycleState::active) return;
  h_.notify({.id = "trust-more",
             .title = locales::AppName(words_),
             .body = untold == 1 ? locales::OneMoreTrustAsk(words_)
                                 : locales::MoreTrustAsks(words_, std::to_string(untold))},
            {});
  std::weak_ptr<trustDesk> weak = this->weak();
  noteTimer_ = p_.loop.startTimer(t_.notifyWindow, [weak] {
    if (auto a = weak.lock()) a->endNoteWindow();
  });
}

void trustDesk::trustDevice(const std::string& text) {
  auto id = tesspipe::ParseNodeID(text);
  if (!id) return;
  std::string hex = id->Hex();
  std::string alias;
  for (const auto& p : s_.peers.peek()) {
    if (p.ID == *id) alias = p.Alias;
  }
  for (const auto& a : s_.prompts.peek()) {
    if (a.hex == hex && alias.empty()) alias = a.alias;
  }
  s_.prefs.update([&](tessivo::prefs& pr) {
    for (const auto& d : pr.TrustedDevices) {
      if (d.ID == hex) return;
    }
    pr.TrustedDevices.push_back({hex, alias, h_.nowUnix()});
    h_.learnEndpoints(pr);
  });
  dismissTrustPrompt(hex);
  h_.haptic(platform::HapticKind::success);
  p_.feedback.toast(
      platform::ToastTone::success,
      locales::TrustedToast(words_, alias.empty() ? safetyCode(hex) : shownName(alias)), "");
  h_.trusted();
}

void trustDesk::forgetDevice(const std::string& text) {
  auto id = tesspipe::ParseNodeID(text);
  if (!id) return;
  std::string hex = id->Hex();
  dismissedThisRun_.insert(hex);  // the user just decided; no question about it in this run
  s_.prefs.update([&](tessivo::prefs& pr) {
    std::erase_if(pr.TrustedDevices, [&](const trustedDevice& d) { return d.ID == hex; });
  });
  if (s_.selectedHex.peek() == hex) s_.selectedHex.set("");
}

void trustDesk::dismissTrustPrompt(const std::string& hex) {
  if (!trustsNow(hex)) dismissedThisRun_.insert(hex);
  refresh();
}

void trustDesk::promptTrust(const std::string& hex) {
  if (trustsNow(hex)) return;
  for (const auto& p : s_.peers.peek()) {
    if (p.ID.Hex() != hex) continue;
    // The user asked: first in line, whatever the limits for questions nobody asked for.
    dismissedThisRun_.erase(hex);
    auto v = s_.prompts.peek();
    std::erase_if(v, [&](const trustAsk& a) { return a.hex == hex; });
    v.insert(v.begin(), trustAsk{hex, p.Alias, safetyCode(hex), p.IP});
    if (v.size() > t_.askCap) v.resize(t_.askCap);
    s_.prompts.set(std::move(v));
    refresh();
    return;
  }
}

}  // namespace tessivo
