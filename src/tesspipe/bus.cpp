// The bus: listener, dials, handshakes and admission, the set of sessions, the peer list
// and the watchdog that keeps discovery going.
#include "tesspipe/bus.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <set>
#include <thread>

#include "detail/bus_hello.hpp"
#include "detail/bus_state.hpp"
#include "detail/fdlimit.hpp"
#include "detail/radar.hpp"
#include "detail/session.hpp"
#include "detail/tcp.hpp"
#include "detail/tls.hpp"
#include "detail/wire.hpp"
#include "tess/fmt.hpp"
#include "tess/thread_start.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/filestore.hpp"
#include "tesspipe/peertext.hpp"

namespace tesspipe {

namespace {

using namespace std::chrono_literals;

// The IP of a remote address. An IPv4 peer reached through the dual-stack listener shows
// as "::ffff:a.b.c.d"; it is the IPv4 address that discovery and the application know.
std::string hostOf(const std::string& addr) {
  auto hp = splitHostPort(addr);
  if (!hp) return {};
  return std::string(unmapIPv4(hp->first));
}

// Sleeps for d unless st is stopped first; true when the whole time passed.
bool sleepFor(std::stop_token st, std::chrono::nanoseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, st, d, [] { return false; }) && !st.stop_requested();
}

// Runs fn(limit) with a token stopped after `limit` or when `parent` stops. Without a
// thread for the timer fn is skipped.
template <class F>
void withLimit(std::stop_token parent, std::chrono::nanoseconds limit, F&& fn) {
  std::stop_source lim;
  std::stop_callback link(parent, [&] { lim.request_stop(); });
  auto timer = tess::startThread("a time limit", [&](std::stop_token t) {
    sleepFor(t, limit);
    lim.request_stop();
  });
  if (!timer) return;
  fn(lim.get_token());
  lim.request_stop();
  timer->request_stop();
}

}  // namespace

Bus::Bus(std::unique_ptr<state> st) : st_(std::move(st)) {}

Bus::~Bus() {
  st_->stop();
  if (st_->acceptThread.joinable()) st_->acceptThread.join();
  if (st_->watchdog.joinable()) st_->watchdog.join();
  st_->tasks.wait();
}

Result<std::shared_ptr<Bus>> StartBus(BusConfig cfg) {
  if (cfg.Identity == nullptr) return fail("tesspipe: nil identity");
  const bool fallback = cfg.Addr.empty();
  auto ln = TcpListener::Listen(fallback ? joinHostPort("", DefaultPort) : cfg.Addr);
  if (!ln && fallback) ln = TcpListener::Listen(":0");
  if (!ln) return fail(errorf("tesspipe: listen tcp: %w", ln.error()));

  auto server = ServerTLSConfig(*cfg.Identity);
  if (!server) return fail(server.error());
  auto client = ClientTLSConfig(*cfg.Identity);
  if (!client) return fail(client.error());

  const auto files = detail::raiseOpenFileLimit();
  if (!files.note.empty()) {
    if (cfg.OnLog) {
      cfg.OnLog(files.note);
    } else {
      std::fprintf(stderr, "%s\n", files.note.c_str());
    }
  }
  auto b = std::shared_ptr<Bus>(new Bus(std::make_unique<Bus::state>(std::move(cfg), files.limit)));
  auto& s = *b->st_;
  s.self = b;
  s.server = *server;
  s.client = *client;
  s.ln = std::move(*ln);
  s.port = s.ln->Port();
  Bus::state* raw = &s;
  // The radar exists before any task that may read it runs.
  if (!s.cfg.DisableRadar) {
    s.rdr = newRadar([raw] { return raw->alias(); }, [raw] { return raw->port.load(); },
                     [raw](const NodeID& id) { return !raw->wantsBeaconDial(id); },
                     [raw](const std::string& host, int port) { raw->connectEndpoint(host, port); },
                     s.cfg.Identity->ID);
    for (const auto& [host, port] : detail::knownEndpoints(s.cfg.KnownEndpoints)) {
      s.rdr->rememberEndpoint(host, port);
    }
  }
  // A node that cannot run these is no node: the bus is stopped again and start fails.
  auto accept = tess::startThread("the accept loop", [raw] { raw->acceptLoop(); });
  if (!accept) return fail(Error::Wrap("tesspipe: start", accept.error()));
  s.acceptThread = std::move(*accept);
  if (s.rdr) {
    (void)s.rdr->Start();  // without its socket the radar still sweeps and beacons out
    auto dog = tess::startThread("the mesh watchdog",
                                 [raw, tok = s.cancel.get_token()] { raw->meshWatchdog(tok); });
    if (!dog) return fail(Error::Wrap("tesspipe: start", dog.error()));
    s.watchdog = std::move(*dog);
  }
  // Temporary files of receives that a crash or a kill cut short would stay for good;
  // they are removed once, off the caller's thread, as a large folder takes a while.
  if (s.cfg.ReceiveDir) {
    (void)s.tasks.spawn([dir = s.cfg.ReceiveDir, log = s.cfg.OnLog, tok = s.cancel.get_token()] {
      const auto swept = RemoveLeftoverParts(dir(), tok);
      if (swept.Removed == 0) return;
      const std::string note = tess::sprintf(
          "tesspipe: removed %d temporary files (%d bytes) that interrupted receives left",
          swept.Removed, swept.Bytes);
      if (log) {
        log(note);
      } else {
        std::fprintf(stderr, "%s\n", note.c_str());
      }
    });
  }
  return b;
}

