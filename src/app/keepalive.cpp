// Background residency: the lifecycle effect, the keep-awake during transfers, the
// Android resident service and its note, the iOS lease.
#include "app/keepalive.hpp"

#include <thread>

#include "locales/catalog_gen.hpp"
#include "store/format.hpp"

namespace tessivo {

namespace {
constexpr int kServiceStartAttempts = 4;
constexpr const char* kAwakeReason = "TessPipe file stream";
}  // namespace

void residency::start(reactive::Scope& scope) {
  if (p_.background.refreshHostPresent()) p_.background.scheduleRefresh(t_.refreshInterval);
  if (f_.android) (void)p_.background.dataSyncSupported();

  // The lifecycle effect: after the app was away, permissions are read again and the
  // bus looks for peers at once.
  struct seenState {
    bool seen = false;
    platform::LifecycleState last = platform::LifecycleState::other;
  };
  auto st = std::make_shared<seenState>();
  scope.effect([this, st] {
    using platform::LifecycleState;
    LifecycleState state = p_.events.lifecycle().get();
    if (st->seen && state == st->last) return;
    // A desktop window that merely lost the focus is still in front of the user: only a
    // hidden or suspended app was away. On a touch device inactive is on the way out.
    const bool wasAway = st->last == LifecycleState::background ||
                         (st->last == LifecycleState::inactive && !p_.system.desktopAvailable());
    bool away = st->seen && wasAway;
    st->last = state;
    st->seen = true;
    if (state == LifecycleState::inactive || state == LifecycleState::background) {
      if (f_.ios) {
        std::weak_ptr<residency> weak = this->weak();
        platform::Loop& loop = p_.loop;
        keepAlive_->iosLease->Acquire([&loop, weak] {
          loop.post([weak] {
            if (auto a = weak.lock()) a->h_.suspendSessions();
          });
        });
      }
      return;
    }
    if (state != LifecycleState::active) return;
    keepAlive_->iosLease->Release();
    if (away) {
      refreshPermissionStates();
      h_.roam();
    }
    syncAndroidResidentService();
  });

  scope.effect([this] {
    bool on = v_.transferring.get() != nullptr;
    syncTransferWakeLock(on);
    syncAndroidResidentService();
  });

  scope.effect([this] {
    (void)v_.peers.get();
    bool keep = v_.prefs.get().KeepRunning;
    if (keep && f_.android) h_.askNotifications();
    syncAndroidResidentService();
  });

  auto keep = keepAlive_;
  std::weak_ptr<residency> weak = this->weak();
  p_.events.onExit([weak, keep](std::function<void()> done) {
    if (auto a = weak.lock()) {
      a->stopAndroidResidentService();
      a->syncTransferWakeLock(false);
    }
    keep->iosLease->Release();
    done();
  });
}

residency::residency(platform::Platform platform, const appTiming& timing,
                     const locales::LocaleScope& words, std::shared_ptr<prefsMirror> mirror,
                     facts f, values v, hooks h)
    : p_(platform),
      t_(timing),
      words_(words),
      mirror_(std::move(mirror)),
      f_(f),
      v_(v),
      h_(std::move(h)) {}

void residency::refreshPermissionStates() {
  std::weak_ptr<residency> weak = this->weak();
  p_.feedback.permissionStatus(platform::kPermLocalNetwork, [weak](platform::PermissionState s) {
    if (auto a = weak.lock()) a->v_.localNetDenied.set(s == platform::PermissionState::denied);
  });
  p_.feedback.permissionStatus(platform::kPermNotifications, [weak](platform::PermissionState s) {
    if (auto a = weak.lock()) a->v_.notifDenied.set(s == platform::PermissionState::denied);
  });
}

void residency::syncTransferWakeLock(bool on) {
  if (!p_.system.touchAvailable()) return;
  std::function<void()> release;
  {
    std::lock_guard l(keepAlive_->mu);
    if (on && !keepAlive_->awakeRelease) {
      keepAlive_->awakeRelease = p_.background.keepAwake(kAwakeReason, true);
    } else if (!on && keepAlive_->awakeRelease) {
      release = std::exchange(keepAlive_->awakeRelease, nullptr);
    }
  }
  if (release) release();
}

platform::ForegroundNote residency::buildAndroidForegroundNote() const {
  platform::ForegroundNote note{.title = locales::AppName(words_)};
  const auto list = h_.trustedNow();  // the peers a send goes to
  if (const auto& t = v_.transferring.peek()) {
    note.body = locales::SendingProgress(words_, t->Name, std::to_string(t->Percent));
    note.current = t->Percent;
    note.total = 100;
  } else if (list.size() == 1) {
    note.body = locales::SendingToSub(words_, list[0].Alias);
    if (std::string rtt = formatRTT(list[0].RTT); !rtt.empty()) note.body += " · " + rtt;
  } else if (list.empty()) {
    note.body = locales::AndroidStandbyBody(words_);
  } else {
    note.body =
        locales::SendingToSub(words_, locales::AllPeersChip(words_, std::to_string(list.size())));
  }
  return note;
}

void residency::syncAndroidResidentService() {
  if (f_.offline || !f_.android) return;
  if (!v_.prefs.peek().KeepRunning) {
    stopAndroidResidentService();
    return;
  }
  platform::ForegroundNote note = buildAndroidForegroundNote();
  auto keep = keepAlive_;
  std::unique_lock l(keep->mu);
  if (keep->androidSync && keep->androidSync->active()) {
    keep->nextNote = note;
    if (keep->updating) return;
    keep->updating = true;
    auto svc = keep->androidSync;
    l.unlock();
    const bool started = h_.spawn([svc, keep] {
      for (;;) {
        platform::ForegroundNote n;
        {
          std::lock_guard lk(keep->mu);
          if (!keep->nextNote) {
            keep->updating = false;
            return;
          }
          n = std::move(*keep->nextNote);
          keep->nextNote.reset();
        }
        svc->update(n);
      }
    });
    if (!started) {
      std::lock_guard lk(keep->mu);
      keep->updating = false;  // the next note tries again
    }
    return;
  }
  keep->androidSync = nullptr;  // an inactive service is forgotten
  if (keep->startingSync) return;
  // Starting a foreground service from the background is refused by the OS.
  if (p_.events.lifecycle().peek() != platform::LifecycleState::active) return;
  keep->startingSync = true;
  l.unlock();
  platform::Background& bg = p_.background;
  auto mirror = mirror_;
  auto pause = t_.serviceStartPause;
  if (!h_.spawn([keep, &bg, mirror, note, pause] {
        for (int k = 0; k < kServiceStartAttempts; ++k) {
          if (k > 0) std::this_thread::sleep_for(pause * k);
          if (!mirror->keepRunning()) break;
          std::weak_ptr<keepAliveManager> weakKeep = keep;
          auto started = bg.startDataSync(note, true, [weakKeep] {
            if (auto kk = weakKeep.lock()) {
              std::lock_guard lk(kk->mu);
              kk->androidSync = nullptr;
            }
          });
          if (!started || !*started || !(*started)->active()) continue;
          std::shared_ptr<platform::DataSyncService> unwanted;
          {
            std::lock_guard lk(keep->mu);
            if (mirror->keepRunning()) {
              keep->androidSync = *started;
            } else {
              unwanted = *started;
            }
          }
          if (unwanted) unwanted->stop();
          break;
        }
        std::lock_guard lk(keep->mu);
        keep->startingSync = false;
      })) {
    std::lock_guard lk(keep->mu);
    keep->startingSync = false;  // the next note tries again
  }
}

void residency::stopAndroidResidentService() {
  std::shared_ptr<platform::DataSyncService> svc;
  {
    std::lock_guard l(keepAlive_->mu);
    svc = std::exchange(keepAlive_->androidSync, nullptr);
  }
  if (svc) svc->stop();
}

}  // namespace tessivo
