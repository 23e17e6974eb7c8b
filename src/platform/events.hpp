// System events the application core follows: the lifecycle state and the wake
// counter as reactive values, network changes, exit, and items shared into the app.
// UI thread only; handlers are called on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reactive/signal.hpp"

namespace tessivo::platform {

enum class LifecycleState { active, inactive, background, other };

// One item shared into the app from another app (touch platforms): a file path with
// its name and media type, or a text.
struct SharedItem {
  std::string path{};
  std::string name{};
  std::string mime{};
  std::string text{};
};

class Events {
 public:
  virtual ~Events() = default;

  // The application's lifecycle state; the toolkit sets it as the app comes to the
  // front or leaves it.
  virtual const reactive::Signal<LifecycleState>& lifecycle() const = 0;
  // How many times the machine resumed from sleep during this run.
  virtual const reactive::Signal<std::int64_t>& wakeCount() const = 0;
  // fn runs after every change of the machine's network configuration.
  virtual void onNetworkChange(std::function<void()> fn) = 0;
  // fn runs when the application is being torn down; it calls done (from any thread)
  // once its clean-up is finished. The toolkit waits for every handler's done.
  virtual void onExit(std::function<void(std::function<void()> done)> fn) = 0;
  // fn receives the items shared into the app (touch platforms; never on desktop).
  virtual void onShare(std::function<void(std::vector<SharedItem>)> fn) = 0;
};

}  // namespace tessivo::platform
