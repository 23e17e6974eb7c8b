// The peer link's error values: tess::Error with the peer link's names, and the fixed
// errors a caller branches on, recognised by identity with Error::is (never by text).
#pragma once

#include "tess/error.hpp"
#include "tess/fmt.hpp"

namespace tesspipe {

using tess::Error;
using tess::errorf;
using tess::fail;
using tess::Result;
using tess::Status;

// The connection was closed on this side (by Close, from any thread).
const Error& ErrClosed();
// A read or write deadline passed: "tesspipe: i/o timeout". A caller that puts a time
// limit on an operation reports the limit's expiry with this error too.
const Error& ErrDeadline();
// The peer ended the byte stream cleanly before any byte of the requested unit.
const Error& ErrEOF();
// The byte stream ended in the middle of a unit (a frame header or payload).
const Error& ErrUnexpectedEOF();
// The caller's cancellation token was triggered: "tesspipe: operation canceled".
const Error& ErrCanceled();
// A push or send found no session to address: "tesspipe: no connected peers".
const Error& ErrNoPeers();
// The peer refused a stream because it has auto-receive paused. The error a sender gets
// keeps the peer's text ("tesspipe: peer rejected stream: auto-receive paused") and wraps
// this value, so test it with Error::is.
const Error& ErrPeerPaused();
// The peer refused a stream because it does not trust this device. As ErrPeerPaused: the
// sender's error reads "tesspipe: peer rejected stream: device not trusted" and wraps this.
const Error& ErrPeerNotTrusted();
// Clipboard text longer than a frame can carry, refused before anything is sent. The
// error reads "tesspipe: clipboard text too long (N bytes, at most M)" and wraps this.
const Error& ErrTextTooLong();
// Returned when automatic sync would bounce a peer's content straight back to it:
// "tesspipe: clipboard echo suppressed".
const Error& ClipEchoSuppressed();

}  // namespace tesspipe
