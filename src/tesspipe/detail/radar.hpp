// LAN discovery: UDP beacons (multicast, subnet and limited broadcast), TCP sweeps of
// the /24 around each own address, and re-probes of remembered endpoints. Everything
// found is handed to the bus's dial callback, which decides whether to dial for real.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "detail/netaddr.hpp"
#include "detail/radar_beacon.hpp"
#include "tesspipe/error.hpp"
#include "tesspipe/identity.hpp"

namespace tesspipe {

// Hosts to sweep: every a.b.c.1-254 of the /24 around each network's address (whatever
// its real mask), without own addresses and duplicates, at most 512.
std::vector<std::string> buildSubnetTargets(const std::vector<InterfaceNetwork>& nets);

namespace detail {
class endpointBook;
class dialGate;
}  // namespace detail

// Discovery for one node. Callbacks may be empty. dialPeer must return quickly (the
// bus's ConnectEndpoint starts its own task); it is called from the read loop and the
// sweep workers.
//
// A flood of beacons (spoofed source addresses are cheap) is bounded here: the same
// endpoint is handed on at most once a second, all beacon-found endpoints together at
// most 32 at once and 16 a second after that (known peers skip that cap), and at most
// 256 endpoints are remembered, peers confirmed by a hello kept before beacon-only
// ones. Remembered endpoints are probed by the sweep's 128 workers, not a task each.
class radar {
 public:
  using AliasFn = std::function<std::string()>;
  using PortFn = std::function<int()>;
  using OnlineFn = std::function<bool(const NodeID&)>;
  using DialFn = std::function<void(const std::string& host, int port)>;

  radar(AliasFn aliasFn, PortFn tcpPortFn, OnlineFn isOnline, DialFn dialPeer, NodeID selfID);
  ~radar();
  radar(const radar&) = delete;
  radar& operator=(const radar&) = delete;

  // Opens the beacon socket (port 53319, else any free port), joins the multicast group
  // and starts the read loop. On failure (no socket, or no thread for the read loop) the
  // radar keeps working without receiving beacons.
  Status Start();
  // Closes the beacon socket and ends the read loop; later calls do nothing.
  void Stop();

  // Records the latest port of a peer's address, to be probed again on every sweep.
  void rememberEndpoint(const std::string& host, int port);
  // One beacon to every network's broadcast address (from the beacon socket and from
  // one bound to the network's address), to the group on each multicast interface and
  // to 255.255.255.255. Send failures are ignored.
  void BroadcastBeacon();
  // Three beacons spread over about a second (0, 0.25, 1.15 s) so one lost datagram does
  // not hide us; returns at once if ctx is cancelled.
  void BurstBeacons(std::stop_token ctx);
  // Probes remembered endpoints and the /24 around each own address; returns when done.
  // A sweep asked for while one runs returns at once.
  void SweepSubnets(std::stop_token ctx);

  // One received datagram from `from`, as the read loop hands it on: a beacon of
  // another node that has no live session is remembered and, within the dial bounds,
  // handed to dialPeer.
  void handleDatagram(std::string_view data, const IPv4Addr& from);

  // Whether a sweep is running.
  bool sweepInProgress() const;
  // The remembered endpoints, most recently seen first.
  std::vector<std::pair<std::string, int>> knownEndpoints() const;
  // The local UDP port of the beacon socket, 0 without one.
  int beaconPort() const;

  // Networks and probe targets come from these; tests replace them. Set before Start.
  std::function<std::vector<InterfaceNetwork>()> networksFn = PhysicalLANNetworks;

 private:
  void refreshMulticastGroups();
  void readLoop(std::stop_token st);
  void probeTCPAndDial(std::stop_token ctx, const std::string& host, int port,
                       const std::vector<InterfaceNetwork>& nets);
  std::string beaconBytes() const;

  NodeID selfID_;
  AliasFn aliasFn_;
  PortFn tcpPortFn_;
  OnlineFn isOnline_;
  DialFn dialPeer_;
  std::intptr_t pc_ = -1;  // beacon socket, -1 without one
  IPv4Addr group_{239, 255, 77, 77};

  mutable std::mutex mu_;  // guards the fields below
  bool closed_ = false;
  bool started_ = false;
  bool sweeping_ = false;
  std::set<int> joined_;
  std::unique_ptr<detail::endpointBook> knownIPs_;
  std::unique_ptr<detail::dialGate> beaconDials_;

  // Sends hold it shared; Stop holds it exclusively to close pc_, so no send ever uses a
  // closed (or reused) descriptor. The socket is non-blocking, so sends never wait.
  mutable std::shared_mutex sockMu_;
  std::once_flag once_;
  std::jthread reader_;
};

// A radar, not started.
std::unique_ptr<radar> newRadar(radar::AliasFn aliasFn, radar::PortFn tcpPortFn,
                                radar::OnlineFn isOnline, radar::DialFn dialPeer, NodeID selfID);

}  // namespace tesspipe
