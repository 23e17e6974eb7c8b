// ctest-labels: slow nosan
// A node with a desktop's open-file limits (soft 1024, hard 4096) against 40 sessions
// from 10 addresses, each opening 64 file streams that never finish: a well-behaved peer
// from another address still gets its session and its file through, and once the 40 are
// gone the node holds what it held before. The node is tessivo-cli in a child process
// under prlimit, on loopback with discovery off; the sessions come from 127.0.0.2 to
// 127.0.0.12, all loopback addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "detail/session.hpp"
#include "support/child_process.hpp"
#include "support/mem_source.hpp"
#include "support/proc_counts.hpp"
#include "support/raw_peer.hpp"
#include "support/temp_dir.hpp"
#include "tesspipe/identity.hpp"

namespace tesspipe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tesstest::memSource;
using tesstest::rawPeer;

std::size_t countEntries(const fs::path& dir) { return tesstest::procEntries(dir.c_str()); }

std::size_t partFiles(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".part.") != std::string::npos) ++n;
  return n;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

Status put(rawPeer& p, FrameType t, std::uint32_t id, std::span<const std::uint8_t> payload) {
  p.conn->SetWriteDeadline(deadlineIn(5s));
  return writeFrame(*p.conn, t, 0, id, payload);
}

TEST(BusBounds, ANodeUnderDesktopFileLimitsServesAWellBehavedPeerThroughAStreamFlood) {
#ifndef TESSIVO_CLI
  GTEST_SKIP() << "built without tessivo-cli";
#else
  constexpr int kSessions = 40, kAddresses = 10, kStreams = 64;
  tesstest::TempDir tmp;
  const fs::path recv = tmp / "recv", log = tmp / "node.log";
  fs::create_directories(recv);
  std::vector<Identity> ids;
  for (int i = 0; i <= kSessions; ++i) {
    auto id = LoadIdentity(tmp / ("id" + std::to_string(i)));
    ASSERT_TRUE(id);
    ids.push_back(std::move(*id));
  }

  // exec keeps the process: the child's PID is the node's.
  const std::string cmd = "exec prlimit --nofile=1024:4096 " + std::string(TESSIVO_CLI) +
                          " serve --no-discovery --listen 127.0.0.1:0 --trust-all --identity '" +
                          (tmp / "node").string() + "' --receive-dir '" + recv.string() + "' >'" +
                          log.string() + "' 2>&1";
  tesstest::ChildProcess node({"sh", "-c", cmd});
  ASSERT_TRUE(node.started());
  std::smatch m;
  std::string out;
  const std::regex ready("ready: ([0-9a-f]+) listening on port ([0-9]+)");
  ASSERT_TRUE(eventually(
      [&] {
        out = readAll(log);
        return std::regex_search(out, m, ready);
      },
      10s))
      << out;
  const int port = std::stoi(m[2]);
  auto nodeID = ParseNodeID(m[1].str());
  ASSERT_TRUE(nodeID);
  EXPECT_NE(out.find("soft limit raised from 1024 to 4096"), std::string::npos) << out;
  const fs::path proc = "/proc/" + std::to_string(node.pid());
  std::this_thread::sleep_for(200ms);
  const std::size_t fds0 = countEntries(proc / "fd"), threads0 = countEntries(proc / "task");

  // The flood: 64 file streams a session, one byte each of a megabyte, never closed.
  std::vector<rawPeer> flood;
  const std::string meta =
      EncodeStreamMeta({.Kind = KindFile, .Name = "flood.bin", .Size = 1 << 20});
  const std::vector<std::uint8_t> open(meta.begin(), meta.end()), one{'x'};
  for (int i = 0; i < kSessions; ++i) {
    auto p = rawPeer::dial(ids[static_cast<std::size_t>(i)], port, 3s,
                           "127.0.0." + std::to_string(2 + i % kAddresses));
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_TRUE(p->hello({.Alias = "flood"}));
    for (std::uint32_t s = 1; s <= kStreams; ++s) {
      ASSERT_TRUE(put(*p, FrameStreamOpen, s, open));
      ASSERT_TRUE(put(*p, FrameStreamData, s, one));
    }
    flood.push_back(std::move(*p));
  }
  std::size_t fdsPeak = 0, threadsPeak = 0;
  auto sample = [&] {
    fdsPeak = std::max(fdsPeak, countEntries(proc / "fd"));
    threadsPeak = std::max(threadsPeak, countEntries(proc / "task"));
  };
  // Every place for a received file is taken (1024: the stream bound, below the
  // descriptors left after the reserve).
  EXPECT_TRUE(eventually(
      [&] {
        sample();
        return partFiles(recv) >= 1024;
      },
      10s))
      << partFiles(recv);
  sample();
  // A stream that gave way leaves a moment after its place was taken: one such a session.
  EXPECT_LE(partFiles(recv), 1024u + kSessions);

  // The well-behaved peer: a session of its own from an address of its own, and a file.
  std::string content(300 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto t0 = std::chrono::steady_clock::now();
  auto g = rawPeer::dial(ids[kSessions], port, 5s, "127.0.0.12");
  ASSERT_TRUE(g) << g.error().message();
  ASSERT_TRUE(g->hello({.Alias = "good"}));
  auto good =
      newPeerSession({.Alias = "node", .Model = "", .Platform = "", .ListenPort = 0}, "127.0.0.1",
                     sessionBase{.id = *nodeID,
                                 .conn = std::move(g->conn),
                                 .outbound = true,
                                 .cb = {},
                                 .timing = {},
                                 .budget = nullptr});
  good->start();
  memSource src(content);
  auto sent = good->SendStream({}, src, nullptr, KindFile, "good.bin",
                               static_cast<std::int64_t>(content.size()), 0, "");
  const auto took = std::chrono::steady_clock::now() - t0;
  sample();
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_LT(took, 5s);
  EXPECT_EQ(readAll(recv / "good.bin"), content) << "stored intact";
  EXPECT_LT(fdsPeak, 4096u - 1024u) << "the reserve stayed free";
  good->CloseAndWait();

  // The flood ends: nothing is left behind and the node is back where it started.
  flood.clear();
  const bool clean = eventually([&] { return partFiles(recv) == 0; }, 5s);
  EXPECT_TRUE(clean) << partFiles(recv) << " temporary files left";
  std::size_t fds1 = 0, threads1 = 0;
  EXPECT_TRUE(eventually(
      [&] {
        fds1 = countEntries(proc / "fd");
        threads1 = countEntries(proc / "task");
        return fds1 <= fds0 + 4 && threads1 <= threads0 + 2;
      },
      5s))
      << "descriptors " << fds1 << " (before " << fds0 << "), threads " << threads1 << " (before "
      << threads0 << ")";
  std::printf(
      "node under 1024:4096 with %d sessions x %d streams from %d addresses: descriptors %zu, "
      "peak %zu, after %zu; threads %zu, peak %zu, after %zu; the good peer's 300 KB file "
      "stored %lld ms after its dial\n",
      kSessions, kStreams, kAddresses, fds0, fdsPeak, fds1, threads0, threadsPeak, threads1,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait(), 0);
#endif
}

}  // namespace
}  // namespace tesspipe
