// The quit signals: each one raised is taken once, by a wait or through the descriptor
// an event loop watches, and a hang-up ignored from the start stays ignored.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "quit/quit_signal.hpp"

namespace {

using namespace std::chrono_literals;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(QuitSignal, EachSignalIsTakenOnce) {
  tess::catchQuitSignals();
  tess::catchQuitSignals();  // a second call changes nothing
  const int fd = tess::quitSignalFd();
  ASSERT_GE(fd, 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    EXPECT_FALSE(tess::quitSignalWithin(0ms));
    EXPECT_FALSE(readable(fd));
    ASSERT_EQ(::raise(sig), 0);  // the process lives on: the signal is caught
    EXPECT_TRUE(readable(fd));
    EXPECT_TRUE(tess::quitSignalWithin(1000ms));
    EXPECT_FALSE(tess::quitSignalWithin(0ms));
  }
}

TEST(QuitSignalDeathTest, AHangUpIgnoredByTheStarterStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process catches afresh
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        tess::catchQuitSignals();
        ::raise(SIGHUP);
        const bool hungUp = tess::quitSignalWithin(100ms);
        ::raise(SIGTERM);
        std::exit(!hungUp && tess::quitSignalWithin(1000ms) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
