// A BusAPI for tests of the application core: it records every call and answers with the
// peers and results the test sets, so no socket is opened. It keeps the real bus's
// lifecycle: after Stop the peer list is empty, sends fail with ErrNoPeers() and the
// other calls do nothing; a send addressed to a peer that is not in the list, or made
// while the list is empty, fails with ErrNoPeers() as well. Given the configuration the
// application started it with (attach), it reports as the real bus does: tests call
// its callbacks (report) from a thread of their own, as the bus's threads would.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tesspipe/bus.hpp"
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

  explicit fakeBus(int port = 53319) : port_(port) {}

  int Port() const override { return port_; }
  void ConnectEndpoint(const std::string& host, int port) override {
    std::lock_guard l(mu_);
    if (!stopped_) connects_.push_back(host + ":" + std::to_string(port));
  }
  void RoamNow() override {
    std::lock_guard l(mu_);
    if (!stopped_) ++roams_;
  }
  void SuspendSessions() override {
    std::lock_guard l(mu_);
    if (!stopped_) ++suspends_;
  }
  void Stop() override {
    std::lock_guard l(mu_);
    if (stopped_) return;
    stopped_ = true;
    ++stops_;
    peers_.clear();
    cv_.notify_all();
  }

  tesspipe::Status PushClipText(std::stop_token ctx, const std::string& text, bool automatic,
                                const tesspipe::NodeID& target) override {
    return record(ctx, {"text", automatic, target, text, {}});
  }
  tesspipe::Status PushClipImage(std::stop_token ctx, std::span<const std::uint8_t> png,
                                 bool automatic, const tesspipe::NodeID& target) override {
    return record(ctx, {"image", automatic, target, std::to_string(png.size()), {}});
  }
  tesspipe::Status SendFiles(std::stop_token ctx, const std::vector<tesspipe::OutgoingFile>& files,
                             std::function<void(std::int64_t, std::int64_t)> progress,
                             const tesspipe::NodeID& target) override {
    std::int64_t total = 0;
    sent s{"files", false, target, {}, {}};
    for (const auto& f : files) {
      total += f.Size;
      s.fileNames.push_back(f.Name);
    }
    auto st = record(ctx, std::move(s), &progress);
    if (st && progress) progress(total, total);
    return st;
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

  // What the next sends to a connected peer return (none by default).
  void setResult(tesspipe::Status s) {
    std::lock_guard l(mu_);
    next_ = std::move(s);
  }
  // What the next sends to this one peer return, ahead of setResult.
  void setResultFor(const tesspipe::NodeID& id, tesspipe::Status s) {
    std::lock_guard l(mu_);
    std::erase_if(nextFor_, [&](const auto& e) { return e.first == id; });
    nextFor_.emplace_back(id, std::move(s));
  }
  // Every file send held under holdSends reports that its bytes moved.
  void moveHeldFiles() {
    std::vector<std::function<void(std::int64_t, std::int64_t)>> fns;
    {
      std::lock_guard l(mu_);
      for (auto* f : moving_)
        if (*f) fns.push_back(*f);
    }
    for (auto& f : fns) f(1, 2);
  }
  // The configuration the application started the bus with; report() calls into it.
  void attach(tesspipe::BusConfig cfg) {
    std::lock_guard l(mu_);
    cfg_ = std::move(cfg);
  }
  tesspipe::BusConfig report() const {
    std::lock_guard l(mu_);
    return cfg_;
  }
  // The peer list; ignored once stopped.
  void setPeers(std::vector<tesspipe::PeerInfo> p) {
    std::lock_guard l(mu_);
    if (!stopped_) peers_ = std::move(p);
  }
  void setSuppressFiles(bool on) {
    std::lock_guard l(mu_);
    suppressFiles_ = on;
  }
  // While held, sends to a connected peer block until released (then they return the
  // set result), their ctx is triggered (ErrCanceled()) or the bus stops (ErrNoPeers()),
  // so that tests can cancel, time out or replace a transfer in flight.
  void holdSends(bool on) {
    std::lock_guard l(mu_);
    hold_ = on;
    cv_.notify_all();
  }
  // Sends waiting under holdSends now.
  std::size_t heldSends() const {
    std::lock_guard l(mu_);
    return waiting_;
  }

  // A peer for setPeers, known by its ID alone.
  static tesspipe::PeerInfo peer(const tesspipe::NodeID& id, std::string alias = "peer") {
    tesspipe::PeerInfo p;
    p.ID = id;
    p.Alias = std::move(alias);
    return p;
  }

  std::vector<sent> log() const {
    std::lock_guard l(mu_);
    return log_;
  }
  std::vector<std::string> connects() const {
    std::lock_guard l(mu_);
    return connects_;
  }
  int roams() const {
    std::lock_guard l(mu_);
    return roams_;
  }
  int suspends() const {
    std::lock_guard l(mu_);
    return suspends_;
  }
  int stops() const {
    std::lock_guard l(mu_);
    return stops_;
  }

 private:
  tesspipe::Status record(std::stop_token ctx, sent s,
                          std::function<void(std::int64_t, std::int64_t)>* progress = nullptr) {
    std::unique_lock l(mu_);
    const bool addressed =
        s.target.IsZero()
            ? !peers_.empty()
            : std::any_of(peers_.begin(), peers_.end(),
                          [&](const tesspipe::PeerInfo& p) { return p.ID == s.target; });
    if (stopped_ || !addressed) return tesspipe::fail(tesspipe::ErrNoPeers());
    const tesspipe::NodeID target = s.target;
    log_.push_back(std::move(s));
    ++waiting_;
    if (progress) moving_.push_back(progress);
    const bool released = cv_.wait(l, ctx, [&] { return !hold_ || stopped_; });
    --waiting_;
    std::erase(moving_, progress);
    if (!released) return tesspipe::fail(tesspipe::ErrCanceled());
    if (stopped_ && hold_) return tesspipe::fail(tesspipe::ErrNoPeers());
    for (const auto& [id, st] : nextFor_)
      if (id == target) return st;
    return next_;
  }

  const int port_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  tesspipe::Status next_;
  std::vector<std::pair<tesspipe::NodeID, tesspipe::Status>> nextFor_;
  std::vector<std::function<void(std::int64_t, std::int64_t)>*> moving_;
  tesspipe::BusConfig cfg_;
  std::vector<tesspipe::PeerInfo> peers_;
  std::vector<sent> log_;
  std::vector<std::string> connects_;
  int roams_ = 0, suspends_ = 0, stops_ = 0;
  std::size_t waiting_ = 0;
  bool suppressFiles_ = false;
  bool hold_ = false;
  bool stopped_ = false;
};

}  // namespace tesstest
