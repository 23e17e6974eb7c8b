// What tests look at inside a running bus: tasks running now (handshakes, dials, roams),
// dials in progress, whether one endpoint is being dialed, the direction and the
// connection of the session to a peer, and the sessions to a peer still open. And a hook
// that lets a test order admissions.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "detail/bus_state.hpp"
#include "detail/session.hpp"
#include "tesspipe/hostport.hpp"

namespace tesspipe::detail {

class busProbe {
 public:
  explicit busProbe(const Bus& bus) : st_(*bus.st_) {}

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
  // The local and the remote address of the registered session's connection.
  std::optional<std::pair<std::string, std::string>> sessionAddrs(const NodeID& peer) const {
    std::lock_guard lock(st_.mu);
    auto it = st_.sessions.find(peer);
    if (it == st_.sessions.end()) return std::nullopt;
    return std::pair{it->second->localAddr(), it->second->remoteAddr()};
  }
  // Sessions to `peer` not closed yet, registered or replaced.
  std::size_t openSessions(const NodeID& peer) const {
    std::lock_guard lock(st_.mu);
    std::size_t n = 0;
    auto it = st_.sessions.find(peer);
    if (it != st_.sessions.end() && !it->second->IsClosed()) ++n;
    for (const auto& w : st_.retired) {
      auto s = w.lock();
      if (s && s->id == peer && !s->IsClosed() && (it == st_.sessions.end() || s != it->second))
        ++n;
    }
    return n;
  }
  // Set before the bus has any connection; see Bus::state::admitHook.
  void setAdmitHook(std::function<void(const NodeID&, bool outbound, bool admitted)> hook) {
    std::lock_guard lock(st_.mu);
    st_.admitHook = std::make_shared<const decltype(hook)>(std::move(hook));
  }

 private:
  Bus::state& st_;
};

}  // namespace tesspipe::detail
