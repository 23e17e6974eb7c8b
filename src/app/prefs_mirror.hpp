// What the bus threads may read of the preferences, kept in step by the preference
// effect on the UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "store/prefs.hpp"

namespace tessivo {

// The receive folder and the trust list, readable from bus threads: the preferences
// effect keeps them in step with prefs. The UI thread reads prefs itself, which is
// ahead of this copy until the effect has run.
class prefsMirror {
 public:
  void update(const prefs& p);
  std::string alias() const;
  bool autoAccept() const { return autoAtomic.load(); }
  bool keepRunning() const { return keepRunningAtomic.load(); }
  std::string chosenReceiveDir() const;
  bool trusted(const std::string& hex) const;

  std::atomic<bool> autoAtomic{true};
  std::atomic<bool> keepRunningAtomic{true};

 private:
  mutable std::mutex mu_;
  std::string aliasAtomic_;  // the "atomic holder" of the alias
  std::string receiveDir_;
  std::set<std::string, std::less<>> trusted_;
  bool trustAll_ = false;
};

}  // namespace tessivo