std::vector<std::pair<std::string, int>> detail::knownEndpoints(
    const std::vector<std::string>& list) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& ep : list) {
    auto hp = splitHostPort(ep);
    if (hp && !hp->first.empty() && hp->second > 0) out.push_back(std::move(*hp));
  }
  return out;
}

int Bus::Port() const { return st_->port.load(); }
void Bus::ConnectEndpoint(const std::string& host, int port) { st_->connectEndpoint(host, port); }
void Bus::RoamNow() { st_->roamNow(); }
void Bus::SuspendSessions() { st_->suspendSessions(); }
void Bus::Stop() { st_->stop(); }
std::vector<PeerInfo> Bus::Peers() const { return st_->peers(); }
std::size_t Bus::PeerCount() const { return st_->peerCount(); }
std::vector<PeerInfo> Bus::Strangers() const { return st_->strangersNow(); }

std::string Bus::state::alias() const {
  // Cleaned as peers clean it, so the hello and the beacon carry what peers will show.
  std::string a = cfg.Alias ? CleanAlias(cfg.Alias()) : std::string();
  return a.empty() ? std::string(DefaultAlias) : a;
}

void Bus::state::acceptLoop() {
  auto backoff = 10ms;
  for (;;) {
    auto c = ln->Accept();
    if (!c) {
      if (c.error().is(ErrClosed()) || cancel.stop_requested()) return;
      // Out of descriptors for the connection's own wake-up pipe and the like: the
      // flood or the handshakes that hold them end soon; keep accepting afterwards.
      sleepFor(cancel.get_token(), backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(500));
      continue;
    }
    backoff = 10ms;
    // Each handshake costs a thread and descriptors for up to the handshake limit, and
    // its key exchange a good deal of CPU, so one remote address starts only a few a
    // second, only a bounded number run at once, and one address gets a share of them.
    // Beyond that the connection is closed at once: a real peer dials again.
    const std::string host = hostOf((*c)->RemoteAddr());
    if (!handshakeRate.take(host, std::chrono::steady_clock::now())) continue;
    auto slot = handshakes.tryEnter(host);
    if (!slot) continue;
    auto tls = TlsConn::Server(std::move(*c), server);
    if (!tls) continue;
    // Without a thread the connection closes unanswered, as a full gate closes it.
    (void)tasks.spawn([this, slot = std::move(*slot), conn = std::move(*tls)]() mutable {
      handshakeAndAdmit(std::move(conn), false, slot.evicted(), [&slot] { slot.settle(); });
      slot.release();
    });
  }
}

