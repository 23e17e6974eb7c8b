// Bounds that keep a flood of (possibly spoofed) beacons from growing memory or
// starting a dial per datagram. Plain values with no locking; the radar holds its
// mutex around them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tesspipe::detail {

// Endpoints worth redialling, keyed by address (a newer port replaces the older one) and
// bounded by `cap`. A beacon is cheap to forge, so beacon-only entries are evicted first,
// least recently touched first; entries vouched for by a hello or by the app go only
// once no beacon-only entry is left.
class endpointBook {
 public:
  static constexpr std::size_t kDefaultCap = 256;
  explicit endpointBook(std::size_t cap = kDefaultCap) : cap_(cap) {}

  void remember(const std::string& host, int port, bool confirmed);
  bool isConfirmed(const std::string& host) const;
  // Host and port of every entry, most recently touched first.
  std::vector<std::pair<std::string, int>> snapshot() const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct entry {
    std::string host;
    int port = 0;
    bool confirmed = false;
    std::uint64_t touched = 0;
  };
  std::vector<entry> entries_;
  std::uint64_t clock_ = 0;
  std::size_t cap_;
};

// Decides which beacon-found endpoints are handed to the dial callback. The same
// endpoint is handed at most once per cooldown (a peer beacons three times per burst);
// beyond that a token bucket caps hand-offs, so thousands of spoofed sources start at
// most `burst` dials at once and `perSecond` after that. Confirmed endpoints skip the
// bucket (not the cooldown) so that a flood cannot keep a known peer out.
class dialGate {
 public:
  using clock = std::chrono::steady_clock;
  struct limits {
    double burst = 32;
    double perSecond = 16;
    std::chrono::milliseconds cooldown{1000};
  };

  dialGate() : dialGate(limits{}) {}
  explicit dialGate(limits l) : l_(l), tokens_(l.burst) {}

  bool admit(const std::string& endpoint, bool confirmed, clock::time_point now);
  std::size_t tracked() const { return last_.size(); }

 private:
  limits l_;
  double tokens_;
  clock::time_point refilled_{};
  bool primed_ = false;
  std::unordered_map<std::string, clock::time_point> last_;
};

}  // namespace tesspipe::detail
