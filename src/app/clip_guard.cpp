#include "app/clipboard_sync.hpp"

namespace tessivo {

void clipGuard::BeginProgrammaticWrite(const std::string& key) {
  std::lock_guard l(mu);
  auto now = now_();
  ++writeEpoch;
  ++pendingWrites;
  pendingSince = now;
  reseedPending = true;
  suppressUntil = now + t_.writeSuppression;
  if (!key.empty()) {
    currentSig_ = key;
    programmatic[key] = now;
  }
  pruneLocked(now);
}

void clipGuard::FinishProgrammaticWrite(std::int64_t c) {
  std::lock_guard l(mu);
  if (pendingWrites > 0) --pendingWrites;
  if (c < 0) return;  // the suppression runs out by itself
  seeded = true;
  lastChangeCount = c;
  if (pendingWrites == 0) {
    reseedPending = false;
    suppressUntil = {};
  }
}

void clipGuard::PassiveSyncChangeCount(std::int64_t c) {
  std::lock_guard l(mu);
  if (c < 0 || pendingWrites > 0) return;
  if (!seeded || c != lastChangeCount) {
    seeded = true;
    lastChangeCount = c;
    reseedPending = false;
  }
}

std::pair<std::uint64_t, bool> clipGuard::TryBeginRead() {
  std::lock_guard l(mu);
  auto now = now_();
  if (pendingWrites > 0 && now - pendingSince > t_.staleWrite) pendingWrites = 0;
  if (reading || pendingWrites > 0 || now < suppressUntil) return {0, false};
  reading = true;
  return {writeEpoch, true};
}

void clipGuard::EndRead() {
  std::lock_guard l(mu);
  reading = false;
}

bool clipGuard::ShouldInspectChangeCount(std::uint64_t e, std::int64_t c) {
  if (c < 0) return false;
  std::lock_guard l(mu);
  if (e != writeEpoch || pendingWrites > 0) return false;
  if (!seeded) {
    seeded = true;
    lastChangeCount = c;
    reseedPending = false;
    return false;
  }
  if (now_() < suppressUntil) {
    lastChangeCount = c;
    return false;
  }
  if (reseedPending) {
    lastChangeCount = c;
    reseedPending = false;
    return false;
  }
  if (c != lastChangeCount) {
    lastChangeCount = c;
    return true;
  }
  return false;
}

bool clipGuard::younger(const std::map<std::string, platform::SteadyTime>& m,
                        const std::string& key, platform::SteadyTime now,
                        std::chrono::nanoseconds window) const {
  auto it = m.find(key);
  return it != m.end() && now - it->second < window;
}

bool clipGuard::ClaimAutoOutbound(std::uint64_t e, const std::string& key) {
  if (key.empty()) return false;
  std::lock_guard l(mu);
  auto now = now_();
  if (e != writeEpoch || pendingWrites > 0 || reseedPending || now < suppressUntil) return false;
  if (key == currentSig_) return false;
  if (younger(programmatic, key, now, t_.ownWriteMemory)) return false;
  if (younger(lastSent, key, now, t_.resendWindow)) return false;
  if (!currentSig_.empty()) programmatic.erase(currentSig_);
  currentSig_ = key;
  lastSent[key] = now;
  pruneLocked(now);
  return true;
}

bool clipGuard::AllowManualSend(const std::string& key, bool setCurrent) {
  if (key.empty()) return false;
  std::lock_guard l(mu);
  auto now = now_();
  if (younger(lastSent, key, now, t_.resendWindow)) return false;
  if (setCurrent) currentSig_ = key;
  lastSent[key] = now;
  pruneLocked(now);
  return true;
}

void clipGuard::pruneLocked(platform::SteadyTime now) {
  auto old = [&](const auto& entry) { return now - entry.second > t_.mapPruning; };
  std::erase_if(programmatic, old);
  std::erase_if(lastSent, old);
}

std::string clipGuard::currentSig() const {
  std::lock_guard l(mu);
  return currentSig_;
}

}  // namespace tessivo