void Bus::state::connectEndpoint(const std::string& host, int port) {
  if (host.empty() || port <= 0 || port > 65535) return;
  const std::string ep = joinHostPort(host, port);
  std::optional<detail::slotGate::ticket> slot;
  {
    std::lock_guard lock(mu);
    if (closed || dialing.contains(ep)) return;
    for (const auto& [id, s] : sessions) {
      if (s->ip == host && s->hello.ListenPort == port &&
          s->SinceLastRecv() < cfg.Timing.DialSkipLive)
        return;
    }
    slot = dials.tryEnter(ep);
    if (!slot) return;
    dialing.insert(ep);
  }
  const bool started = tasks.spawn([this, ep, host, slot = std::move(*slot)]() mutable {
    std::string local;
    if (auto ip = LocalIPForPeer(host)) local = ipv4String(*ip);
    auto tcp = DialTCP(ep, cfg.Timing.DialTimeout, local, cancel.get_token());
    if (tcp) {
      auto tls = TlsConn::Client(std::move(*tcp), client);
      if (tls) handshakeAndAdmit(std::move(*tls), true, {}, nullptr);
    }
    std::lock_guard lock(mu);
    dialing.erase(ep);
  });
  if (!started) {
    std::lock_guard lock(mu);
    dialing.erase(ep);
  }
}

