#include "detail/radar.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "detail/radar_limits.hpp"
#include "detail/radar_socket.hpp"
#include "detail/sockopt.hpp"
#include "tess/thread_start.hpp"
#include "tesspipe/hostport.hpp"

namespace tesspipe {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReceiveBuffer = 512;
constexpr std::size_t kMaxTargets = 512;
constexpr std::size_t kParallelProbes = 128;
constexpr auto kProbeTimeout = 180ms;
constexpr std::chrono::milliseconds kBurstDelays[] = {0ms, 250ms, 900ms};
// How long one receive waits before the read loop looks at its stop token again.
constexpr auto kReceiveSlice = 100ms;
constexpr IPv4Addr kLimitedBroadcast{255, 255, 255, 255};
constexpr IPv4Addr kAnyAddress{0, 0, 0, 0};

}  // namespace

std::vector<std::string> buildSubnetTargets(const std::vector<InterfaceNetwork>& nets) {
  const auto own = lanAddressesOf(nets);
  std::vector<std::string> out;
  std::set<std::string> seen(own.begin(), own.end());
  for (const auto& n : nets) {
    for (int host = 1; host <= 254; ++host) {
      if (out.size() >= kMaxTargets) return out;
      IPv4Addr a{n.IP[0], n.IP[1], n.IP[2], static_cast<std::uint8_t>(host)};
      auto text = ipv4String(a);
      if (seen.insert(text).second) out.push_back(std::move(text));
    }
  }
  return out;
}

radar::radar(AliasFn aliasFn, PortFn tcpPortFn, OnlineFn isOnline, DialFn dialPeer, NodeID selfID)
    : selfID_(selfID),
      aliasFn_(std::move(aliasFn)),
      tcpPortFn_(std::move(tcpPortFn)),
      isOnline_(std::move(isOnline)),
      dialPeer_(std::move(dialPeer)),
      knownIPs_(std::make_unique<detail::endpointBook>()),
      beaconDials_(std::make_unique<detail::dialGate>()) {}

radar::~radar() { Stop(); }

std::unique_ptr<radar> newRadar(radar::AliasFn aliasFn, radar::PortFn tcpPortFn,
                                radar::OnlineFn isOnline, radar::DialFn dialPeer, NodeID selfID) {
  return std::make_unique<radar>(std::move(aliasFn), std::move(tcpPortFn), std::move(isOnline),
                                 std::move(dialPeer), selfID);
}

Status radar::Start() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return fail("tesspipe: discovery stopped");
    if (started_) return {};
    started_ = true;
  }
  auto s = detail::openUDP(kAnyAddress, kDiscoveryPort);
  if (!s) s = detail::openUDP(kAnyAddress, 0);
  if (!s) {
    std::lock_guard lk(mu_);
    started_ = false;  // a later Start may try again
    return fail(Error::Wrap("tesspipe: open discovery socket", s.error()));
  }
  (void)detail::setMulticastTTL(*s, 1);
  (void)detail::setMulticastLoop(*s, true);
  {
    std::unique_lock lk(sockMu_);
    pc_ = *s;
  }
  refreshMulticastGroups();
  // Without its read loop the radar goes on as without a socket: sweeps and beacons out.
  auto r = tess::startThread("the beacon read loop", [this](std::stop_token st) { readLoop(st); });
  if (!r) return fail(r.error());
  reader_ = std::move(*r);
  return {};
}

void radar::Stop() {
  std::call_once(once_, [this] {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    // The reader waits in short slices, so it sees the stop within one of them; only
    // then is the socket closed, so no receive can use a reused descriptor.
    if (reader_.joinable()) {
      reader_.request_stop();
      reader_.join();
    }
    std::unique_lock lk(sockMu_);
    if (pc_ != detail::invalidSocket) {
      detail::closeSocket(pc_);
      pc_ = detail::invalidSocket;
    }
  });
}

bool radar::sweepInProgress() const {
  std::lock_guard lk(mu_);
  return sweeping_;
}

std::vector<std::pair<std::string, int>> radar::knownEndpoints() const {
  std::lock_guard lk(mu_);
  return knownIPs_->snapshot();
}

int radar::beaconPort() const {
  std::shared_lock lk(sockMu_);
  return pc_ == detail::invalidSocket ? 0 : detail::localPort(pc_);
}

void radar::rememberEndpoint(const std::string& host, int port) {
  if (host.empty() || port <= 0) return;
  std::lock_guard lk(mu_);
  knownIPs_->remember(host, port, true);
}

void radar::refreshMulticastGroups() {
  // Listed before taking mu_: no lock is held across the system's interface listing.
  auto nets = networksFn ? networksFn() : std::vector<InterfaceNetwork>{};
  std::lock_guard lk(mu_);
  // Stop closes the socket only after setting `closed_` under mu_, so pc_ stays open
  // for as long as mu_ is held here.
  if (!started_ || closed_ || pc_ == detail::invalidSocket) return;
  for (const auto& n : nets) {
    const int idx = n.Interface.Index;
    if (!(n.Interface.Flags & FlagMulticast) || joined_.contains(idx)) continue;
    if (detail::joinGroup(pc_, group_, idx)) joined_.insert(idx);
  }
  if (joined_.empty()) (void)detail::joinGroup(pc_, group_, 0);
}

