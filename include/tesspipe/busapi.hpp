// The application's whole view of the peer link: shared records, content limits and
// BusAPI, which the real Bus implements and the app tests replace with a fake. Kept free
// of OpenSSL so UI code that includes it never sees crypto headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "tesspipe/error.hpp"
#include "tesspipe/nodeid.hpp"
#include "tesspipe/peer.hpp"

namespace tesspipe {

// A clipboard image is held in memory by the receiver, up to this size (inclusive).
inline constexpr std::int64_t MaxClipImageBytes = 33554432;
// Clipboard text longer than this (UTF-8 bytes) is not sent.
inline constexpr std::size_t MaxClipTextBytes = 262144;

// Content of a file being sent, read in order until Read returns 0.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to buf.size() bytes; 0 at the end of the content.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  virtual void Close() {}
};

// The content of a file on disk, opened for reading now. Fails with
// "tesspipe: open %q: %s" when the file cannot be opened.
Result<std::unique_ptr<ByteSource>> OpenFileSource(const std::string& path);

// A file to send.
struct OutgoingFile {
  std::string Name{};  // may be a relative path, "/" between segments
  std::int64_t Size = 0;
  std::int64_t ModUnix = 0;
  std::string MIME{};
  bool Clipboard = false;
  // Opens the content; called once per target peer.
  std::function<Result<std::unique_ptr<ByteSource>>()> Open{};
};

// Everything the application does with a running bus; the real Bus implements it and the
// application core's tests give it a fake. The sending operations block until done:
// call them from a task of your own. A zero target addresses every connected peer.
class BusAPI {
 public:
  virtual ~BusAPI() = default;

  // The TCP port the bus listens on.
  virtual int Port() const = 0;
  // Dials host:port in the background unless it is being dialed, a live session to it
  // exists, the dial bound is reached or the bus is stopped.
  virtual void ConnectEndpoint(const std::string& host, int port) = 0;
  // Starts a discovery pass in the background (nothing without discovery).
  virtual void RoamNow() = 0;
  // Closes every session without reporting; listening and discovery go on.
  virtual void SuspendSessions() = 0;
  // Ends everything and waits until no callback runs any more (from a callback it cannot
  // wait for that callback). The sessions first get a short time (BusTiming::StopDrain)
  // to write the control frames already queued, such as clipboard text being pushed. Afterwards the
  // peer list is empty and every send fails with ErrNoPeers(). A second call does nothing.
  virtual void Stop() = 0;

  // Sends clipboard text and returns when every target's connection has taken the frame.
  // Errors: ClipEchoSuppressed() when automatic sync would return a peer's own content,
  // ErrNoPeers() with nobody to send to, a "tesspipe: clipboard text too long ..." error
  // past MaxClipTextBytes, ErrCanceled() once ctx fires. Empty text is a no-op. All
  // targets are attempted and the first failure wins.
  virtual Status PushClipText(std::stop_token ctx, const std::string& text, bool automatic,
                              const NodeID& target) = 0;
  // A clipboard image (PNG bytes), as PushClipText.
  virtual Status PushClipImage(std::stop_token ctx, std::span<const std::uint8_t> png,
                               bool automatic, const NodeID& target) = 0;
  // Files, peer by peer and file by file; the first failure ends the send (a peer with
  // auto-receive paused: an error that is ErrPeerPaused(); one that does not trust this
  // device: ErrPeerNotTrusted()). progress (may be empty) gets the bytes sent so far and
  // the grand total over all peers. A triggered ctx ends the send within one chunk with
  // ErrCanceled(), and the peer drops the file it was receiving.
  virtual Status SendFiles(std::stop_token ctx, const std::vector<OutgoingFile>& files,
                           std::function<void(std::int64_t, std::int64_t)> progress,
                           const NodeID& target) = 0;
  // True when an automatic push of these clipboard files would echo a receipt.
  virtual bool ShouldSuppressClipFiles(const std::vector<std::string>& paths, bool automatic) = 0;

  // The connected peers, by alias and then by the hex of their NodeID.
  virtual std::vector<PeerInfo> Peers() const = 0;
  virtual std::size_t PeerCount() const = 0;
};

}  // namespace tesspipe