void Bus::state::handshakeAndAdmit(std::unique_ptr<TlsConn> conn, bool outbound,
                                   std::stop_token evicted, const std::function<void()>& settled) {
  // Stop closes every connection still in its handshake, which wakes its waits, and so
  // does the handshake gate when it wants the slot for a newcomer (during TLS only). Once
  // the session owns the connection, Stop reaches it through the session instead.
  std::optional<std::stop_callback<std::function<void()>>> onStop, onEvict;
  onStop.emplace(cancel.get_token(), [c = conn.get()] { c->Close(); });
  onEvict.emplace(evicted, [c = conn.get()] { c->Close(); });
  if (!conn->Handshake(deadlineIn(cfg.Timing.Handshake))) return;
  // Only a handshake still in TLS may be asked to give way: once this side's hello is out,
  // the peer may admit the connection at any moment, and closing it then would cost the
  // peer a session it already reported.
  onEvict.reset();
  if (settled) settled();
  auto peer = PeerNodeIDFromTLS(conn->ConnectionState());
  if (!peer || peer->IsZero() || *peer == cfg.Identity->ID) return;

  // Both ends must keep the same connection, and each picks the newest in the winning
  // direction. Two connections this node dialed to one peer (two addresses of it, a beacon
  // and a sweep) could reach the two ends in either order, and each end would then keep
  // the one the other closed. So this node greets a peer on one connection of its own at
  // a time, and not at all while a live session makes the new one pointless: its own
  // live outbound session, or any live session when the new one is in the losing
  // direction (both ends would refuse it). Such a connection is closed before its hello,
  // so the peer never admits it. Connections the peer dials are its own to order.
  struct greetingMark {
    Bus::state* st = nullptr;
    NodeID peer{};
    // Called with st->mu held, when the connection's admission is decided.
    void endLocked() {
      if (st) st->greeting.erase(peer);
      st = nullptr;
    }
    ~greetingMark() {
      if (!st) return;
      std::lock_guard lock(st->mu);
      st->greeting.erase(peer);
    }
  } mark;
  const bool preferred = outbound == (cfg.Identity->ID < *peer);
  if (outbound) {
    std::lock_guard lock(mu);
    if (closed) return;
    auto it = sessions.find(*peer);
    if (it != sessions.end() && it->second->SinceLastRecv() <= cfg.Timing.ReplaceSilent &&
        (it->second->outbound || !preferred))
      return;
    if (!greeting.insert(*peer).second) return;
    mark.st = this;
    mark.peer = *peer;
  }

  const std::string mine = EncodeHello(
      {.Alias = alias(), .Model = cfg.Model, .Platform = cfg.Platform, .ListenPort = port.load()});
  conn->SetDeadline(deadlineIn(cfg.Timing.Handshake));
  // Both sides write their hello at once, neither waiting for the other's.
  Status wrote;
  Result<Frame> got = fail(ErrClosed());
  {
    auto writer = tess::startThread("a hello", [&] {
      wrote =
          writeFrame(*conn, FrameHello, 0, 0,
                     std::span(reinterpret_cast<const std::uint8_t*>(mine.data()), mine.size()));
    });
    if (!writer) return;  // the connection is refused
    got = readFrame(*conn);
    if (!got) conn->Close();  // no reason to let the write run to its deadline
  }
  conn->SetDeadline(NoDeadline);
  if (!wrote || !got || got->Type != FrameHello) return;
  auto hello = DecodeHello(
      std::string_view(reinterpret_cast<const char*>(got->Payload.data()), got->Payload.size()));
  if (!hello) return;
  if (hello->Alias.empty()) hello->Alias = peer->Hex().substr(0, 8);

  const std::string host = hostOf(conn->RemoteAddr());
  if (hello->ListenPort > 0) {
    if (rdr) rdr->rememberEndpoint(host, static_cast<int>(hello->ListenPort));
    if (cfg.OnEndpointSeen && !host.empty()) {
      cfg.OnEndpointSeen(joinHostPort(host, static_cast<int>(hello->ListenPort)));
    }
  }

  onStop.reset();
  auto session = makeSession(std::move(conn), *peer, *hello, host, outbound);
  if (!session) return;
  const untrustedSnapshot trust = untrustedNow(*peer);
  const PeerInfo info = session->Info();

  decltype(admitHook) hook;
  std::shared_ptr<PeerSession> gaveWay;
  {
    std::lock_guard lock(mu);
    hook = admitHook;
  }
  if (hook) (*hook)(*peer, outbound, false);
  std::shared_ptr<PeerSession> replaced;
  const bool admitted = [&] {
    std::unique_lock lock(mu);
    mark.endLocked();
    if (closed) {
      lock.unlock();
      session->Close();
      return false;
    }
    if (!trust.newcomerTrusted) strangers.met(info, std::chrono::steady_clock::now());
    auto it = sessions.find(*peer);
    if (it != sessions.end()) {
      const bool live = it->second->SinceLastRecv() <= cfg.Timing.ReplaceSilent;
      if (live && !preferred) {
        lock.unlock();
        session->Close();
        return false;
      }
      replaced = std::exchange(it->second, session);
    } else {
      // A device is one NodeID: a few per address are a NAT or a multi-user machine,
      // hundreds are one host minting identities to take the node's places.
      std::vector<detail::placeHolder> held;
      held.reserve(sessions.size());
      for (const auto& [id, s] : sessions) {
        // A session admitted since the snapshot counts as untrusted and just active,
        // so that admissions at the same moment cannot overrun the untrusted budget.
        const bool known = trust.known.contains(id);
        held.push_back({.id = id,
                        .host = s->ip,
                        .trusted = known && !trust.untrusted.contains(id),
                        .idle = known ? s->SinceLastOffer() : std::chrono::nanoseconds(0)});
      }
      const bool newcomer =
          !trust.newcomerTrusted && untrustedMet.tryFor(*peer, std::chrono::steady_clock::now(),
                                                        cfg.Timing.UntrustedNewcomer);
      const auto choice = detail::choosePlace(
          held, {.id = *peer, .host = host, .trusted = trust.newcomerTrusted, .idle = {}}, newcomer,
          {.sessions = cfg.Limits.Sessions,
           .sessionsPerHost = cfg.Limits.SessionsPerHost,
           .untrusted = cfg.Limits.UntrustedSessions,
           .untrustedPerHost = cfg.Limits.UntrustedSessionsPerHost,
           .rotateIdle = cfg.Timing.UntrustedRotate});
      if (!choice.admit) {
        lock.unlock();
        session->Close();
        return false;
      }
      if (choice.giveWay) {
        auto out = sessions.find(*choice.giveWay);
        gaveWay = std::move(out->second);
        sessions.erase(out);
      }
      if (!trust.newcomerTrusted) untrustedMet.held(*peer);
      sessions.emplace(*peer, session);
    }
    // Started before the lock is released: from then on Stop or SuspendSessions may
    // close it at any moment, which must not race with its loops being set up. Starting
    // only creates the write and read loops; none of them can call back before we let go.
    if (!session->start()) {
      // No thread for it: the session is refused, and a session it was to replace stays.
      if (replaced) {
        sessions[*peer] = std::move(replaced);
      } else {
        sessions.erase(*peer);
      }
      if (gaveWay) sessions.emplace(gaveWay->id, std::move(gaveWay));
      lock.unlock();
      session->CloseAndWait();
      return false;
    }
    return true;
  }();
  if (hook) (*hook)(*peer, outbound, true);
  if (!admitted) return;
  for (const auto& old : {replaced, gaveWay}) {
    if (!old) continue;
    retire(old);
    old->Close();
  }
  emitPeers();
}

