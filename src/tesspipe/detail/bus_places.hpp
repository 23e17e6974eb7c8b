// Who gets a session place. Trusted peers share the node's whole session bounds; the
// untrusted, which can be minted by the hundred on one host, share a small budget of
// their own inside them. A trusted newcomer always gets in: at a bound, an untrusted
// session gives way to it. An untrusted newcomer gets a free untrusted place, or, when
// it has never held one, the place of an untrusted session that offered nothing for a
// while, so that places rotate among strangers and a new device of the user's own is
// still seen, however many strangers are around.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tesspipe/nodeid.hpp"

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
// `neverHeld`: the newcomer has not held an untrusted place before.
inline placeChoice choosePlace(const std::vector<placeHolder>& held, const placeHolder& newcomer,
                               bool neverHeld, const placeLimits& lim) {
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
  if (!newcomer.trusted && !neverHeld) return {};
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

// The NodeIDs that have held an untrusted place, the oldest forgotten first beyond
// `cap`, so that a host minting identities cannot grow it.
class placeMemory {
 public:
  explicit placeMemory(std::size_t cap) : cap_(cap) {}
  bool contains(const NodeID& id) const { return set_.contains(id); }
  void add(const NodeID& id) {
    if (!set_.insert(id).second) return;
    order_.push_back(id);
    if (order_.size() > cap_) {
      set_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  std::size_t cap_;
  std::set<NodeID> set_;
  std::deque<NodeID> order_;
};

}  // namespace tesspipe::detail
