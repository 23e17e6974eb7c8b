// The bus's private state, shared by its units (bus.cpp, bus_send.cpp).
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
#include "detail/clip_guard.hpp"
#include "detail/radar.hpp"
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
  state(const BusLimits& l, std::size_t openFiles)
      : handshakes(l.Handshakes, l.HandshakesPerHost, true),
        handshakeRate(l.HandshakeBurstPerHost, l.HandshakeEveryPerHost, 4096),
        dials(l.Dials, l.Dials, false),
        streams(std::make_shared<detail::streamBudget>(
            detail::streamLimits{.streams = MaxInboundStreams,
                                 .fileStreams = MaxInboundStreams,
                                 .imageBytes = MaxInboundImageBytes},
            detail::nodeStreamLimits(l.InboundStreams, l.InboundImageBytes, openFiles,
                                     l.DescriptorReserve))) {}

  TLSConfig server;
  TLSConfig client;
  std::unique_ptr<TcpListener> ln;
  std::atomic<int> port{0};
  std::unique_ptr<radar> rdr;
  std::stop_source cancel;

  mutable std::mutex mu;  // guards the fields below
  std::map<NodeID, std::shared_ptr<PeerSession>> sessions;
  // Sessions closed by replacement or SuspendSessions whose loops may still run; Stop
  // waits for them too, so that no callback comes after it.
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