std::string radar::beaconBytes() const {
  const std::string alias = aliasFn_ ? aliasFn_() : std::string();
  const int port = tcpPortFn_ ? tcpPortFn_() : 0;
  return encodeBeacon(selfID_, port, alias);
}

void radar::BroadcastBeacon() {
  refreshMulticastGroups();
  const auto beacon = beaconBytes();
  const auto nets = networksFn ? networksFn() : std::vector<InterfaceNetwork>{};
  std::shared_lock lk(sockMu_);
  if (pc_ == detail::invalidSocket) return;
  for (const auto& n : nets) {
    if (n.Broadcast) {
      (void)detail::sendTo(pc_, beacon, *n.Broadcast, kDiscoveryPort);
      // A socket bound to the network's own address makes the datagram leave through
      // that network even where the system would route the broadcast elsewhere.
      if (auto t = detail::openUDP(n.IP, 0)) {
        (void)detail::sendTo(*t, beacon, *n.Broadcast, kDiscoveryPort);
        detail::closeSocket(*t);
      }
    }
    if (n.Interface.Flags & FlagMulticast) {
      (void)detail::setMulticastInterface(pc_, n.Interface.Index);
      (void)detail::sendTo(pc_, beacon, group_, kDiscoveryPort);
    }
  }
  (void)detail::sendTo(pc_, beacon, kLimitedBroadcast, kDiscoveryPort);
}

void radar::BurstBeacons(std::stop_token ctx) {
  std::mutex m;
  std::condition_variable_any cv;
  for (auto delay : kBurstDelays) {
    if (delay > 0ms) {
      std::unique_lock lk(m);
      cv.wait_for(lk, ctx, delay, [] { return false; });
    }
    if (ctx.stop_requested()) return;
    BroadcastBeacon();
  }
}

void radar::readLoop(std::stop_token st) {
  std::array<char, kReceiveBuffer> buf{};
  while (!st.stop_requested()) {
    auto r = detail::receiveFrom(pc_, buf, kReceiveSlice);
    if (!r) {
      {
        std::lock_guard lk(mu_);
        if (closed_) return;
      }
      // A failing socket is not given up on, but it must not spin a core either.
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (!*r) continue;
    handleDatagram(std::string_view(buf.data(), (*r)->size), (*r)->from);
  }
}

void radar::handleDatagram(std::string_view data, const IPv4Addr& from) {
  auto b = decodeBeacon(data);
  if (!b || b->ID == selfID_ || b->ID.IsZero()) return;
  if (isOnline_ && isOnline_(b->ID)) return;
  const std::string host = ipv4String(from);
  const int port = b->Port;
  bool admitted = false;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    knownIPs_->remember(host, port, false);
    admitted = beaconDials_->admit(joinHostPort(host, port), knownIPs_->isConfirmed(host),
                                   detail::dialGate::clock::now());
  }
  if (admitted && dialPeer_) dialPeer_(host, port);
}

void radar::probeTCPAndDial(std::stop_token ctx, const std::string& host, int port,
                            const std::vector<InterfaceNetwork>& nets) {
  // Probes go over IPv4 to address literals only: nothing is resolved by name.
  auto ip = parseIPv4(host);
  if (!ip || port <= 0 || port > 65535) return;
  if (!detail::probeConnect(*ip, port, localIPForPeerIn(nets, host), kProbeTimeout, ctx)) return;
  if (dialPeer_) dialPeer_(host, port);
}

void radar::SweepSubnets(std::stop_token ctx) {
  std::vector<std::pair<std::string, int>> work;
  {
    std::lock_guard lk(mu_);
    if (sweeping_ || closed_) return;
    sweeping_ = true;
    work = knownIPs_->snapshot();
  }
  struct unmark {
    radar* r;
    ~unmark() {
      std::lock_guard lk(r->mu_);
      r->sweeping_ = false;
    }
  } guard{this};

  // Remembered endpoints share the sweep's workers instead of a task each, so a book
  // filled by a flood cannot start hundreds of threads; they go first and the sweep
  // waits for them as well.
  // One listing serves the whole sweep (which lasts about a second) instead of one per
  // probe; a change of the networks starts a new sweep anyway.
  const auto nets = networksFn ? networksFn() : std::vector<InterfaceNetwork>{};
  const auto targets = buildSubnetTargets(nets);
  std::set<std::string> remembered53319;
  for (const auto& [host, port] : work) {
    if (port == kDiscoveryPort) remembered53319.insert(host);
  }
  for (const auto& t : targets) {
    if (!remembered53319.contains(t)) work.emplace_back(t, kDiscoveryPort);
  }
  if (work.empty()) return;

  std::atomic<std::size_t> next{0};
  const std::size_t workers = std::min(work.size(), kParallelProbes);
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      auto w = tess::startThread("a sweep worker", [&] {
        for (;;) {
          if (ctx.stop_requested()) return;
          const std::size_t k = next.fetch_add(1);
          if (k >= work.size()) return;
          probeTCPAndDial(ctx, work[k].first, work[k].second, nets);
        }
      });
      // Out of threads: the workers that run share the work, and without any the sweep
      // is skipped this time.
      if (!w) break;
      pool.push_back(std::move(*w));
    }
  }  // joins the workers
}

}  // namespace tesspipe
