// Background residency: the Android resident service, the keep-awake held during a
// transfer on touch devices, and the iOS background lease.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/prefs_mirror.hpp"
#include "app/progress.hpp"
#include "app/timing.hpp"
#include "locales/localize.hpp"
#include "platform/background.hpp"
#include "platform/platform.hpp"
#include "reactive/effect.hpp"
#include "reactive/signal.hpp"
#include "store/prefs.hpp"
#include "tesspipe/peer.hpp"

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

// Staying alive in the background: the lifecycle effect (permissions read again and a
// look for peers after the app was away), the keep-awake during transfers on touch
// devices, the Android resident service and its note, and the iOS lease. UI thread,
// apart from the service's start and updates, which run on tasks.
class residency {
 public:
  struct values {
    reactive::Signal<tessivo::prefs>& prefs;
    reactive::Signal<std::vector<tesspipe::PeerInfo>>& peers;
    reactive::Signal<progressRef>& transferring;
    reactive::Signal<bool>& localNetDenied;
    reactive::Signal<bool>& notifDenied;
  };
  struct hooks {
    std::function<void()> roam;              // a look around the LAN, spaced
    std::function<void()> suspendSessions;   // the iOS lease ran out
    std::function<void()> askNotifications;  // once per run
    std::function<std::vector<tesspipe::PeerInfo>()> trustedNow;
    std::function<bool(std::function<void()>)> spawn;  // a task; false: no thread for it
  };
  struct facts {
    bool offline = false;
    bool android = false;
    bool ios = false;
  };
  residency(platform::Platform platform, const appTiming& timing, const locales::LocaleScope& words,
            std::shared_ptr<prefsMirror> mirror, facts f, values v, hooks h);
  residency(const residency&) = delete;
  residency& operator=(const residency&) = delete;

  // Registers the effects in scope and the exit handler.
  void start(reactive::Scope& scope);
  void refreshPermissionStates();
  void syncTransferWakeLock(bool on);
  void syncAndroidResidentService();
  void stopAndroidResidentService();
  platform::ForegroundNote buildAndroidForegroundNote() const;

 private:
  std::weak_ptr<residency> weak() { return std::shared_ptr<residency>(life_, this); }

  platform::Platform p_;
  const appTiming& t_;
  const locales::LocaleScope& words_;
  std::shared_ptr<prefsMirror> mirror_;
  facts f_;
  values v_;
  hooks h_;
  std::shared_ptr<keepAliveManager> keepAlive_ = std::make_shared<keepAliveManager>();
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tessivo
