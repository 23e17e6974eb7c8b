// ctest-labels: slow nosan
// A connection flood on loopback (discovery off): thousands of connections that never
// start TLS and hundreds that stall in the middle of it. The node stays up, its threads
// and descriptors stay bounded, and a real peer still gets in at once.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "detail/bus_probe.hpp"
#include "support/temp_dir.hpp"
#include "tesspipe/bus.hpp"

namespace tesspipe {
namespace {

using namespace std::chrono_literals;

std::size_t countEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// A TCP connection from `source` to 127.0.0.1:port, without waiting for it.
int floodSocket(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(BusFlood, NodeStaysUpBoundedAndReachable) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 16384) {
    rl.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(rl.rlim_max, 16384), 65536);
    if (rl.rlim_max < rl.rlim_cur) rl.rlim_max = rl.rlim_cur;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) GTEST_SKIP() << "cannot raise the descriptor limit";
  }

  tesstest::TempDir dir;
  auto idA = LoadIdentity(dir / "a");
  auto idB = LoadIdentity(dir / "b");
  ASSERT_TRUE(idA && idB);
  auto a = StartBus(BusConfig{.Identity = &*idA, .Addr = "127.0.0.1:0", .DisableRadar = true});
  ASSERT_TRUE(a) << a.error().message();
  const int port = (*a)->Port();
  const std::size_t threadsBefore = countEntries("/proc/self/task");
  const std::size_t fdsBefore = countEntries("/proc/self/fd");

  // 2,000 that never say a word, from 100 addresses; 200 that send half a TLS record and
  // stall, from 10 more.
  auto source = [](int i) { return "127.0.0." + std::to_string(2 + i % 110); };
  std::vector<int> flood;
  for (int i = 0; i < 2000; ++i) {
    int fd = floodSocket(source(i % 100).c_str(), port);
    if (fd >= 0) flood.push_back(fd);
  }
  std::vector<int> stalled;
  for (int i = 0; i < 200; ++i) {
    int fd = floodSocket(source(100 + i % 10).c_str(), port);
    if (fd >= 0) stalled.push_back(fd);
  }
  std::this_thread::sleep_for(200ms);
  const unsigned char partialHello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01,
                                        0x00, 0x01, 0xfc, 0x03, 0x03};
  for (int fd : stalled) (void)!::send(fd, partialHello, sizeof partialHello, MSG_NOSIGNAL);
  ASSERT_GT(flood.size(), 1500u);

  // A real peer on 127.0.0.1 during the flood.
  auto b = StartBus(BusConfig{.Identity = &*idB, .Addr = "127.0.0.1:0", .DisableRadar = true});
  ASSERT_TRUE(b);
  const auto t0 = std::chrono::steady_clock::now();
  (*b)->ConnectEndpoint("127.0.0.1", port);
  while ((*a)->PeerCount() == 0 && std::chrono::steady_clock::now() - t0 < 2s) {
    std::this_thread::sleep_for(10ms);
  }
  const auto joined = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ((*a)->PeerCount(), 1u) << "the real peer got in within 2 s";

  // Our own sockets account for flood.size() + stalled.size() descriptors; the node may
  // hold a bounded number beyond them (handshakes in flight, sessions, both buses).
  const std::size_t threads = countEntries("/proc/self/task") - threadsBefore;
  const std::size_t fds = countEntries("/proc/self/fd") - fdsBefore - flood.size() - stalled.size();
  std::printf(
      "flood: %zu + %zu connections; real peer in after %lld ms; %zu more threads, %zu more "
      "descriptors\n",
      flood.size(), stalled.size(),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(joined).count()),
      threads, fds);
  EXPECT_LT(threads, 2 * BusLimits{}.Handshakes + 40) << "threads during the flood";
  EXPECT_LT(fds, 600u) << "descriptors of the node during the flood";
  EXPECT_LE(detail::busProbe(**a).tasksInFlight(), 2 * BusLimits{}.Handshakes);

  // The flood goes on while the handshake limit passes; the session stays.
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ((*a)->PeerCount(), 1u);
  for (int fd : flood) ::close(fd);
  for (int fd : stalled) ::close(fd);
  (*b)->Stop();
  (*a)->Stop();
}

}  // namespace
}  // namespace tesspipe
