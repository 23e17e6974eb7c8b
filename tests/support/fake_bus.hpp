// A BusAPI for tests of the application core: it records every send and answers with the
// peers and results the test sets, so no socket is opened.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tesspipe/busapi.hpp"

namespace tesstest {

class fakeBus final : public tesspipe::BusAPI {
 public:
  struct sent {
    std::string kind;  // "text", "image" or "files"
    bool automatic = false;
    tesspipe::NodeID target;
    std::string text;                    // text, or the image's byte count
    std::vector<std::string> fileNames;  // files
  };

  tesspipe::Status PushClipText(std::stop_token, const std::string& text, bool automatic,
                                const tesspipe::NodeID& target) override {
    std::lock_guard l(mu_);
    log_.push_back({"text", automatic, target, text, {}});
    return next_;
  }
  tesspipe::Status PushClipImage(std::stop_token, std::span<const std::uint8_t> png, bool automatic,
                                 const tesspipe::NodeID& target) override {
    std::lock_guard l(mu_);
    log_.push_back({"image", automatic, target, std::to_string(png.size()), {}});
    return next_;
  }
  tesspipe::Status SendFiles(std::stop_token, const std::vector<tesspipe::OutgoingFile>& files,
                             std::function<void(std::int64_t, std::int64_t)> progress,
                             const tesspipe::NodeID& target) override {
    std::int64_t total = 0;
    sent s{"files", false, target, {}, {}};
    for (const auto& f : files) {
      total += f.Size;
      s.fileNames.push_back(f.Name);
    }
    if (progress) progress(total, total);
    std::lock_guard l(mu_);
    log_.push_back(std::move(s));
    return next_;
  }
  bool ShouldSuppressClipFiles(const std::vector<std::string>&, bool automatic) override {
    std::lock_guard l(mu_);
    return automatic && suppressFiles_;
  }
  std::vector<tesspipe::PeerInfo> Peers() const override {
    std::lock_guard l(mu_);
    return peers_;
  }
  std::size_t PeerCount() const override {
    std::lock_guard l(mu_);
    return peers_.size();
  }

  // What the next sends return, the peer list, and whether automatic file pushes echo.
  void setResult(tesspipe::Status s) {
    std::lock_guard l(mu_);
    next_ = std::move(s);
  }
  void setPeers(std::vector<tesspipe::PeerInfo> p) {
    std::lock_guard l(mu_);
    peers_ = std::move(p);
  }
  void setSuppressFiles(bool on) {
    std::lock_guard l(mu_);
    suppressFiles_ = on;
  }
  std::vector<sent> log() const {
    std::lock_guard l(mu_);
    return log_;
  }

 private:
  mutable std::mutex mu_;
  tesspipe::Status next_;
  std::vector<tesspipe::PeerInfo> peers_;
  std::vector<sent> log_;
  bool suppressFiles_ = false;
};

}  // namespace tesstest
