// Frame sequences from a peer, through one session's read loop: whatever arrives, the
// session ends cleanly when the peer's stream ends, nothing is written outside the
// receive directory (which holds a link pointing out of it), no temporary ".part." file
// survives the session, and what is handed over stays within its limits.
#include <fuzzer/FuzzedDataProvider.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "detail/session.hpp"
#include "fuzz_support.hpp"

namespace fs = std::filesystem;

namespace {

tessfuzz::receiveSandbox* box = nullptr;
using tessfuzz::check;

// Delivers the input once, then the end of the stream; what the session writes is dropped.
class feedConn final : public tesspipe::Conn {
 public:
  explicit feedConn(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    std::lock_guard lk(mu_);
    if (closed_) return std::unexpected(tesspipe::ErrClosed());
    if (pos_ == bytes_.size()) return std::unexpected(tesspipe::ErrEOF());
    std::size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  tesspipe::Status Write(std::span<const std::uint8_t>) override {
    std::lock_guard lk(mu_);
    if (closed_) return std::unexpected(tesspipe::ErrClosed());
    return {};
  }
  void SetReadDeadline(tesspipe::Deadline) override {}
  void SetWriteDeadline(tesspipe::Deadline) override {}
  void Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  std::string RemoteAddr() const override { return "127.0.0.1:53319"; }

 private:
  std::mutex mu_;
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

// True when the receive directory holds anything but the planted link; fails on a leftover
// temporary file.
bool receivedSomething() {
  bool any = false;
  for (auto it = fs::recursive_directory_iterator(box->recv);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == box->link) continue;
    any = true;
    check(it->path().filename().string().find(".part.") == std::string::npos,
          "a temporary file outlived its session");
  }
  return any;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tessfuzz::receiveSandbox sandbox("session-fuzz");
  box = &sandbox;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  bool accept = in.ConsumeBool();
  auto bytes = in.ConsumeRemainingBytes<std::uint8_t>();

  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  tesspipe::sessionBase base;
  base.conn = std::make_unique<feedConn>(std::move(bytes));
  base.cb.receiveDir = [] { return box->recv.string(); };
  base.cb.autoAccept = [accept] { return accept; };
  base.cb.onClipImg = [](const tesspipe::PeerInfo&, const std::vector<std::uint8_t>& img) {
    check(img.size() <= 32u << 20, "clipboard image over 32 MiB handed over");
  };
  base.cb.onFileDone = [](const tesspipe::PeerInfo&, const tesspipe::ReceivedFile& f) {
    check(fs::path(f.Path) == box->recv / f.Relative, "stored path and relative name disagree");
    check(fs::is_regular_file(fs::symlink_status(f.Path)), "reported file is not there");
  };
  base.cb.onClosed = [&](tesspipe::PeerSession&) {
    std::lock_guard lk(mu);
    closed = true;
    cv.notify_all();
  };
  auto s = tesspipe::newPeerSession(tesspipe::HelloPayload{.Alias = "fuzz"}, "127.0.0.1",
                                    std::move(base));
  s->start();
  {
    std::unique_lock lk(mu);
    check(cv.wait_for(lk, std::chrono::seconds(5), [&] { return closed; }),
          "the session did not end with the peer's stream");
  }
  s->CloseAndWait();
  s.reset();

  box->checkNothingOutside();
  if (receivedSomething()) box->reset();
  return 0;
}
