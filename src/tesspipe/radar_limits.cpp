#include "detail/radar_limits.hpp"

#include <algorithm>

namespace tesspipe::detail {

void endpointBook::remember(const std::string& host, int port, bool confirmed) {
  ++clock_;
  for (auto& e : entries_) {
    if (e.host == host) {
      e.port = port;
      e.confirmed = e.confirmed || confirmed;
      e.touched = clock_;
      return;
    }
  }
  if (cap_ == 0) return;
  if (entries_.size() >= cap_) {
    auto oldestOf = [&](bool wantConfirmed) {
      auto best = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->confirmed != wantConfirmed) continue;
        if (best == entries_.end() || it->touched < best->touched) best = it;
      }
      return best;
    };
    auto victim = oldestOf(false);
    if (victim == entries_.end()) {
      // Only confirmed entries left: a beacon-only newcomer does not push them out.
      if (!confirmed) return;
      victim = oldestOf(true);
    }
    entries_.erase(victim);
  }
  entries_.push_back(entry{host, port, confirmed, clock_});
}

bool endpointBook::isConfirmed(const std::string& host) const {
  for (const auto& e : entries_) {
    if (e.host == host) return e.confirmed;
  }
  return false;
}

std::vector<std::pair<std::string, int>> endpointBook::snapshot() const {
  std::vector<const entry*> order;
  order.reserve(entries_.size());
  for (const auto& e : entries_) order.push_back(&e);
  std::sort(order.begin(), order.end(),
            [](const entry* a, const entry* b) { return a->touched > b->touched; });
  std::vector<std::pair<std::string, int>> out;
  out.reserve(order.size());
  for (const auto* e : order) out.emplace_back(e->host, e->port);
  return out;
}

bool dialGate::admit(const std::string& endpoint, bool confirmed, clock::time_point now) {
  if (!primed_) {
    primed_ = true;
    refilled_ = now;
  }
  const double elapsed = std::chrono::duration<double>(now - refilled_).count();
  if (elapsed > 0) {
    tokens_ = std::min(l_.burst, tokens_ + elapsed * l_.perSecond);
    refilled_ = now;
  }
  auto it = last_.find(endpoint);
  if (it != last_.end() && now - it->second < l_.cooldown) return false;
  if (!confirmed) {
    if (tokens_ < 1) return false;
    tokens_ -= 1;
  }
  // Only admitted endpoints are tracked, and entries past their cooldown are dropped
  // once the map grows, so its size stays near what the bucket lets through.
  if (last_.size() >= 512) {
    std::erase_if(last_, [&](const auto& kv) { return now - kv.second >= l_.cooldown; });
  }
  last_[endpoint] = now;
  return true;
}

}  // namespace tesspipe::detail
