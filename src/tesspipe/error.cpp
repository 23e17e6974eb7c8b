#include "tesspipe/error.hpp"

namespace tesspipe {

// Never destroyed: threads that are still ending at exit may return these.

const Error& ErrClosed() {
  static const Error& e = *new Error(Error::Fixed("tesspipe: use of closed connection"));
  return e;
}
const Error& ErrDeadline() {
  static const Error& e = *new Error(Error::Fixed("tesspipe: i/o timeout"));
  return e;
}
const Error& ErrEOF() {
  static const Error& e = *new Error(Error::Fixed("tesspipe: connection closed by peer"));
  return e;
}
const Error& ErrUnexpectedEOF() {
  static const Error& e = *new Error(Error::Fixed("tesspipe: unexpected end of stream"));
  return e;
}
const Error& ErrCanceled() {
  static const Error& e = *new Error(Error::Fixed("tesspipe: operation canceled"));
  return e;
}

}  // namespace tesspipe
