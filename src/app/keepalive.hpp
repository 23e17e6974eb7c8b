// Background residency: the Android resident service, the keep-awake held during a
// transfer on touch devices, and the iOS background lease.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/background.hpp"

namespace tessivo {

// On iOS, asks for a little more run time once the app goes to the background so a
// transfer can finish; elsewhere noopBackgroundLease does nothing.
class backgroundLease {
 public:
  virtual ~backgroundLease() = default;
  // expired runs (on any thread) when the granted time runs out.
  virtual void Acquire(std::function<void()> expired) = 0;
  virtual void Release() = 0;
};

class noopBackgroundLease final : public backgroundLease {
 public:
  void Acquire(std::function<void()>) override {}
  void Release() override {}
};

struct keepAliveManager {
  std::mutex mu;  // guards the fields below but iosLease
  std::shared_ptr<platform::DataSyncService> androidSync;
  bool startingSync = false;
  std::function<void()> awakeRelease;
  // Notes waiting for the service: one updater hands over the latest, so a slow update
  // never overwrites a newer note with an older one.
  std::optional<platform::ForegroundNote> nextNote;
  bool updating = false;
  std::unique_ptr<backgroundLease> iosLease = std::make_unique<noopBackgroundLease>();
};

}  // namespace tessivo
