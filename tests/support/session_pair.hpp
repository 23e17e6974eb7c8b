// Sessions for tests: two sessions joined by an in-memory pipe, or one session whose peer
// is a raw pipe end that the test drives frame by frame; shortened timings; and a wait
// for a condition with a time limit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "detail/session.hpp"
#include "support/duplex_pipe.hpp"

namespace tesstest {

// The session's timings shrunk about 200 times: a ping every 20 ms, silence after 70 ms.
inline tesspipe::SessionTiming fastTiming() {
  using namespace std::chrono_literals;
  tesspipe::SessionTiming t;
  t.PingInterval = 20ms;
  t.SilenceLimit = 70ms;
  t.ReadTimeout = 80ms;
  t.CtrlWriteTimeout = 1s;
  t.DataWriteTimeout = 1s;
  return t;
}

inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline tesspipe::NodeID testNodeID(std::uint8_t first) {
  tesspipe::NodeID id;
  id.Bytes[0] = first;
  id.Bytes[15] = 1;
  return id;
}

inline std::shared_ptr<tesspipe::PeerSession> makeSession(
    std::unique_ptr<tesspipe::Conn> conn, tesspipe::sessionCallbacks cb,
    tesspipe::SessionTiming timing, std::uint8_t peer, std::string alias = "peer",
    std::shared_ptr<tesspipe::detail::streamBudget> budget = nullptr,
    std::shared_ptr<const tesspipe::detail::sessionClock> clock = nullptr,
    std::shared_ptr<tesspipe::detail::commitPool> commits = nullptr) {
  return tesspipe::newPeerSession(
      tesspipe::HelloPayload{
          .Alias = std::move(alias), .Model = "model", .Platform = "linux", .ListenPort = 53319},
      "127.0.0.1",
      tesspipe::sessionBase{.id = testNodeID(peer),
                            .conn = std::move(conn),
                            .outbound = peer == 2,
                            .cb = std::move(cb),
                            .timing = timing,
                            .budget = std::move(budget),
                            .clock = std::move(clock),
                            .commits = std::move(commits)});
}

struct SessionPair {
  std::shared_ptr<tesspipe::PeerSession> a, b;  // a's peer is node 2, b's is node 1
  SessionPair(std::shared_ptr<tesspipe::PeerSession> x, std::shared_ptr<tesspipe::PeerSession> y)
      : a(std::move(x)), b(std::move(y)) {}
  SessionPair(SessionPair&&) = default;
  ~SessionPair() {
    // Waiting lets each session's threads end inside the test that made them.
    if (a) a->CloseAndWait();
    if (b) b->CloseAndWait();
  }
};

// Two started sessions over one pipe.
inline SessionPair makeSessionPair(tesspipe::sessionCallbacks cbA, tesspipe::sessionCallbacks cbB,
                                   tesspipe::SessionTiming timing = fastTiming()) {
  auto [x, y] = DuplexPipe::Make();
  SessionPair p{makeSession(std::move(x), std::move(cbA), timing, 2, "b"),
                makeSession(std::move(y), std::move(cbB), timing, 1, "a")};
  p.a->start();
  p.b->start();
  return p;
}

// One started session; the test plays its peer on `peer`.
struct RawPeer {
  std::shared_ptr<tesspipe::PeerSession> s;
  std::unique_ptr<DuplexPipe::End> peer;
  RawPeer(std::shared_ptr<tesspipe::PeerSession> x, std::unique_ptr<DuplexPipe::End> y)
      : s(std::move(x)), peer(std::move(y)) {}
  RawPeer(RawPeer&&) = default;
  ~RawPeer() {
    if (s) s->CloseAndWait();
  }
};

// Sessions given one budget share the node's bounds on streams being received (and then
// one clock). With a clock, the session and its end of the pipe run on it; the test's
// end keeps the steady clock.
inline RawPeer makeRawPeer(tesspipe::sessionCallbacks cb,
                           tesspipe::SessionTiming timing = fastTiming(),
                           std::size_t pipeCapacity = 1 << 20,
                           std::shared_ptr<tesspipe::detail::streamBudget> budget = nullptr,
                           std::uint8_t peer = 2,
                           std::shared_ptr<const tesspipe::detail::sessionClock> clock = nullptr,
                           std::shared_ptr<tesspipe::detail::commitPool> commits = nullptr) {
  auto [x, y] = DuplexPipe::Make(pipeCapacity, clock);
  RawPeer r{makeSession(std::move(x), std::move(cb), timing, peer, "peer", std::move(budget),
                        std::move(clock), std::move(commits)),
            std::move(y)};
  r.s->start();
  return r;
}

}  // namespace tesstest
