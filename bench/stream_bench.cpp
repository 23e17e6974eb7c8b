// One stream from memory to a file through two sessions over TLS on 127.0.0.1, timed
// from the open frame to the acknowledgement (so the receiver's digest check, flush and
// rename are included). Prints one line: "stream <bytes> bytes <seconds> s <MB/s> MB/s".
//   stream_bench [--size BYTES] [--dir DIR] [--threads]   (defaults: 1 GiB, /dev/shm)
// --threads adds the CPU seconds of each thread, busiest first.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "detail/session.hpp"
#include "detail/tcp.hpp"
#include "detail/tls.hpp"
#include "tesspipe/identity.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The folders this run made; removed on every way out, a gigabyte on tmpfs among them.
std::mutex madeMu;
std::vector<std::string>& made() {
  static std::vector<std::string> dirs;
  return dirs;
}
void removeMade() {
  std::lock_guard lk(madeMu);
  for (const auto& d : made()) {
    std::error_code ec;
    fs::remove_all(d, ec);
  }
  made().clear();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "stream_bench: %s\n", what.c_str());
  removeMade();
  std::exit(1);
}

// Interrupted (Ctrl+C, a time-out's TERM): remove the folders before ending as asked.
extern "C" void onSignal(int sig) {
  // Not async-signal-safe in general; the run is over either way, and leaving a gigabyte
  // on tmpfs is the worse outcome.
  removeMade();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// `size` bytes served from one 64 MiB buffer of random bytes, over and over.
class memorySource final : public tesspipe::ByteSource {
 public:
  memorySource(const std::vector<std::uint8_t>& buf, std::uint64_t size) : buf_(buf), left_(size) {}
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> out) override {
    // Stops at the end of the buffer as well: with 4096 bytes left before it, a request for 100000
    // returns 4096 and off_ wraps to 0. The result is 0 once left_ has run out.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({out.size(), left_, buf_.size() - off_}));
    std::memcpy(out.data(), buf_.data() + off_, n);
    off_ = (off_ + n) % buf_.size();
    left_ -= n;
    return n;
  }

 private:
  // Borrowed, so the buffer must outlive the source; it must also not be empty, as Read takes a
  // remainder by its size.
  const std::vector<std::uint8_t>& buf_;
  std::uint64_t left_;
  std::size_t off_ = 0;
};

struct tempDir {
  fs::path path;
  explicit tempDir(const fs::path& base) {
    std::string tmpl = (base / "tessivo-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) die("cannot make a folder in " + base.string());
    path = tmpl;
    std::lock_guard lk(madeMu);
    made().push_back(tmpl);
  }
  ~tempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// CPU seconds of every thread of this process, busiest first: which stage of the
// pipeline sets the pace.
void printThreadTimes() {
  std::vector<double> secs;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    // A thread that ended since the folder was listed has no stat line any more.
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) ut = std::stod(field);
      if (i == 15) st = std::stod(field);
    }
    secs.push_back((ut + st) / tick);
  }
  std::sort(secs.rbegin(), secs.rend());
  std::printf("thread cpu s:");
  for (double v : secs)
    if (v >= 0.01) std::printf(" %.2f", v);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  fs::path base = "/dev/shm";
  bool threads = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      size = std::stoull(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (a == "--threads") {
      threads = true;
    } else {
      die("usage: stream_bench [--size BYTES] [--dir DIR] [--threads]");
    }
  }

  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, onSignal);
  tempDir idA(base), idB(base), recv(base);
  auto a = tesspipe::LoadIdentity(idA.path);
  auto b = tesspipe::LoadIdentity(idB.path);
  if (!a || !b) die("identity");
  auto ln = tesspipe::TcpListener::Listen("127.0.0.1:0");
  if (!ln) die(ln.error().message());
  auto accepted = std::async(std::launch::async, [&] { return (*ln)->Accept(); });
  auto dialed = tesspipe::DialTCP("127.0.0.1:" + std::to_string((*ln)->Port()), 2s);
  auto acc = accepted.get();
  if (!dialed || !acc) die("loopback connection");
  auto scfg = tesspipe::ServerTLSConfig(*a);
  auto ccfg = tesspipe::ClientTLSConfig(*b);
  if (!scfg || !ccfg) die("tls configuration");
  auto server = tesspipe::TlsConn::Server(std::move(*acc), *scfg);
  auto client = tesspipe::TlsConn::Client(std::move(*dialed), *ccfg);
  if (!server || !client) die("tls connection");
  auto hs = std::async(std::launch::async,
                       [&] { return (*server)->Handshake(tesspipe::deadlineIn(5s)); });
  if (!(*client)->Handshake(tesspipe::deadlineIn(5s)) || !hs.get()) die("tls handshake");

  std::mutex mu;
  std::condition_variable cv;
  std::string stored;
  tesspipe::sessionCallbacks rcb;
  rcb.receiveDir = [&] { return recv.path.string(); };
  rcb.onFileDone = [&](const tesspipe::PeerInfo&, const tesspipe::ReceivedFile& f) {
    std::lock_guard lk(mu);
    stored = f.Path;
    cv.notify_all();
  };
  auto sender = tesspipe::newPeerSession(
      {.Alias = "receiver"}, "127.0.0.1",
      {.id = b->ID, .conn = std::move(*client), .outbound = true, .cb = {}});
  auto receiver = tesspipe::newPeerSession({.Alias = "sender"}, "127.0.0.1",
                                           {.id = a->ID, .conn = std::move(*server), .cb = rcb});
  sender->start();
  receiver->start();

  std::vector<std::uint8_t> buf(64 << 20);
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
    auto v = rng();
    std::memcpy(buf.data() + i, &v, 8);
  }

  memorySource src(buf, size);
  const auto start = std::chrono::steady_clock::now();
  auto st = sender->SendStream({}, src, nullptr, tesspipe::KindFile, "bench.bin",
                               static_cast<std::int64_t>(size), 0, "");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!st) die("stream: " + st.error().message());
  {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 10s, [&] { return !stored.empty(); });
  }
  std::error_code ec;
  if (fs::file_size(stored, ec) != size) die("stored file has the wrong size");

  std::printf("stream %llu bytes %.3f s %.1f MB/s\n", static_cast<unsigned long long>(size),
              took.count(), static_cast<double>(size) / 1e6 / took.count());
  if (threads) printThreadTimes();
  sender->CloseAndWait();
  receiver->CloseAndWait();
  return 0;
}