Bus::state::untrustedSnapshot Bus::state::untrustedNow(const NodeID& newcomer) const {
  untrustedSnapshot out;
  out.newcomerTrusted = !cfg.Trusted || cfg.Trusted(newcomer);
  {
    std::lock_guard lock(mu);
    for (const auto& [id, s] : sessions) out.known.insert(id);
  }
  // The application's answer, asked with no lock of the bus held.
  if (cfg.Trusted) {
    for (const auto& id : out.known) {
      if (!cfg.Trusted(id)) out.untrusted.insert(id);
    }
  }
  return out;
}

std::shared_ptr<PeerSession> Bus::state::makeSession(std::unique_ptr<TlsConn> conn,
                                                     const NodeID& peer, const HelloPayload& hello,
                                                     const std::string& host, bool outbound) {
  // Sessions may outlive the bus by a moment (their tasks end after Close), so their
  // callbacks reach it only while it still exists.
  const std::weak_ptr<Bus> bus = self;
  sessionCallbacks cb;
  cb.receiveDir = cfg.ReceiveDir;
  cb.autoAccept = cfg.AutoAccept;
  if (cfg.Trusted) cb.trusted = [trusted = cfg.Trusted, peer] { return trusted(peer); };
  cb.onRTT = [this, bus] {
    if (auto alive = bus.lock()) emitPeers();
  };
  cb.onClipText = [this, bus](const PeerInfo& p, const std::string& text) {
    auto alive = bus.lock();
    if (alive && clips.acceptInboundClip(CanonicalTextKey(text)) && cfg.OnClipText)
      cfg.OnClipText(p, text);
  };
  cb.onClipImg = [this, bus](const PeerInfo& p, const std::vector<std::uint8_t>& png) {
    auto alive = bus.lock();
    if (alive && clips.acceptInboundClip(CanonicalImageKey(png)) && cfg.OnClipImage)
      cfg.OnClipImage(p, png);
  };
  cb.onFileDone = [this, bus](const PeerInfo& p, const ReceivedFile& f) {
    auto alive = bus.lock();
    if (!alive) return;
    if (f.Clipboard && !f.Path.empty()) {
      const std::string paths[] = {f.Path};
      if (!clips.acceptInboundClip(CanonicalFilesKey(paths))) return;  // stored, not reported
    }
    if (cfg.OnFileReceived) cfg.OnFileReceived(p, f);
  };
  cb.onProgress = cfg.OnProgress;
  cb.onStreamEnded = cfg.OnStreamEnded;
  cb.onClosed = [this, bus](PeerSession& s) {
    if (auto alive = bus.lock()) onSessionClosed(s);
  };
  return newPeerSession(hello, host,
                        sessionBase{.id = peer,
                                    .conn = std::move(conn),
                                    .outbound = outbound,
                                    .cb = std::move(cb),
                                    .timing = cfg.Timing.Session,
                                    .budget = streams,
                                    .commits = commits});
}

void Bus::state::onSessionClosed(PeerSession& s) {
  bool roam = false;
  {
    std::lock_guard lock(mu);
    auto it = sessions.find(s.id);
    if (it == sessions.end() || it->second.get() != &s) return;
    // Its loop goes on to report the change below, so a Stop that comes meanwhile must
    // wait for it, as for a replaced session: no callback may follow Stop.
    std::erase_if(retired, [](const std::weak_ptr<PeerSession>& w) { return w.expired(); });
    retired.push_back(it->second);
    sessions.erase(it);
    roam = rdr && !closed;
  }
  emitPeers();
  // One delayed roam covers every session that closes at once (a Wi-Fi drop).
  if (roam && !roamPending.exchange(true)) {
    if (!tasks.spawn([this] {
          const bool waited = sleepFor(cancel.get_token(), cfg.Timing.RoamAfterClose);
          roamPending = false;
          if (waited) roamNow();
        })) {
      roamPending = false;
    }
  }
}

