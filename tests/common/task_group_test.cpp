#include "tess/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, WaitOutlastsEveryTaskAndItsEndHook) {
  std::atomic<int> done{0};
  std::atomic<int> ended{0};
  std::atomic<bool> sawOwnGroup{true};
  tess::taskGroup g("a test task", [&] { ++ended; });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(g.spawn([&] {
      std::this_thread::sleep_for(5ms);
      if (!g.inTask()) sawOwnGroup = false;
      ++done;
    }));
  }
  EXPECT_FALSE(g.inTask());
  g.wait();
  EXPECT_EQ(g.running(), 0u);
  EXPECT_EQ(done.load(), 20);
  EXPECT_EQ(ended.load(), 20);
  EXPECT_TRUE(sawOwnGroup);
}

TEST(TaskGroup, ARefusedTaskNeverRunsAndIsNotCounted) {
  std::vector<std::string> lines;
  tess::scopedThreadStartHooks hooks(
      {.admit = [](std::string_view what) { return what != "a doomed task"; },
       .log = [&](std::string_view l) { lines.emplace_back(l); }});
  tess::taskGroup g("a doomed task");
  bool ran = false;
  EXPECT_FALSE(g.spawn([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(g.running(), 0u);
  EXPECT_TRUE(g.waitFor(0ms));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no thread for a doomed task"), std::string::npos) << lines[0];
}

TEST(TaskGroup, BoundedWaitReportsATaskStillRunning) {
  tess::taskGroup g;
  std::atomic<bool> release{false};
  ASSERT_TRUE(g.spawn([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  EXPECT_FALSE(g.waitFor(20ms));
  EXPECT_EQ(g.running(), 1u);
  release = true;
  EXPECT_TRUE(g.waitFor(10s));
}

}  // namespace
