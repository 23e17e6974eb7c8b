// The peer link's error values: tess::Error with the peer link's names, and the fixed
// errors of its transports, recognised by identity with Error::is.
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
// A read or write deadline passed.
const Error& ErrDeadline();
// The peer ended the byte stream cleanly before any byte of the requested unit.
const Error& ErrEOF();
// The byte stream ended in the middle of a unit (a frame header or payload).
const Error& ErrUnexpectedEOF();
// The caller's cancellation token was triggered.
const Error& ErrCanceled();

}  // namespace tesspipe
