// The peer link's error values: tess::Error with the peer link's names.
#pragma once

#include "tess/error.hpp"
#include "tess/fmt.hpp"

namespace tesspipe {

using tess::Error;
using tess::errorf;
using tess::fail;
using tess::Result;
using tess::Status;

}  // namespace tesspipe
