// The bus: the peer link's one entry point for the application. It listens, dials what
// discovery or the application names, runs TLS and the hello on every connection, keeps
// at most one session per peer (the connection dialed by the smaller NodeID wins), and
// reports the sorted peer list.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "tesspipe/busapi.hpp"
#include "tesspipe/peer.hpp"
#include "tesspipe/timing.hpp"

namespace tesspipe {

struct Identity;
namespace detail {
class busProbe;
}  // namespace detail

inline constexpr int DefaultPort = 53319;
inline constexpr const char* DefaultAlias = "Tessivo";

// Bounds that keep a flood from exhausting the node. A connection beyond them is closed
// at once; a dial beyond them is not started. What the streams being received hold is
// bounded per session (MaxInboundStreams, MaxInboundImageBytes) and, all sessions
// together, by the node: a stream beyond a bound is refused unless one idle long enough,
// or one of a session holding far more streams, gives way.
struct BusLimits {
  std::size_t Handshakes = 64;        // TLS handshakes and hellos in flight
  std::size_t HandshakesPerHost = 8;  // of those, from one remote address
  // Handshakes one remote address may start: a burst, then one per period (0: unbounded).
  std::size_t HandshakeBurstPerHost = 8;
  std::chrono::milliseconds HandshakeEveryPerHost{1000};
  std::size_t Dials = 32;           // outbound dials in flight
  std::size_t Sessions = 512;       // admitted sessions
  std::size_t SessionsPerHost = 8;  // of those, with one remote address (one device each)
  // Of those, sessions of peers that Trusted does not accept: any host can mint such
  // identities, and each costs the application a listed peer. A trusted peer never waits
  // for them: at a bound, the untrusted session idle longest gives way to it.
  std::size_t UntrustedSessions = 16;
  std::size_t UntrustedSessionsPerHost = 2;
  // Untrusted peers listed without a session (see Strangers), in all and of one address.
  std::size_t UntrustedListed = 64;
  std::size_t UntrustedListedPerHost = 2;
  std::size_t InboundStreams = 1024;  // streams being received by all sessions
  std::int64_t InboundImageBytes = std::int64_t{256} << 20;  // clipboard image bytes in flight
  // Open-file descriptors kept free of received files for the listener, handshakes and
  // sessions (at most half of the process's limit, which the bus raises to the hard one).
  std::size_t DescriptorReserve = 1024;
};

struct BusConfig {
  const ::tesspipe::Identity* Identity = nullptr;  // required; must outlive the bus
  std::function<std::string()> Alias{};            // asked for every hello and beacon
  std::string Model{};
  std::string Platform{};
  std::string Addr{};  // host:port; empty: port 53319 on every address, else any free port
  std::function<std::string()> ReceiveDir{};
  std::function<bool()> AutoAccept{};  // absent: always accept
  // Whether content from this peer is accepted at all (absent: every peer). Sessions form
  // with every peer; an untrusted one's clipboard text is dropped and each stream it opens
  // is refused with "device not trusted" before anything is stored. Asked on the peer's
  // read loop for every text and stream, so a change takes effect at once.
  std::function<bool(const NodeID&)> Trusted{};
  bool DisableRadar = false;  // no LAN discovery and no watchdog
  std::vector<std::string> KnownEndpoints{};
  std::function<void(const std::vector<PeerInfo>&)> OnPeersChanged{};
  // The list of Strangers changed; checked every AddrCheckEvery while discovery runs.
  std::function<void(const std::vector<PeerInfo>&)> OnStrangersChanged{};
  std::function<void(const std::string&)> OnEndpointSeen{};
  std::function<void(const PeerInfo&, const std::string&)> OnClipText{};
  std::function<void(const PeerInfo&, const std::vector<std::uint8_t>&)> OnClipImage{};
  std::function<void(const TransferProgress&)> OnProgress{};
  std::function<void(const PeerInfo&, const ReceivedFile&)> OnFileReceived{};
  // A file being received ended without a file: the sender aborted or went away, the
  // receiver refused it midway (size, digest, storage), it was idle too long or gave way,
  // or the session closed. Gets the file's name as the sender gave it and why, so that
  // what showed its progress can end. Not called for clipboard images.
  std::function<void(const PeerInfo&, const std::string& name, const std::string& why)>
      OnStreamEnded{};
  BusTiming Timing{};
  BusLimits Limits{};
  // Lines for the node's log, a few a run (the open-file limit raised at start, once a
  // process; the temporary files of interrupted receives that the start removed from the
  // receive folder); absent: standard error.
  std::function<void(const std::string&)> OnLog{};
};

class Bus;

// Listens and starts the accept loop, discovery and the watchdog. Fails with
// "tesspipe: nil identity", "tesspipe: listen tcp: %w", or "tesspipe: start: no thread
// for ..." when the system has no thread for the accept loop or the watchdog.
Result<std::shared_ptr<Bus>> StartBus(BusConfig cfg);

class Bus final : public BusAPI {
 public:
  ~Bus() override;  // stops the bus and waits for its tasks
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  int Port() const override;
  void ConnectEndpoint(const std::string& host, int port) override;
  void RoamNow() override;
  void SuspendSessions() override;
  void Stop() override;

  std::vector<PeerInfo> Peers() const override;
  std::size_t PeerCount() const override;
  // Untrusted peers without a session here whose hello came in (a connection refused
  // for want of a place, or a session that ended) and that are still heard from: what a
  // device trusted by nobody yet needs to be seen by every node around, not only by the
  // few it holds places for. Sorted like Peers.
  std::vector<PeerInfo> Strangers() const;

  Status PushClipText(std::stop_token ctx, const std::string& text, bool automatic,
                      const NodeID& target) override;
  Status PushClipImage(std::stop_token ctx, std::span<const std::uint8_t> png, bool automatic,
                       const NodeID& target) override;
  Status SendFiles(std::stop_token ctx, const std::vector<OutgoingFile>& files,
                   std::function<void(std::int64_t, std::int64_t)> progress,
                   const NodeID& target) override;
  bool ShouldSuppressClipFiles(const std::vector<std::string>& paths, bool automatic) override;

 private:
  friend Result<std::shared_ptr<Bus>> StartBus(BusConfig cfg);
  friend class detail::busProbe;  // what tests look at
  struct state;
  explicit Bus(std::unique_ptr<state> st);

  std::unique_ptr<state> st_;
};

}  // namespace tesspipe
