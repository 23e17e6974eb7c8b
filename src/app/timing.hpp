#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/clipboard_sync.hpp"

namespace tessivo {

// Every window and limit of the core, measured on the platform's clock. Production keeps
// the defaults; tests may shorten them.
struct appTiming {
  clipGuardTiming guard{};
  std::chrono::nanoseconds poll = std::chrono::milliseconds(650);
  std::int64_t autoFileLimit = 26214400;  // larger clipboard files are not sent unasked
  std::chrono::nanoseconds textLimit = std::chrono::seconds(6);
  std::chrono::nanoseconds imageLimit = std::chrono::seconds(30);
  // A batch of files ends when nothing of it moved for this long, however long it runs.
  std::chrono::nanoseconds batchStall = std::chrono::minutes(1);
  // Files received within this time of each other enter the feed in one update, and a
  // run that goes on enters it at most this often.
  std::chrono::nanoseconds receivedRun = std::chrono::milliseconds(250);
  std::chrono::nanoseconds receivedRunMax = std::chrono::seconds(1);
  std::chrono::nanoseconds connectLimit = std::chrono::seconds(8);  // connectToAddress
  std::chrono::milliseconds serviceStartPause{150};  // before the k-th start attempt: k times
  std::chrono::seconds refreshInterval{900};
  // Questions about untrusted peers: at most askCap wait, and an address gets a new one
  // at most once per askInterval. After a question's notification, the ones that follow
  // within notifyWindow are told in one notification at its end.
  std::size_t askCap = 8;
  std::chrono::nanoseconds askInterval = std::chrono::seconds(60);
  std::chrono::nanoseconds notifyWindow = std::chrono::seconds(60);
  // The app's own asks for a look around the LAN (a return from the background, a network
  // change, a wake) are at least this far apart: each is a /24 sweep, and the bus roams
  // by itself when its addresses change and sweeps while it has no peer.
  std::chrono::nanoseconds roamSpacing = std::chrono::seconds(60);
};

}  // namespace tessivo
