#include "tesspipe/error.hpp"

namespace tesspipe {

using tess::fixedError;

const Error& ErrClosed() {
  static const Error& e = fixedError("tesspipe: use of closed connection");
  return e;
}
const Error& ErrDeadline() {
  static const Error& e = fixedError("tesspipe: i/o timeout");
  return e;
}
const Error& ErrEOF() {
  static const Error& e = fixedError("tesspipe: connection closed by peer");
  return e;
}
const Error& ErrUnexpectedEOF() {
  static const Error& e = fixedError("tesspipe: unexpected end of stream");
  return e;
}
const Error& ErrCanceled() {
  static const Error& e = fixedError("tesspipe: operation canceled");
  return e;
}
const Error& ErrNoPeers() {
  static const Error& e = fixedError("tesspipe: no connected peers");
  return e;
}
const Error& ErrPeerPaused() {
  static const Error& e = fixedError("tesspipe: auto-receive paused");
  return e;
}
const Error& ErrPeerNotTrusted() {
  static const Error& e = fixedError("tesspipe: device not trusted");
  return e;
}
const Error& ErrTextTooLong() {
  static const Error& e = fixedError("tesspipe: clipboard text too long");
  return e;
}
const Error& ClipEchoSuppressed() {
  static const Error& e = fixedError("tesspipe: clipboard echo suppressed");
  return e;
}

}  // namespace tesspipe