void Bus::state::roamNow() {
  if (!rdr || cancel.stop_requested()) return;
  // A pass already running covers this request: a sweep asked for meanwhile would
  // return at once anyway.
  if (roaming.exchange(true)) return;
  if (!tasks.spawn([this] {
        withLimit(cancel.get_token(), cfg.Timing.RoamLimit, [&](std::stop_token lim) {
          // Without a thread for the burst the sweep still runs; the watchdog's next
          // beacon stands in for it.
          auto burst = tess::startThread("a beacon burst", [&] { rdr->BurstBeacons(lim); });
          rdr->SweepSubnets(lim);
        });
        roaming = false;
      })) {
    roaming = false;
  }
}

void Bus::state::meshWatchdog(std::stop_token tok) {
  auto joined = [] {
    std::string s;
    for (const auto& a : LANAddresses()) {
      if (!s.empty()) s += ',';
      s += a;
    }
    return s;
  };
  std::string addrs = joined();
  roamNow();
  using clock = std::chrono::steady_clock;
  auto nextBeacon = clock::now() + cfg.Timing.BeaconEvery;
  auto nextAddr = clock::now() + cfg.Timing.AddrCheckEvery;
  auto nextSweep = clock::now() + cfg.Timing.EmptySweepEvery;
  std::mutex m;
  std::condition_variable_any cv;
  while (!tok.stop_requested()) {
    {
      std::unique_lock lock(m);
      cv.wait_until(lock, tok, std::min({nextBeacon, nextAddr, nextSweep}), [] { return false; });
    }
    if (tok.stop_requested()) return;
    const auto now = clock::now();
    if (now >= nextBeacon) {
      rdr->BroadcastBeacon();
      nextBeacon = now + cfg.Timing.BeaconEvery;
    }
    if (now >= nextAddr) {
      if (auto a = joined(); a != addrs) {
        addrs = std::move(a);
        roamNow();
      }
      reportStrangers();
      nextAddr = now + cfg.Timing.AddrCheckEvery;
    }
    if (now >= nextSweep) {
      if (peerCount() == 0 && !emptySweeping.exchange(true)) {
        if (!tasks.spawn([this] {
              withLimit(cancel.get_token(), cfg.Timing.EmptySweepLimit,
                        [&](std::stop_token lim) { rdr->SweepSubnets(lim); });
              emptySweeping = false;
            })) {
          emptySweeping = false;
        }
      }
      nextSweep = now + cfg.Timing.EmptySweepEvery;
    }
  }
}

bool Bus::state::wantsBeaconDial(const NodeID& id) {
  {
    std::lock_guard lock(mu);
    strangers.heard(id, std::chrono::steady_clock::now());
  }
  if (isPeerOnline(id)) return false;
  if (!cfg.Trusted || cfg.Trusted(id)) return true;
  const untrustedSnapshot now = untrustedNow(id);
  std::lock_guard lock(mu);
  return untrustedMet.mayDial(id, std::chrono::steady_clock::now(), cfg.Timing.UntrustedNewcomer,
                              cfg.Timing.UntrustedRedial,
                              now.untrusted.size() >= cfg.Limits.UntrustedSessions);
}

bool Bus::state::isPeerOnline(const NodeID& id) const {
  std::lock_guard lock(mu);
  auto it = sessions.find(id);
  return it != sessions.end() && it->second->SinceLastRecv() < cfg.Timing.Online;
}

std::vector<PeerInfo> Bus::state::peers() const {
  std::vector<PeerInfo> out;
  {
    std::lock_guard lock(mu);
    out.reserve(sessions.size());
    for (const auto& [id, s] : sessions) out.push_back(s->Info());
  }
  // The map is ordered by NodeID bytes, whose order is the order of their hex, so a
  // stable sort by alias leaves equal aliases ordered by hex.
  std::stable_sort(out.begin(), out.end(),
                   [](const PeerInfo& a, const PeerInfo& b) { return a.Alias < b.Alias; });
  return out;
}

