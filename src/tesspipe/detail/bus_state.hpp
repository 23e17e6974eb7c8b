// The bus's state and the work behind its API, shared by its units (bus.cpp, bus_send.cpp):
// the public Bus only forwards here, so its header shows callers nothing else.
#pragma once

#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "detail/bus_gate.hpp"
#include "detail/bus_places.hpp"
#include "detail/bus_send.hpp"
#include "detail/clip_guard.hpp"
#include "detail/commit_pool.hpp"
#include "detail/radar.hpp"
#include "detail/session.hpp"
#include "detail/session_budget.hpp"
#include "detail/session_stream.hpp"
#include "detail/tcp.hpp"
#include "detail/tls.hpp"
#include "tess/task_group.hpp"
#include "tesspipe/bus.hpp"

namespace tesspipe {

namespace detail {
// The host:port entries of a list of remembered endpoints ("[v6]:port" too); entries
// without a host or a valid port are skipped.
std::vector<std::pair<std::string, int>> knownEndpoints(const std::vector<std::string>& list);
}  // namespace detail

struct Bus::state {
  state(BusConfig c, std::size_t openFiles)
      : cfg(std::move(c)),
        handshakes(cfg.Limits.Handshakes, cfg.Limits.HandshakesPerHost, true),
        handshakeRate(cfg.Limits.HandshakeBurstPerHost, cfg.Limits.HandshakeEveryPerHost, 4096),
        dials(cfg.Limits.Dials, cfg.Limits.Dials, false),
        streams(std::make_shared<detail::streamBudget>(
            detail::streamLimits{.streams = MaxInboundStreams,
                                 .fileStreams = MaxInboundStreams,
                                 .imageBytes = MaxInboundImageBytes},
            detail::nodeStreamLimits(cfg.Limits.InboundStreams, cfg.Limits.InboundImageBytes,
                                     openFiles, cfg.Limits.DescriptorReserve))) {}

  // What the API calls do (bus.cpp).
  void connectEndpoint(const std::string& host, int port);
  void roamNow();
  void suspendSessions();
  void stop();
  std::vector<PeerInfo> peers() const;
  std::size_t peerCount() const;
  std::vector<PeerInfo> strangersNow() const;
  // The sessions a send goes to (every session for a zero target), as the sending
  // operations see them (bus_send.cpp).
  detail::sendTargets targets(const NodeID& target) const;

  void acceptLoop();
  void handshakeAndAdmit(std::unique_ptr<TlsConn> conn, bool outbound, std::stop_token evicted,
                         const std::function<void()>& settled);
  std::shared_ptr<PeerSession> makeSession(std::unique_ptr<TlsConn> conn, const NodeID& peer,
                                           const HelloPayload& hello, const std::string& host,
                                           bool outbound);
  // Which peers of the admitted sessions are not trusted now, and whether the newcomer
  // is; `known` are the sessions looked at.
  struct untrustedSnapshot {
    bool newcomerTrusted = true;
    std::set<NodeID> known;
    std::set<NodeID> untrusted;
  };
  untrustedSnapshot untrustedNow(const NodeID& newcomer) const;
  void onSessionClosed(PeerSession& s);
  void retire(const std::shared_ptr<PeerSession>& s);
  void meshWatchdog(std::stop_token st);
  bool isPeerOnline(const NodeID& id) const;
  // Whether a beacon of id is worth a dial: not for a peer online, nor for an untrusted
  // one that could not get a place, nor more than once every UntrustedRedial for one.
  bool wantsBeaconDial(const NodeID& id);
  void emitPeers();
  void reportStrangers();
  std::string alias() const;
  std::vector<std::shared_ptr<PeerSession>> targetSessions(const NodeID& target) const;

  const BusConfig cfg;
  // The bus that owns this state. Session callbacks, which may come a moment after the bus
  // is gone, act only while it can still be locked.
  std::weak_ptr<Bus> self;
  TLSConfig server;
  TLSConfig client;
  std::unique_ptr<TcpListener> ln;
  std::atomic<int> port{0};
  std::unique_ptr<radar> rdr;
  std::stop_source cancel;

  mutable std::mutex mu;  // guards the fields below
  std::map<NodeID, std::shared_ptr<PeerSession>> sessions;
  // Sessions closed by replacement or SuspendSessions, or that ended by themselves, whose
  // loops may still run; Stop waits for them too, so that no callback comes after it.
  std::vector<std::weak_ptr<PeerSession>> retired;
  std::set<std::string> dialing;
  // Peers this node is greeting on a connection it dialed: from its TLS handshake until
  // the connection is admitted or dropped. One at a time per peer (see handshakeAndAdmit).
  std::set<NodeID> greeting;
  detail::placeMemory untrustedMet{4096};  // untrusted peers that tried for a place
  detail::strangerBook strangers{256};     // untrusted peers whose hello came in
  bool closed = false;
  // Tests only (busProbe): called on the handshake's thread before a connection that
  // passed its hello is admitted (admitted false) and once its admission was decided
  // (true), so a test can order the admissions of two connections.
  std::shared_ptr<const std::function<void(const NodeID& peer, bool outbound, bool admitted)>>
      admitHook;

  clipEchoGuard clips;
  detail::slotGate handshakes;
  detail::rateGate handshakeRate;
  detail::slotGate dials;
  std::shared_ptr<detail::streamBudget> streams;  // shared by every session
  std::shared_ptr<detail::commitPool> commits = std::make_shared<detail::commitPool>();  // the same
  // OpenSSL's state of a task's thread (its random generators, its error queue) goes with
  // the task: a detached thread frees it only on its way out, which may come after the
  // waiter returned and the process ended.
  tess::taskGroup tasks{"a task", [] { OPENSSL_thread_stop(); }};
  std::atomic<bool> roaming{false};
  std::atomic<bool> roamPending{false};
  std::atomic<bool> emptySweeping{false};
  std::atomic<std::uint64_t> emitAsked{0};  // peer-list reports asked for
  std::atomic<bool> emitting{false};        // a task is delivering them
  std::vector<PeerInfo> strangersReported;  // the watchdog's last report
  std::jthread acceptThread;
  std::jthread watchdog;
};

}  // namespace tesspipe
