// The durations of the peer link, each with its production value. Production keeps the
// defaults; tests shrink them.
#pragma once

#include <chrono>

namespace tesspipe {

// Every duration of a session. Production uses the defaults; tests shrink them.
struct SessionTiming {
  std::chrono::nanoseconds PingInterval = std::chrono::seconds(4);
  std::chrono::nanoseconds SilenceLimit =
      std::chrono::seconds(14);  // closed at the next tick after
  std::chrono::nanoseconds ReadTimeout = std::chrono::seconds(16);
  std::chrono::nanoseconds CtrlWriteTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds DataWriteTimeout = std::chrono::seconds(20);
  std::chrono::nanoseconds MaxRTTSample = std::chrono::seconds(10);  // exclusive
  // How long a stream sender that gives up waits for room for its abort frame: it holds
  // a cancelled caller only briefly, never for a whole write deadline.
  std::chrono::nanoseconds AbortRoomWait = std::chrono::seconds(1);
  // A stream being received that got nothing for this long is ended (looked at with
  // every ping), its temporary file removed.
  std::chrono::nanoseconds StreamIdleLimit = std::chrono::seconds(30);
  // At a stream limit, a stream idle this long gives way to a new one.
  std::chrono::nanoseconds StreamGiveWayIdle = std::chrono::seconds(2);
  // How long a clipboard text's sender waits for the peer to say whether it took it; a
  // peer that says nothing in time counts as having taken it.
  std::chrono::nanoseconds TakenWait = std::chrono::seconds(2);
};

// Every duration the bus waits for. Production keeps the defaults; tests shrink them.
struct BusTiming {
  std::chrono::milliseconds Handshake{4000};      // TLS handshake, and the hello after it
  std::chrono::milliseconds DialTimeout{2000};    // TCP connect
  std::chrono::milliseconds DialSkipLive{6000};   // ConnectEndpoint skips a session heard within
  std::chrono::milliseconds ReplaceSilent{5000};  // a session silent longer may be replaced
  std::chrono::milliseconds Online{10000};        // isPeerOnline window
  std::chrono::milliseconds RoamAfterClose{400};
  std::chrono::milliseconds BeaconEvery{2500};
  std::chrono::milliseconds AddrCheckEvery{2000};
  std::chrono::milliseconds EmptySweepEvery{6000};
  std::chrono::milliseconds EmptySweepLimit{4000};
  std::chrono::milliseconds RoamLimit{5000};
  // Stop gives the sessions' write loops this long, all together, to write the control
  // frames already queued (clipboard text, acknowledgements) before closing them.
  std::chrono::milliseconds StopDrain{500};
  // When the untrusted places are all taken, one whose session offered no content for
  // this long gives way to an untrusted newcomer: a peer that never held a place and
  // first connected within UntrustedNewcomer.
  std::chrono::milliseconds UntrustedRotate{120000};
  std::chrono::milliseconds UntrustedNewcomer{60000};
  // A beacon of an untrusted peer leads to a dial at most this often.
  std::chrono::milliseconds UntrustedRedial{30000};
  SessionTiming Session{};  // the sessions' own durations
};

}  // namespace tesspipe
