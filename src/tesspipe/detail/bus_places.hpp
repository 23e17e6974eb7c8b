// Who gets a session place. Trusted peers share the node's whole session bounds; the
// untrusted, which can be minted by the hundred on one host, share a small budget of
// their own inside them. A trusted newcomer always gets in: at a bound, an untrusted
// session gives way to it. An untrusted newcomer gets a free untrusted place, or, when
// it just appeared, the place of an untrusted session that offered nothing for a while,
// so that a new device of the user's own is still seen, however many strangers are
// around.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tesspipe/nodeid.hpp"
#include "tesspipe/peer.hpp"

namespace tesspipe::detail {

struct placeLimits {
  std::size_t sessions = 0;         // every session
  std::size_t sessionsPerHost = 0;  // of those, with one address
  std::size_t untrusted = 0;        // sessions of peers not trusted
  std::size_t untrustedPerHost = 0;
  std::chrono::nanoseconds rotateIdle{0};  // an untrusted place idle this long may rotate
};

struct placeHolder {
  NodeID id;
  std::string host;
  bool trusted = false;
  std::chrono::nanoseconds idle{0};  // since it was admitted or last offered content
};

struct placeChoice {
  bool admit = false;
  std::optional<NodeID> giveWay;  // the session that makes room, when one must
};

// Whether `newcomer` (not among `held`) gets a place, and whose place it takes.
// `mayRotate`: an untrusted newcomer may take the place of an idle untrusted session.
inline placeChoice choosePlace(const std::vector<placeHolder>& held, const placeHolder& newcomer,
                               bool mayRotate, const placeLimits& lim) {
  std::size_t all = held.size(), host = 0, untrusted = 0, untrustedHost = 0;
  for (const auto& h : held) {
    const bool same = h.host == newcomer.host;
    host += same ? 1 : 0;
    if (!h.trusted) {
      ++untrusted;
      untrustedHost += same ? 1 : 0;
    }
  }
  const bool hostFull = host >= lim.sessionsPerHost;
  const bool nodeFull = all >= lim.sessions;
  const bool hostShareFull =
      hostFull || (!newcomer.trusted && untrustedHost >= lim.untrustedPerHost);
  const bool shareFull = nodeFull || (!newcomer.trusted && untrusted >= lim.untrusted);
  if (!hostShareFull && !shareFull) return {.admit = true, .giveWay = std::nullopt};
  if (!newcomer.trusted && !mayRotate) return {};
  // The untrusted session idle longest of those that may make room: of the newcomer's
  // address when that is what is full, and for an untrusted newcomer only one idle long
  // enough.
  const placeHolder* best = nullptr;
  for (const auto& h : held) {
    if (h.trusted || (hostShareFull && h.host != newcomer.host)) continue;
    if (!newcomer.trusted && h.idle < lim.rotateIdle) continue;
    if (best == nullptr || h.idle > best->idle) best = &h;
  }
  if (best == nullptr) return {};
  return {.admit = true, .giveWay = best->id};
}

// The untrusted peers a node has met: when each first tried for a place and whether it
// held one. Only a newcomer may take a rotating place: one that never held a place and
// first tried within the window, so that strangers refused for long do not cycle through
// the places for ever, while a device that just appeared gets its turn. Beyond `cap`
// peers the oldest are forgotten, so that a host minting identities cannot grow it.
class placeMemory {
 public:
  using clock = std::chrono::steady_clock;
  explicit placeMemory(std::size_t cap) : cap_(cap) {}

  // Notes that id tries for a place now; true when it is a newcomer (see above).
  bool tryFor(const NodeID& id, clock::time_point now, std::chrono::nanoseconds window) {
    const peer& p = entry(id, now);
    return !p.held && now - p.firstTry < window;
  }
  void held(const NodeID& id) {
    if (auto it = peers_.find(id); it != peers_.end()) it->second.held = true;
  }

  // Whether to dial id, an untrusted peer that a beacon announced, now: never while the
  // places are `full` unless it is a newcomer, and at most once every `every`. Each
  // such dial costs both nodes a handshake that ends in a refusal when either is full.
  bool mayDial(const NodeID& id, clock::time_point now, std::chrono::nanoseconds window,
               std::chrono::nanoseconds every, bool full) {
    peer& p = entry(id, now);
    if (full && (p.held || now - p.firstTry >= window)) return false;
    if (p.dialed && now - p.lastDial < every) return false;
    p.dialed = true;
    p.lastDial = now;
    return true;
  }

 private:
  struct peer {
    clock::time_point firstTry;
    bool held = false;
    bool dialed = false;
    clock::time_point lastDial{};
  };
  peer& entry(const NodeID& id, clock::time_point now) {
    auto [it, added] = peers_.try_emplace(id, peer{.firstTry = now});
    if (added) {
      order_.push_back(id);
      if (order_.size() > cap_) {
        peers_.erase(order_.front());
        order_.pop_front();
      }
    }
    return it->second;
  }
  std::size_t cap_;
  std::map<NodeID, peer> peers_;
  std::deque<NodeID> order_;
};

// Untrusted peers met lately, with what their hello said. The places above hold a few of
// them; a device that nobody trusts yet also has only a few places of its own, so on a
// LAN of many strangers most nodes would never hold a session with it and never show
// it. Every peer whose hello came in is therefore remembered, and listed without a
// session for as long as it is still heard from (its beacons, or another connection).
// Only a hello counts as meeting: a beacon alone proves nothing about who sent it.
class strangerBook {
 public:
  using clock = std::chrono::steady_clock;
  explicit strangerBook(std::size_t cap) : cap_(cap) {}

  void met(const PeerInfo& p, clock::time_point now) {
    auto [it, added] = peers_.insert_or_assign(p.ID, entry{p, now});
    if (added && peers_.size() > cap_) {
      // The one heard from longest ago makes room: a host minting identities only
      // pushes out its own earlier ones and those gone quiet.
      auto oldest = peers_.begin();
      for (auto i = peers_.begin(); i != peers_.end(); ++i)
        if (i->second.heard < oldest->second.heard) oldest = i;
      peers_.erase(oldest);
    }
  }
  void heard(const NodeID& id, clock::time_point now) {
    if (auto it = peers_.find(id); it != peers_.end()) it->second.heard = now;
  }

  // Those heard from within `fresh` and not skipped, the most recently heard first: at
  // most `most` in all and `perHost` of one address.
  std::vector<PeerInfo> listed(clock::time_point now, std::chrono::nanoseconds fresh,
                               std::size_t most, std::size_t perHost,
                               const std::function<bool(const NodeID&)>& skip) const {
    std::vector<const entry*> order;
    for (const auto& [id, e] : peers_)
      if (now - e.heard < fresh && !skip(id)) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(),
                     [](const entry* a, const entry* b) { return a->heard > b->heard; });
    std::vector<PeerInfo> out;
    std::map<std::string, std::size_t> hosts;
    for (const auto* e : order) {
      if (out.size() >= most) break;
      if (++hosts[e->info.IP] > perHost) continue;
      out.push_back(e->info);
    }
    return out;
  }

 private:
  struct entry {
    PeerInfo info;
    clock::time_point heard;
  };
  std::size_t cap_;
  std::map<NodeID, entry> peers_;
};

}  // namespace tesspipe::detail
