// Stream tests' helpers: two sessions over real TLS on 127.0.0.1, content sources that
// make any amount of reproducible bytes without holding them, a recorder of what a
// receiving session reports, and the process's resident memory.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "detail/session.hpp"
#include "support/session_pair.hpp"
#include "support/sha256_hex.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_pair.hpp"
#include "tesspipe/busapi.hpp"

namespace tesstest {

// A running SHA-256 straight over OpenSSL, independent of the code under test.
class testSha256 {
 public:
  testSha256() : c_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(c_, EVP_sha256(), nullptr); }
  ~testSha256() { EVP_MD_CTX_free(c_); }
  testSha256(const testSha256&) = delete;
  testSha256& operator=(const testSha256&) = delete;
  void update(const void* p, std::size_t n) { EVP_DigestUpdate(c_, p, n); }
  std::string hex() {
    std::uint8_t d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(c_, d, &n);
    return hexOf(d);
  }

 private:
  EVP_MD_CTX* c_;
};

// Two started sessions over a TLS connection on loopback; `a`'s peer is the client side.
struct TlsSessions {
  TempDir idA, idB;
  SessionPair pair{nullptr, nullptr};
};

inline std::unique_ptr<TlsSessions> makeTlsSessions(tesspipe::sessionCallbacks cbA,
                                                    tesspipe::sessionCallbacks cbB,
                                                    tesspipe::SessionTiming timing) {
  auto t = std::make_unique<TlsSessions>();
  auto a = tesspipe::LoadIdentity(t->idA.path());
  auto b = tesspipe::LoadIdentity(t->idB.path());
  if (!a || !b) std::abort();
  auto tls = loopbackTlsPair(*a, *b);
  if (!tls.ok()) std::abort();
  t->pair.a = makeSession(std::move(tls.server), std::move(cbA), timing, 2, "b");
  t->pair.b = makeSession(std::move(tls.client), std::move(cbB), timing, 1, "a");
  t->pair.a->start();
  t->pair.b->start();
  return t;
}

// Timings for streams: pings as in production, so that a loaded machine or a sanitizer
// build never closes a session that is busy moving data.
inline tesspipe::SessionTiming streamTiming() { return tesspipe::SessionTiming{}; }

// Reproducible content of any size: byte i depends only on the seed and i.
inline void fillPattern(std::uint64_t seed, std::uint64_t offset, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint64_t x = (offset + i) / 8 * 0x9E3779B97F4A7C15ull + seed;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    out[i] = static_cast<std::uint8_t>(x >> ((offset + i) % 8 * 8));
  }
}

inline std::vector<std::uint8_t> pattern(std::uint64_t seed, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  fillPattern(seed, 0, v);
  return v;
}

// A source of `size` pattern bytes, hashed as they are handed out.
class patternSource final : public tesspipe::ByteSource {
 public:
  patternSource(std::uint64_t seed, std::uint64_t size) : seed_(seed), size_(size) {}
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size_ - off_));
    fillPattern(seed_, off_, buf.first(n));
    sha_.update(buf.data(), n);
    off_ += n;
    return n;
  }
  // The SHA-256 of everything handed out, as hex; call once, at the end.
  std::string hex() { return sha_.hex(); }

 private:
  std::uint64_t seed_, size_, off_ = 0;
  testSha256 sha_;
};

// A source over bytes in memory, in reads of at most `step` bytes.
class bytesSource final : public tesspipe::ByteSource {
 public:
  explicit bytesSource(std::vector<std::uint8_t> b, std::size_t step = 1 << 20)
      : b_(std::move(b)), step_(step) {}
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min({buf.size(), b_.size() - off_, step_});
    if (n > 0) std::memcpy(buf.data(), b_.data() + off_, n);
    off_ += n;
    return n;
  }

 private:
  std::vector<std::uint8_t> b_;
  std::size_t step_;
  std::size_t off_ = 0;
};

// What one receiving session reported.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<tesspipe::ReceivedFile> files;
  std::vector<std::vector<std::uint8_t>> images;
  std::vector<std::string> texts;
  std::vector<tesspipe::TransferProgress> progress;
  std::vector<std::string> ended;  // "name: why" of each file that ended without a file

  // Callbacks that store files below `dir` and record everything here.
  tesspipe::sessionCallbacks callbacks(const std::filesystem::path& dir, bool accept = true) {
    tesspipe::sessionCallbacks c;
    c.receiveDir = [d = dir.string()] { return d; };
    c.autoAccept = [accept] { return accept; };
    c.onClipText = [this](const tesspipe::PeerInfo&, const std::string& t) { add(texts, t); };
    c.onClipImg = [this](const tesspipe::PeerInfo&, const std::vector<std::uint8_t>& b) {
      add(images, b);
    };
    c.onFileDone = [this](const tesspipe::PeerInfo&, const tesspipe::ReceivedFile& f) {
      add(files, f);
    };
    c.onProgress = [this](const tesspipe::TransferProgress& p) { add(progress, p); };
    c.onStreamEnded = [this](const tesspipe::PeerInfo&, const std::string& name,
                             const std::string& why) { add(ended, name + ": " + why); };
    return c;
  }

  template <class T>
  void add(std::vector<T>& to, const T& v) {
    std::lock_guard lk(mu);
    to.push_back(v);
    cv.notify_all();
  }
};

inline std::string fileSha256Hex(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  testSha256 sha;
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    sha.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  return sha.hex();
}

// Every entry below dir, relative with "/" separators.
inline std::vector<std::string> listTree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Entries may vanish while the session deletes them: no error ends the walk early.
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// The process's resident memory in bytes (VmRSS of /proc/self/status).
inline std::int64_t residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

// The highest resident memory seen while it lives, sampled every 2 ms on a thread.
class residentPeak {
 public:
  residentPeak() : base_(residentBytes()), peak_(base_) {
    t_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        const auto now = residentBytes();
        if (now > peak_.load()) peak_ = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // How far the peak rose above the resident memory at construction.
  std::int64_t rise() const {
    return std::max<std::int64_t>(peak_.load(), residentBytes()) - base_;
  }

 private:
  std::int64_t base_;
  std::atomic<std::int64_t> peak_;
  std::jthread t_;
};

}  // namespace tesstest
