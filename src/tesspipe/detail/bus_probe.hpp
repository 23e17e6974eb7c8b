// What tests look at inside a running bus: tasks running now (handshakes, dials, roams),
// dials in progress, whether one endpoint is being dialed, and the direction of the
// session to a peer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "detail/bus_state.hpp"
#include "detail/session.hpp"
#include "tesspipe/hostport.hpp"

namespace tesspipe::detail {

class busProbe {
 public:
  explicit busProbe(const Bus& bus) : st_(*bus.st) {}

  std::size_t tasksInFlight() const { return st_.tasks.running(); }
  std::size_t dialsInFlight() const {
    std::lock_guard lock(st_.mu);
    return st_.dialing.size();
  }
  bool isDialing(const std::string& host, int port) const {
    std::lock_guard lock(st_.mu);
    return st_.dialing.contains(joinHostPort(host, port));
  }
  std::optional<bool> sessionOutbound(const NodeID& peer) const {
    std::lock_guard lock(st_.mu);
    auto it = st_.sessions.find(peer);
    if (it == st_.sessions.end()) return std::nullopt;
    return it->second->outbound;
  }

 private:
  const Bus::state& st_;
};

}  // namespace tesspipe::detail
