// The main of the desktop tests: a private session bus and a private "system" bus
// (dbus-daemon processes of our own, so no test talks to the machine's services), then
// the Qt application on the offscreen platform, or with TESS_TEST_X11 on an Xvfb
// display of its own. Without dbus-daemon or Xvfb the tests that need them skip.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "session_env.hpp"

extern char** environ;

namespace tesstest {
namespace {

std::vector<pid_t> children;

// Starts argv with its standard output on a pipe and returns the first line it prints.
std::string spawnAndReadLine(std::vector<std::string> argv, pid_t& pid) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string line;
  char c;
  while (pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (pid > 0) children.push_back(pid);
  return line;
}

void stopChildren() {
  for (pid_t p : children) {
    ::kill(p, SIGTERM);
    ::waitpid(p, nullptr, 0);
  }
}

std::string startBus() {
  pid_t pid = -1;
  return spawnAndReadLine(
      {"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}, pid);
}

}  // namespace

bool haveSessionBus = false;
bool haveSystemBus = false;
bool haveDisplay = false;

}  // namespace tesstest

int main(int argc, char** argv) {
  using namespace tesstest;
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery, at build time) needs no bus, display or Qt.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const std::string session = startBus(), system = startBus();
  haveSessionBus = !session.empty();
  haveSystemBus = !system.empty();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", haveSessionBus ? session.c_str() : "unix:path=/nonexistent",
           1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", haveSystemBus ? system.c_str() : "unix:path=/nonexistent", 1);
#ifdef TESS_TEST_X11
  pid_t xpid = -1;
  const std::string display = spawnAndReadLine(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, xpid);
  haveDisplay = !display.empty();
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", haveDisplay ? "xcb" : "offscreen", 1);
#else
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
  ::unsetenv("WAYLAND_DISPLAY");
  int rc;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  stopChildren();
  return rc;
}
