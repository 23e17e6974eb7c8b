#include "app/prefs_mirror.hpp"

#include <algorithm>

namespace tessivo {

void prefsMirror::update(const prefs& p) {
  std::lock_guard l(mu_);
  aliasAtomic_ = p.Alias;
  receiveDir_ = p.ReceiveDir;
  trusted_.clear();
  for (const auto& d : p.TrustedDevices) trusted_.insert(d.ID);
  trustAll_ = p.TrustNewDevices;
  autoAtomic.store(p.AutoAccept);
  keepRunningAtomic.store(p.KeepRunning);
}

std::string prefsMirror::alias() const {
  std::lock_guard l(mu_);
  return aliasAtomic_;
}

std::string prefsMirror::chosenReceiveDir() const {
  std::lock_guard l(mu_);
  return receiveDir_;
}

bool prefsMirror::trusted(const std::string& hex) const {
  std::lock_guard l(mu_);
  return trustAll_ || trusted_.contains(hex);
}

}  // namespace tessivo
