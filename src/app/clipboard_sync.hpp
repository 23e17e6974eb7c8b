// clipGuard stops incoming and outgoing sync from echoing into each other: what we
// placed on the clipboard ourselves is not picked up again, the flurry of change events
// one write causes counts once, and a repeat of the same content inside the resend
// window is dropped. One mutex covers each call, so poller and writer never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "locales/localize.hpp"
#include "platform/platform.hpp"
#include "reactive/signal.hpp"
#include "store/prefs.hpp"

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

// The clipboard watcher (it polls, and sends what the user copied to the trusted peers),
// the app's own writes to the clipboard, and the user's push of what it holds. UI thread
// only, apart from the image keys it computes on tasks.
class clipboardSync {
 public:
  using writeDone = std::function<void(tess::Status)>;
  // What the sync asks of the rest of the app: whether to sync at all, the sends, tasks.
  struct hooks {
    std::function<bool()> canSync;     // automatic sync on, a trusted peer and a bus
    std::function<bool()> anyTrusted;  // a trusted peer is connected
    std::function<void(const std::vector<std::string>&)> sendCopiedFiles;  // automatic
    std::function<void(const std::string&, bool manual, bool automatic)> pushText;
    std::function<void(const std::vector<std::uint8_t>&, bool manual, bool automatic)> pushImage;
    std::function<void(const std::vector<std::string>&)> pushURIs;  // the user's push of files
    std::function<void(platform::HapticKind)> haptic;
    std::function<bool(std::function<void()>)> spawn;  // a task; false: no thread for it
  };
  clipboardSync(platform::Platform platform, const locales::LocaleScope& words,
                std::chrono::nanoseconds poll, std::int64_t autoFileLimit, clipGuard::clock now,
                clipGuardTiming guard, hooks h);
  clipboardSync(const clipboardSync&) = delete;
  clipboardSync& operator=(const clipboardSync&) = delete;

  // Polls now and then every poll interval for the life of the app (not on iOS).
  void startClipboardWatcher(bool ios);
  void pollClipboardOnce();
  void writeLocalClipboardText(const std::string& text);
  // The image's key is computed on a task (a large image takes long); the write follows.
  // done (may be empty) gets whether the clipboard took it.
  void writeLocalClipboardImage(const std::vector<std::uint8_t>& image, writeDone done = {});
  void writeLocalClipboardFiles(const std::vector<std::string>& paths, writeDone done);
  void manualPushClipboard();
  // The guard the sends consult for the user's resends.
  clipGuard& guard() { return guard_; }

 private:
  bool pushClipboardItems(const std::vector<platform::ClipItem>& items);
  // The user's push of an image with this key, unless it was just sent (then said so).
  void pushImageIfAllowed(const std::string& key, const std::vector<std::uint8_t>& png);
  // Runs fn on the UI thread with the image's content key, computed on a task.
  void withImageKey(
      std::vector<std::uint8_t> image,
      std::function<void(clipboardSync&, std::string key, std::vector<std::uint8_t>)> fn);
  void armPoll();
  // Callbacks that may outlive the sync (the clipboard's answers, timers) hold this.
  std::weak_ptr<clipboardSync> weak() { return std::shared_ptr<clipboardSync>(life_, this); }

  platform::Platform p_;
  const locales::LocaleScope& words_;
  std::chrono::nanoseconds poll_;
  std::int64_t autoFileLimit_;
  hooks h_;
  clipGuard guard_;
  platform::TimerId pollTimer_ = 0;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tessivo
