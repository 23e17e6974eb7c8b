#include "tess/thread_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct capture {
  int refuse = 0;  // the next this many starts fail
  std::vector<std::string> lines;
  tess::threadStartHooks hooks(std::chrono::steady_clock::duration every) {
    return {.admit =
                [this](std::string_view) {
                  if (refuse == 0) return true;
                  --refuse;
                  return false;
                },
            .log = [this](std::string_view l) { lines.emplace_back(l); },
            .logEvery = every};
  }
};

TEST(ThreadStart, ARefusedStartRunsNothingAndReleasesWhatItWasGiven) {
  capture c;
  c.refuse = 1;
  tess::scopedThreadStartHooks hooks(c.hooks(10s));
  auto held = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  auto t = tess::startThread("a worker", [&ran, held] { ran = true; });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "no thread for a worker");
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(ran);

  // The next start goes ahead, with the thread's stop token when fn takes one.
  auto u = tess::startThread("a worker", [&ran](std::stop_token st) { ran = st.stop_possible(); });
  ASSERT_TRUE(u);
  u->join();
  EXPECT_TRUE(ran);
}

TEST(ThreadStart, FailuresAreLoggedOncePerWindowWithTheirCount) {
  capture c;
  tess::scopedThreadStartHooks hooks(c.hooks(150ms));
  c.refuse = 5;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(tess::startThread("a session", [] {}));
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0], "no thread for a session: refused by the test hook");
  std::this_thread::sleep_for(200ms);
  c.refuse = 1;
  EXPECT_FALSE(tess::startThread("a sweep", [] {}));
  ASSERT_EQ(c.lines.size(), 2u);
  // The four left out of the first window and this one.
  EXPECT_EQ(c.lines[1], "no thread for a sweep: refused by the test hook (5 failed starts)");
}

}  // namespace
