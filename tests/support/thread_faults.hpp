// Thread starts that fail on purpose, as when the system has no thread to give: while a
// threadFaults lives, the starts of `what` numbered from..from+count-1 (1 is the first
// start of `what` from then on) fail, and the log lines of the starter are kept.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tess/thread_start.hpp"

namespace tesstest {

class threadFaults {
  struct state {
    std::string what;
    int from = 1, count = 1;
    int seen = 0, failed = 0;
    std::vector<std::string> lines;
    std::mutex mu;
  };

 public:
  threadFaults(std::string what, int from = 1, int count = 1,
               std::chrono::steady_clock::duration logEvery = std::chrono::seconds(10))
      : st_([&] {
          auto s = std::make_shared<state>();
          s->what = std::move(what);
          s->from = from;
          s->count = count;
          return s;
        }()),
        hooks_(tess::threadStartHooks{.admit =
                                          [st = st_](std::string_view w) {
                                            std::lock_guard lock(st->mu);
                                            if (w != st->what) return true;
                                            const int n = ++st->seen;
                                            if (n < st->from || n >= st->from + st->count)
                                              return true;
                                            ++st->failed;
                                            return false;
                                          },
                                      .log =
                                          [st = st_](std::string_view line) {
                                            std::lock_guard lock(st->mu);
                                            st->lines.emplace_back(line);
                                          },
                                      .logEvery = logEvery}) {}

  int failed() const {
    std::lock_guard lock(st_->mu);
    return st_->failed;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(st_->mu);
    return st_->lines;
  }

 private:
  std::shared_ptr<state> st_;
  tess::scopedThreadStartHooks hooks_;
};

}  // namespace tesstest
