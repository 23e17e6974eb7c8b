// Bounds on what each connection or dial may hold (a thread, a socket, a TLS state), so
// that a flood of connections or of spoofed beacons cannot exhaust the node or keep a
// real peer out.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tesspipe::detail {

// Admission slots: at most `total` held at once and at most `perHost` by one remote
// address. When every slot is taken, a newcomer from an address holding fewer slots than
// the busiest one still gets in (when the gate may evict): the busiest address's oldest holder is
// told to give up (its token is stopped) and the newcomer is admitted over the limit until that
// slot is released, at most `total` over. So a flood, even from many addresses, cannot keep out a
// peer that is not part of it.
class slotGate {
  struct holder {
    std::uint64_t id = 0;
    std::string host;
    std::stop_source evict;
    bool evicted = false;  // asked back already, or settled: no longer a candidate
  };
  struct state {
    std::mutex mu;
    std::size_t total = 0;
    std::size_t perHost = 0;
    bool mayEvict = false;
    std::uint64_t nextID = 0;
    std::vector<holder> holders;  // oldest first
    std::map<std::string, std::size_t> byHost;
  };

 public:
  // Releases its slot when destroyed (or by release()).
  class ticket {
   public:
    ticket(ticket&& o) noexcept = default;
    ticket& operator=(ticket&& o) noexcept {
      if (this != &o) {
        release();
        st_ = std::move(o.st_);
        id_ = o.id_;
        evict_ = std::move(o.evict_);
      }
      return *this;
    }
    ticket(const ticket&) = delete;
    ticket& operator=(const ticket&) = delete;
    ~ticket() { release(); }

    // Stopped when the gate wants this slot back for a newcomer.
    std::stop_token evicted() const { return evict_.get_token(); }

    // From now on the slot is held to the end and never asked back.
    void settle() noexcept {
      if (!st_) return;
      std::lock_guard lock(st_->mu);
      for (auto& h : st_->holders) {
        if (h.id == id_) h.evicted = true;
      }
    }

    void release() noexcept {
      if (!st_) return;
      std::lock_guard lock(st_->mu);
      auto it = std::find_if(st_->holders.begin(), st_->holders.end(),
                             [&](const holder& h) { return h.id == id_; });
      if (it != st_->holders.end()) {
        auto bh = st_->byHost.find(it->host);
        if (bh != st_->byHost.end() && --bh->second == 0) st_->byHost.erase(bh);
        st_->holders.erase(it);
      }
      st_.reset();
    }

   private:
    friend class slotGate;
    ticket(std::shared_ptr<state> st, std::uint64_t id, std::stop_source evict)
        : st_(std::move(st)), id_(id), evict_(std::move(evict)) {}
    std::shared_ptr<state> st_;
    std::uint64_t id_ = 0;
    std::stop_source evict_;
  };

  slotGate(std::size_t total, std::size_t perHost, bool mayEvict) : st_(std::make_shared<state>()) {
    st_->total = total;
    st_->perHost = perHost;
    st_->mayEvict = mayEvict;
  }

  // A slot for `host`, or none when the host's share is full, or the gate is full and
  // no busier address can give one up.
  std::optional<ticket> tryEnter(const std::string& host) {
    std::stop_source victim{std::nostopstate};
    std::optional<ticket> t;
    {
      std::lock_guard lock(st_->mu);
      const std::size_t mine = count(host);
      if (mine >= st_->perHost) return std::nullopt;
      if (st_->holders.size() >= st_->total) {
        if (!st_->mayEvict || st_->holders.size() >= 2 * st_->total) return std::nullopt;
        auto [v, busiest] = busiestOldest();
        if (v == nullptr || busiest <= mine) return std::nullopt;
        v->evicted = true;
        victim = v->evict;
      }
      holder h{.id = ++st_->nextID, .host = host, .evict = std::stop_source(), .evicted = false};
      t.emplace(ticket(st_, h.id, h.evict));
      st_->holders.push_back(std::move(h));
      ++st_->byHost[host];
    }
    if (victim.stop_possible()) victim.request_stop();  // outside the lock: it closes a socket
    return t;
  }

  std::size_t inUse() const {
    std::lock_guard lock(st_->mu);
    return st_->holders.size();
  }

 private:
  std::size_t count(const std::string& host) const {
    auto it = st_->byHost.find(host);
    return it == st_->byHost.end() ? 0 : it->second;
  }
  // The oldest holder not yet evicted of the address with the most such holders, and
  // that number.
  std::pair<holder*, std::size_t> busiestOldest() {
    std::map<std::string, std::size_t> live;
    for (const auto& h : st_->holders) {
      if (!h.evicted) ++live[h.host];
    }
    std::string host;
    std::size_t most = 0;
    for (const auto& [hh, n] : live) {
      if (n > most) {
        most = n;
        host = hh;
      }
    }
    for (auto& h : st_->holders) {
      if (!h.evicted && h.host == host) return {&h, most};
    }
    return {nullptr, 0};
  }

  std::shared_ptr<state> st_;
};

// How often one remote address may start a handshake: `burst` at once, then one every
// `every`. A handshake costs the node real work (key exchange, signatures) before it knows
// who dials, so a flood from many addresses costs at most one handshake per address and
// period, however fast the attacker dials, while a device that reconnects now and then
// never waits. At most `hosts` addresses are kept; beyond that the one seen least
// recently is forgotten (and gets a full burst again).
class rateGate {
 public:
  using clock = std::chrono::steady_clock;
  rateGate(std::size_t burst, std::chrono::nanoseconds every, std::size_t hosts)
      : burst_(static_cast<double>(burst)), every_(every), hosts_(hosts) {}

  bool take(const std::string& host, clock::time_point now) {
    if (every_.count() <= 0) return true;
    std::lock_guard lock(mu_);
    auto [it, added] = buckets_.try_emplace(host, bucket{.tokens = burst_, .at = now});
    if (added && buckets_.size() > hosts_) forgetOldest(it->first);
    bucket& b = it->second;
    const double refill = std::chrono::duration<double>(now - b.at) / every_;
    b.tokens = std::min(burst_, b.tokens + refill);
    b.at = now;
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
  }

 private:
  struct bucket {
    double tokens = 0;
    clock::time_point at;
  };
  void forgetOldest(const std::string& keep) {
    auto oldest = buckets_.end();
    for (auto it = buckets_.begin(); it != buckets_.end(); ++it) {
      if (it->first != keep && (oldest == buckets_.end() || it->second.at < oldest->second.at))
        oldest = it;
    }
    if (oldest != buckets_.end()) buckets_.erase(oldest);
  }

  std::mutex mu_;
  double burst_;
  std::chrono::nanoseconds every_;
  std::size_t hosts_;
  std::map<std::string, bucket> buckets_;
};

}  // namespace tesspipe::detail
