// Staying alive and starting with the system: keep-awake, periodic background refresh,
// the Android resident data-sync service, launch at login. Threading per method.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tess/error.hpp"

namespace tessivo::platform {

// What the Android resident service shows in its notification.
struct ForegroundNote {
  std::string title{};
  std::string body{};
  std::int64_t current = 0;
  std::int64_t total = 0;
  bool indeterminate = false;

  friend bool operator==(const ForegroundNote&, const ForegroundNote&) = default;
};

// A running data-sync service (Android). Any thread.
class DataSyncService {
 public:
  virtual ~DataSyncService() = default;
  virtual bool active() const = 0;
  virtual void update(const ForegroundNote& note) = 0;
  virtual void stop() = 0;
};

class Background {
 public:
  virtual ~Background() = default;

  // UI thread. Keeps the device (and with display, the screen) awake until the
  // returned function is called.
  virtual std::function<void()> keepAwake(const std::string& reason, bool display) = 0;
  // UI thread. Whether the platform offers periodic background refresh.
  virtual bool refreshHostPresent() const = 0;
  // UI thread. Asks for background refresh about every interval.
  virtual void scheduleRefresh(std::chrono::seconds interval) = 0;
  // UI thread. Prepares the data-sync service (Android); the answer is not needed.
  virtual bool dataSyncSupported() = 0;
  // Any thread; blocks. Starts the data-sync service with a wake lock; onTimeout (any
  // thread) runs when the system ends the service.
  virtual tess::Result<std::shared_ptr<DataSyncService>> startDataSync(
      const ForegroundNote& note, bool wakeLock, std::function<void()> onTimeout) = 0;
  // UI thread. Reports whether launch at login is on, now or soon.
  virtual void loginItemEnabled(std::function<void(bool)> report) = 0;
  // UI thread. Registers or removes the login item.
  virtual tess::Status setLoginItem(bool on) = 0;
};

}  // namespace tessivo::platform
