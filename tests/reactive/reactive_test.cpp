/*
 * Exercises signals and the effects that read them. An effect runs once when it is built, which
 * records the signals it read, and a later set of one of those runs it again. The tests count runs
 * or log their order to check how subscriptions follow the last run, how equality rules and
 * batches hold runs back, and in which order cleanups happen.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reactive/effect.hpp"
#include "reactive/signal.hpp"

namespace {

using reactive::Effect;
using reactive::Scope;
using reactive::Signal;

TEST(Reactive, EffectRunsAtOnceAndAfterEveryChangeOfWhatItRead) {
  Signal<int> a{1};
  Signal<int> b{10};
  Signal<bool> useB{true};
  std::vector<int> seen;
  // The peek of b adds nothing to the sum but runs every time, so if peek subscribed, the later
  // set of b with useB off would add an entry.
  Effect e([&] { seen.push_back(a.get() + (useB.get() ? b.get() : 0) + b.peek() * 0); });
  EXPECT_EQ(seen, (std::vector<int>{11}));

  a.set(2);
  b.set(20);
  EXPECT_EQ(seen, (std::vector<int>{11, 12, 22}));

  // Dependencies are those of the last run: once b is no longer read, b does not wake it.
  useB.set(false);
  b.set(30);
  EXPECT_EQ(seen, (std::vector<int>{11, 12, 22, 2}));

  // Without an equality rule every set notifies, even to the same value.
  a.set(2);
  // The first four entries plus one more 2, pushed by the set to the value a already had.
  EXPECT_EQ(seen.size(), 5u);

  e.dispose();
  a.set(3);
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_FALSE(e.active());
}

TEST(Reactive, PeekAndUntrackDoNotSubscribe) {
  Signal<int> a{1};
  int runs = 0;
  Effect e([&] {
    ++runs;
    (void)a.peek();
    (void)reactive::untrack([&] { return a.get(); });
  });
  a.set(2);
  EXPECT_EQ(runs, 1);
}

TEST(Reactive, EqualityRuleSkipsSetsToTheSameValue) {
  Signal<std::string> s{"", reactive::byValue};
  // Compares the pointers, not the integers they point to.
  Signal<std::shared_ptr<int>> ref{nullptr, reactive::byValue};  // same reference
  int runs = 0;
  Effect e([&] {
    (void)s.get();
    (void)ref.get();
    ++runs;
  });
  s.set("");
  EXPECT_EQ(runs, 1);
  s.set("x");
  EXPECT_EQ(runs, 2);
  auto p = std::make_shared<int>(1);
  ref.set(p);
  ref.set(p);
  // The first set of p replaces null and counts; the second finds the same pointer and is skipped.
  EXPECT_EQ(runs, 3);
  ref.set(std::make_shared<int>(1));  // an equal value in a new record still notifies
  EXPECT_EQ(runs, 4);
}

TEST(Reactive, SetInsideAnEffectRunsItsReadersAfterwardsNotNested) {
  Signal<int> src{0};
  Signal<int> mirror{0};
  std::vector<std::string> log;
  Effect writer([&] {
    log.push_back("writer begins");
    mirror.set(src.get() * 2);
    log.push_back("writer ends");
  });
  Effect reader([&] { log.push_back("reader sees " + std::to_string(mirror.get())); });
  // Drops what the two first runs logged, so that only the effects of src.set(5) remain.
  log.clear();
  src.set(5);
  EXPECT_EQ(log, (std::vector<std::string>{"writer begins", "writer ends", "reader sees 10"}));

  // An effect that repairs the value it reads settles once the rule stops the loop.
  Signal<int> clamp{0, reactive::byValue};
  int runs = 0;
  Effect repair([&] {
    ++runs;
    if (clamp.get() > 10) clamp.set(10);
  });
  clamp.set(50);
  EXPECT_EQ(clamp.peek(), 10);
  // One run at creation with 0, one that sees 50 and sets 10, and one that sees 10 and leaves it
  // alone.
  EXPECT_EQ(runs, 3);
}

TEST(Reactive, BatchRunsEachTriggeredEffectOnce) {
  Signal<int> a{0};
  Signal<int> b{0};
  std::vector<int> sums;
  Effect e([&] { sums.push_back(a.get() + b.get()); });
  reactive::batch([&] {
    a.set(1);
    b.set(2);
    // Still just the 0 from creation: the sets inside the batch have not run the effect yet.
    EXPECT_EQ(sums.size(), 1u);
  });
  EXPECT_EQ(sums, (std::vector<int>{0, 3}));
}

TEST(Reactive, CleanupsRunBeforeTheNextRunAndWhenTheScopeEnds) {
  Signal<int> a{0};
  std::vector<std::string> log;
  {
    Scope scope;
    scope.onDispose([&] { log.push_back("scope"); });
    scope.effect([&] {
      int v = a.get();
      log.push_back("run " + std::to_string(v));
      // v is captured by value, so the cleanup logs the value of the run that registered it:
      // "clean 0" comes before "run 1".
      reactive::onCleanup([&log, v] { log.push_back("clean " + std::to_string(v)); });
    });
    a.set(1);
  }
  // The scope's own callback was registered first, yet it runs after the effect's last cleanup.
  EXPECT_EQ(log, (std::vector<std::string>{"run 0", "clean 0", "run 1", "clean 1", "scope"}));
  a.set(2);  // nothing is subscribed any more
  EXPECT_EQ(log.size(), 5u);
}

TEST(Reactive, EffectMayEndItselfAndSignalsMayDieFirst) {
  Signal<int> a{0};
  Effect self;
  int runs = 0;
  // The first run happens while the right-hand side is being built, before self is assigned. It is
  // harmless because a is 0 then, so that run does not touch self.
  self = Effect([&] {
    ++runs;
    if (a.get() == 1) self.dispose();
  });
  a.set(1);
  a.set(2);
  EXPECT_EQ(runs, 2);

  auto shortLived = std::make_unique<Signal<int>>(0);
  // The lambda reads through the pointer, which is null after the reset, so destroying the signal
  // must not run the effect again.
  Effect reader([&] { (void)shortLived->get(); });
  shortLived.reset();  // the effect forgets the signal; nothing dangles (ASan checks)
  reader.dispose();
}

TEST(Reactive, OnlyTheBoundThreadIsTheUiThread) {
  reactive::bindUiThread();
  EXPECT_TRUE(reactive::onUiThread());
  // Starts as true, so the check passes only if the thread really stored false.
  bool other = true;
  std::thread([&] { other = reactive::onUiThread(); }).join();
  EXPECT_FALSE(other);
}

}  // namespace
