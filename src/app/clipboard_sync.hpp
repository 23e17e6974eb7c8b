// clipGuard stops incoming and outgoing sync from echoing into each other: what we
// placed on the clipboard ourselves is not picked up again, the flurry of change events
// one write causes counts once, and a repeat of the same content inside the resend
// window is dropped. One mutex covers each call, so poller and writer never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/loop.hpp"

namespace tessivo {

struct clipGuardTiming {
  std::chrono::nanoseconds writeSuppression = std::chrono::milliseconds(1500);
  std::chrono::nanoseconds staleWrite = std::chrono::milliseconds(2500);
  std::chrono::nanoseconds ownWriteMemory = std::chrono::seconds(15);
  std::chrono::nanoseconds resendWindow = std::chrono::milliseconds(1800);
  std::chrono::nanoseconds mapPruning = std::chrono::seconds(30);
};

class clipGuard {
 public:
  using clock = std::function<platform::SteadyTime()>;
  explicit clipGuard(clock now, clipGuardTiming timing = {}) : now_(std::move(now)), t_(timing) {}

  // Around every clipboard write by the app: the key of the content written (may be
  // empty), then the change count read right after the write (negative: unknown).
  void BeginProgrammaticWrite(const std::string& key);
  void FinishProgrammaticWrite(std::int64_t count);
  // Baseline tracking while automatic sync is idle.
  void PassiveSyncChangeCount(std::int64_t count);
  // Starts a poll cycle: its epoch, or false while a write, a suppression or another
  // cycle is under way. Every started cycle ends with EndRead.
  std::pair<std::uint64_t, bool> TryBeginRead();
  void EndRead();
  // Whether the cycle of epoch should read the content for this count.
  bool ShouldInspectChangeCount(std::uint64_t epoch, std::int64_t count);
  // Whether the content with key may be sent automatically; claims it when so.
  bool ClaimAutoOutbound(std::uint64_t epoch, const std::string& key);
  // Whether a send the user asked for may go (not within the resend window).
  bool AllowManualSend(const std::string& key, bool setCurrent);

  // For tests and diagnostics.
  std::string currentSig() const;

 private:
  void pruneLocked(platform::SteadyTime now);
  bool younger(const std::map<std::string, platform::SteadyTime>& m, const std::string& key,
               platform::SteadyTime now, std::chrono::nanoseconds window) const;

  clock now_;
  clipGuardTiming t_;
  mutable std::mutex mu;
  bool seeded = false;
  std::int64_t lastChangeCount = 0;
  bool reseedPending = false;
  std::int64_t pendingWrites = 0;
  platform::SteadyTime pendingSince{};
  platform::SteadyTime suppressUntil{};
  std::uint64_t writeEpoch = 0;
  bool reading = false;
  std::string currentSig_;
  std::map<std::string, platform::SteadyTime> programmatic;
  std::map<std::string, platform::SteadyTime> lastSent;
};

}  // namespace tessivo