std::vector<PeerInfo> Bus::state::strangersNow() const {
  std::vector<PeerInfo> out;
  {
    std::lock_guard lock(mu);
    out = strangers.listed(std::chrono::steady_clock::now(), cfg.Timing.Online,
                           cfg.Limits.UntrustedListed, cfg.Limits.UntrustedListedPerHost,
                           [this](const NodeID& id) { return sessions.contains(id); });
  }
  // One trusted since it was met is no stranger; asked with no lock of the bus held.
  if (cfg.Trusted) std::erase_if(out, [this](const PeerInfo& p) { return cfg.Trusted(p.ID); });
  std::stable_sort(out.begin(), out.end(),
                   [](const PeerInfo& a, const PeerInfo& b) { return a.Alias < b.Alias; });
  return out;
}

void Bus::state::reportStrangers() {
  if (!cfg.OnStrangersChanged) return;
  auto now = strangersNow();
  const auto same = [](const PeerInfo& a, const PeerInfo& b) {
    return a.ID == b.ID && a.Alias == b.Alias && a.IP == b.IP && a.ListenPort == b.ListenPort;
  };
  if (std::ranges::equal(now, strangersReported, same)) return;
  strangersReported = now;
  cfg.OnStrangersChanged(now);
}

std::size_t Bus::state::peerCount() const {
  std::lock_guard lock(mu);
  return sessions.size();
}

void Bus::state::emitPeers() {
  if (!cfg.OnPeersChanged) return;
  // Reports come from many tasks at once. Delivered side by side, a list taken before a
  // change could arrive after the list taken after it, and the application would keep a
  // stale peer list until the next change. So one task at a time delivers, and it
  // delivers again while changes were asked to be reported meanwhile: the last report
  // is always taken after the last change. No lock is held while the callback runs.
  emitAsked.fetch_add(1);
  for (;;) {
    if (emitting.exchange(true)) return;  // the task delivering now reports this change
    std::uint64_t seen = 0;
    do {
      seen = emitAsked.load();
      cfg.OnPeersChanged(peers());
    } while (emitAsked.load() != seen);
    emitting.store(false);
    // A change asked for after the last check, while this task still held the turn.
    if (emitAsked.load() == seen) return;
  }
}

void Bus::state::suspendSessions() {
  std::map<NodeID, std::shared_ptr<PeerSession>> taken;
  {
    std::lock_guard lock(mu);
    taken.swap(sessions);
  }
  for (auto& [id, s] : taken) {
    retire(s);
    s->Close();
  }
}

void Bus::state::stop() {
  std::map<NodeID, std::shared_ptr<PeerSession>> taken;
  std::vector<std::weak_ptr<PeerSession>> ended;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    closed = true;
    taken.swap(sessions);
    ended.swap(retired);
  }
  cancel.request_stop();
  if (rdr) rdr->Stop();
  ln->Close();
  const Deadline drained = deadlineIn(cfg.Timing.StopDrain);
  for (auto& [id, s] : taken) s->drainCtrl(drained);
  for (auto& [id, s] : taken) s->CloseAndWait();
  for (auto& w : ended) {
    if (auto s = w.lock()) s->CloseAndWait();
  }
  // Once Stop returns no callback runs any more, unless Stop was called from one.
  const auto me = std::this_thread::get_id();
  if (acceptThread.joinable() && acceptThread.get_id() != me) acceptThread.join();
  if (watchdog.joinable() && watchdog.get_id() != me) watchdog.join();
  if (!tasks.inTask()) tasks.wait();
}

void Bus::state::retire(const std::shared_ptr<PeerSession>& s) {
  std::lock_guard lock(mu);
  std::erase_if(retired, [](const std::weak_ptr<PeerSession>& w) { return w.expired(); });
  retired.push_back(s);
}

std::vector<std::shared_ptr<PeerSession>> Bus::state::targetSessions(const NodeID& target) const {
  std::vector<std::shared_ptr<PeerSession>> out;
  std::lock_guard lock(mu);
  if (target.IsZero()) {
    for (const auto& [id, s] : sessions) out.push_back(s);
  } else if (auto it = sessions.find(target); it != sessions.end()) {
    out.push_back(it->second);
  }
  return out;
}

}  // namespace tesspipe
