// The threads that flush received files to stable storage and give them their final
// names, shared by a node's sessions. A flush can take as long as the disk does, and many
// of them at once cost little more than one, so a session hands each finished file to
// this pool instead of flushing it on its read loop, one after another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tesspipe::detail {

// A few threads started as work comes, each ending after `idle` without a job, so that an
// idle node holds none of them.
class commitPool {
 public:
  static constexpr std::size_t kThreads = 8;
  static constexpr std::chrono::milliseconds kIdle{100};

  explicit commitPool(std::size_t threads = kThreads, std::chrono::milliseconds idle = kIdle);
  // Joins its threads; jobs still queued are run first. May run on one of its own threads
  // (a job dropping the last owner), which is then let go instead.
  ~commitPool();
  commitPool(const commitPool&) = delete;
  commitPool& operator=(const commitPool&) = delete;

  // Takes `job` to run on a pool thread. False when none runs and the system gives none:
  // `job` is left to the caller, to run itself.
  bool post(std::function<void()>& job);

 private:
  struct core;
  std::shared_ptr<core> core_;
};

// The session whose file this thread is committing, if any: such a thread is one of the
// session's own, which must not wait for the session's commits to end.
inline thread_local const void* committingFor = nullptr;

// The outcomes of one session's commits, reported (acknowledgement, progress, the file's
// report) in the order the files were closed, though their commits finish in any order:
// a peer or an application may count on the order of the files it sent.
class commitOrder {
 public:
  // A number for the next file closed (read loop), after waiting while `limit` files are
  // still being committed, so that a peer closing files faster than the disk takes them
  // is held back.
  std::uint64_t take(std::size_t limit) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return issued_ - reported_ < limit; });
    return ++issued_;
  }

  // Reports `outcome` once every file numbered before `ticket` was reported; whoever
  // finishes the commit that was waited for reports the ones after it too, one at a time.
  void finish(std::uint64_t ticket, std::function<void()> outcome) {
    std::unique_lock lk(mu_);
    ready_.emplace(ticket, std::move(outcome));
    if (reporting_) return;
    reporting_ = true;
    for (auto it = ready_.find(reported_ + 1); it != ready_.end();
         it = ready_.find(reported_ + 1)) {
      auto report = std::move(it->second);
      ready_.erase(it);
      lk.unlock();
      report();
      lk.lock();
      ++reported_;
      cv_.notify_all();
    }
    reporting_ = false;
  }

  // Waits until every file numbered so far was reported.
  void waitAll() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return reported_ == issued_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t issued_ = 0, reported_ = 0;
  std::map<std::uint64_t, std::function<void()>> ready_;
  bool reporting_ = false;
};

}  // namespace tesspipe::detail
