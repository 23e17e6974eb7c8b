// Trusted devices and the questions about the others. Any host on the LAN can connect
// and mint identities at will, so what it can make the user see is bounded: a question
// per address at a time and at most one new one per address per interval, a capped
// queue, and notifications that tell a crowd in one message instead of one each.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/timing.hpp"
#include "locales/localize.hpp"
#include "platform/platform.hpp"
#include "reactive/signal.hpp"
#include "store/prefs.hpp"
#include "tesspipe/peer.hpp"

namespace tessivo {

// Whether p lets content from and to the peer with this NodeID hex through: it is in
// the trusted list, or every peer is trusted.
bool trusts(const prefs& p, std::string_view hex);

// A NodeID's first 16 hex digits in four groups of four: "1a2b 3c4d 5e6f 7a8b".
std::string safetyCode(const std::string& hex);

// A connected peer that is not trusted: the app asks whether to trust it. The UI shows
// the first as a banner with "Trust" and "Not now". A question lasts while its peer is
// connected, or listed by the bus as a stranger without a session.
struct trustAsk {
  std::string hex{};  // its NodeID
  std::string alias{};
  std::string safetyCode{};  // "1a2b 3c4d 5e6f 7a8b"
  std::string address{};     // the peer's IP: one question per address at a time
  friend bool operator==(const trustAsk&, const trustAsk&) = default;
};

// UI thread only, like the signals it reads and writes (tessApp owns them).
class trustDesk {
 public:
  struct values {
    reactive::Signal<tessivo::prefs>& prefs;
    reactive::Signal<std::vector<tesspipe::PeerInfo>>& peers;
    reactive::Signal<std::vector<tesspipe::PeerInfo>>& strangers;  // listed without a session
    reactive::Signal<std::string>& selectedHex;
    reactive::Signal<std::vector<trustAsk>>& prompts;  // pending questions, oldest first
    reactive::Signal<int>& waiting;                    // untrusted peers besides the first
  };
  // What the desk asks of the rest of the app.
  struct hooks {
    std::function<void(const platform::Notification&, std::function<void(const std::string&)>)>
        notify;                                        // shown only while in the background
    std::function<void(platform::HapticKind)> haptic;  // on touch devices
    std::function<std::int64_t()> nowUnix;
    std::function<bool(tessivo::prefs&)> learnEndpoints;  // of the trusted peers, into a copy
    std::function<void()> trusted;                        // a device was just trusted
  };
  trustDesk(platform::Platform platform, const appTiming& timing, const locales::LocaleScope& words,
            values s, hooks h);
  trustDesk(const trustDesk&) = delete;
  trustDesk& operator=(const trustDesk&) = delete;

  // Whether content from and to this peer is allowed; subscribes to prefs.
  bool isTrusted(const std::string& hex) const;
  // The same without subscribing.
  bool trustsNow(const std::string& hex) const { return trusts(s_.prefs.peek(), hex); }
  // The connected peers that content may go to; subscribes to prefs and peers.
  std::vector<tesspipe::PeerInfo> trustedPeers() const;
  // The same now, without subscribing.
  std::vector<tesspipe::PeerInfo> trustedNow() const;
  // Adds the peer to the trusted list (at once: its next stream is accepted).
  void trustDevice(const std::string& hex);
  // Removes it (at once: its next file is refused); clears it as selected target.
  void forgetDevice(const std::string& hex);
  // "Not now": drops the pending question; it is not asked again in this run.
  void dismissTrustPrompt(const std::string& hex);
  // Whether a trusted device other than hex goes by this name (case and spacing aside):
  // the question then says so. Subscribes to prefs and peers.
  bool trustedNamesake(const std::string& alias, const std::string& hex) const;
  // Puts the question about a connected peer that is not trusted first in line, also
  // after "Not now" (the user asked for it: no notification). Nothing for other peers.
  void promptTrust(const std::string& hex);
  // Brings the questions in line with the peers and the trust list: a question goes
  // with its peer or its answer; new ones follow the cap and the per-address interval.
  void refresh();

 private:
  void notifyAsk(const trustAsk& ask);
  void endNoteWindow();
  static bool namesake(const tessivo::prefs& pr, const std::vector<tesspipe::PeerInfo>& list,
                       const std::string& alias, const std::string& hex);
  // Callbacks that may outlive the desk (timers, notification actions) hold this weakly.
  std::weak_ptr<trustDesk> weak() { return std::shared_ptr<trustDesk>(life_, this); }

  platform::Platform p_;
  const appTiming& t_;
  const locales::LocaleScope& words_;
  values s_;
  hooks h_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::set<std::string> dismissedThisRun_;  // "Not now" or forgotten: not asked again
  std::map<std::string, platform::SteadyTime> lastAskAt_;  // address: its last new question
  std::set<std::string> announced_;     // untrusted peers connected now that a notification told
  std::set<std::string> notifiedAsks_;  // open questions with a notification of their own
  platform::TimerId noteTimer_ = 0;     // while set, new questions wait for one notification
};

}  // namespace tessivo
