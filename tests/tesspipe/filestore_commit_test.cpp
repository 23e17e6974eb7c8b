// The part writer's commits where they race for one name: portable, so that they run on
// the Windows file-system calls under Wine too.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filestore_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace tesstest::filestore;

// Races eight threads that store ten files each under the one name a.txt, and checks that no file
// is lost, overwritten or reported under another's name. The round is repeated for the fixture's
// native and limited file systems. The threads share only the directory, and their reports are
// read after the inner block has joined them.
TEST(PartWriter, ConcurrentCommitsOfOneNameAllArrive) {
  constexpr int kThreads = 8, kEach = 10;
  for (const auto& fsys : kFileSystems) {
    SCOPED_TRACE(fsys.name);
    tesstest::TempDir tmp;
    std::vector<std::string> stored[kThreads];
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kEach; ++i) {
            std::string content = "content " + std::to_string(t * kEach + i);
            stored[t].push_back(store(tmp.path(), "a.txt", content, fsys.names).Relative + "=" +
                                content);
          }
        });
      }
    }
    std::set<std::string> names, expected;
    for (const auto& list : stored) {
      for (const auto& entry : list) {
        auto eq = entry.find('=');
        std::string rel = entry.substr(0, eq);
        EXPECT_TRUE(names.insert(rel).second) << rel << " reported twice";
        EXPECT_EQ(readFile(tmp / rel), entry.substr(eq + 1));
      }
    }
    expected.insert("a.txt");
    // The 80 commits must use up a.txt and a (1).txt to a (79).txt, with no number skipped.
    for (int n = 1; n < kThreads * kEach; ++n) expected.insert("a (" + std::to_string(n) + ").txt");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(tree(tmp.path()), expected);
  }
}
