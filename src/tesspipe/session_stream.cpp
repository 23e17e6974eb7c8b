// The receiving side of clipboard text and streams, run by the session's read loop.
#include "tesspipe/session.hpp"

namespace tesspipe {

void PeerSession::handleClipText(std::vector<std::uint8_t> payload) {
  if (cb_.autoAccept && !cb_.autoAccept()) return;
  if (payload.empty()) return;
  if (cb_.onClipText) cb_.onClipText(Info(), std::string(payload.begin(), payload.end()));
}

// TODO(streams): open a temporary file or memory buffer per stream, write data, commit on
// close with the digest check, acknowledge, report progress. Until then streams are
// ignored and their senders see no acknowledgement.
void PeerSession::handleStreamOpen(std::uint32_t, std::vector<std::uint8_t>) {}
void PeerSession::handleStreamData(std::uint32_t, std::vector<std::uint8_t>) {}
void PeerSession::handleStreamClose(std::uint32_t, std::vector<std::uint8_t>) {}
// TODO(streams): hand the decoded acknowledgement to the sender waiting for it.
void PeerSession::handleStreamAck(std::uint32_t, std::vector<std::uint8_t>) {}
void PeerSession::handleStreamAbort(std::uint32_t) {}

void PeerSession::closeStreams() {
  std::lock_guard lk(mu_);
  // TODO(streams): abort every temporary file and wake every acknowledgement waiter.
}

}  // namespace tesspipe
