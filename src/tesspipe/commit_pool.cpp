#include "detail/commit_pool.hpp"

#include <algorithm>

#include "tess/thread_start.hpp"

namespace tesspipe::detail {

// Shared with the threads, so that a thread that runs the pool's destructor (and lets
// itself go) still finds its queue as it leaves.
struct commitPool::core {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::map<std::thread::id, std::jthread> running;
  std::vector<std::jthread> ended;  // left after an idle spell, joined at the next post
  std::size_t idle = 0;
  std::size_t max;
  std::chrono::milliseconds idleLimit;
  bool stop = false;

  void work() {
    std::unique_lock lk(mu);
    for (;;) {
      ++idle;
      const bool got = cv.wait_for(lk, idleLimit, [&] { return stop || !jobs.empty(); });
      --idle;
      if (!jobs.empty()) {
        auto job = std::move(jobs.front());
        jobs.pop_front();
        lk.unlock();
        job();
        job = nullptr;  // may drop the pool's last owner
        lk.lock();
        continue;
      }
      if (stop || !got) break;
    }
    // Only the destructor takes threads out of `running` besides this.
    if (auto it = running.find(std::this_thread::get_id()); it != running.end()) {
      ended.push_back(std::move(it->second));
      running.erase(it);
    }
  }
};

commitPool::commitPool(std::size_t threads, std::chrono::milliseconds idle)
    : core_(std::make_shared<core>()) {
  core_->max = std::max<std::size_t>(threads, 1);
  core_->idleLimit = idle;
}

commitPool::~commitPool() {
  std::map<std::thread::id, std::jthread> running;
  std::vector<std::jthread> ended;
  {
    std::lock_guard lk(core_->mu);
    core_->stop = true;
    core_->cv.notify_all();
    running.swap(core_->running);
    ended.swap(core_->ended);
  }
  if (auto self = running.find(std::this_thread::get_id()); self != running.end())
    self->second.detach();
  for (auto& t : ended)
    if (t.get_id() == std::this_thread::get_id()) t.detach();
  // The jthreads join as they go.
}

bool commitPool::post(std::function<void()>& job) {
  std::vector<std::jthread> ended;
  std::unique_lock lk(core_->mu);
  ended.swap(core_->ended);
  if (core_->stop) return false;
  core_->jobs.push_back(std::move(job));
  if (core_->idle >= core_->jobs.size()) {
    core_->cv.notify_one();
    return true;
  }
  if (core_->running.size() < core_->max) {
    auto t = tess::startThread("a file committer", [c = core_] { c->work(); });
    if (t) {
      const auto id = t->get_id();
      core_->running.emplace(id, std::move(*t));
      return true;
    }
  }
  if (!core_->running.empty()) return true;  // a running thread takes it in turn
  job = std::move(core_->jobs.back());
  core_->jobs.pop_back();
  return false;
}

}  // namespace tesspipe::detail
