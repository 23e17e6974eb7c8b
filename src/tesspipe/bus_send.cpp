// The bus's sending operations: pick the target sessions, apply the echo check to
// automatic clipboard pushes, and drive the streams: a send of files keeps a few waiting
// for their answers at once.
#include "detail/bus_send.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "detail/bus_state.hpp"
#include "detail/session.hpp"
#include "tesspipe/bus.hpp"
#include "tesspipe/clipkey.hpp"

namespace tesspipe {

namespace {

class fileSource final : public ByteSource {
 public:
  explicit fileSource(std::ifstream f) : f_(std::move(f)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (!f_.is_open()) return fail(ErrClosed());
    f_.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<std::size_t>(f_.gcount());
    if (n == 0 && f_.bad()) return fail("tesspipe: read failed");
    return n;
  }
  void Close() override { f_.close(); }

 private:
  std::ifstream f_;
};

}  // namespace

Result<std::unique_ptr<ByteSource>> OpenFileSource(const std::string& path) {
  // UTF-8 on every platform, whatever the system's narrow code page.
  std::ifstream f(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!f.is_open()) {
    std::error_code ec(errno, std::generic_category());
    return fail(errorf("tesspipe: open %q: %s", path, ec.message()));
  }
  return std::make_unique<fileSource>(std::move(f));
}

namespace detail {

namespace {

// The bytes of an image already in memory.
class memorySource final : public ByteSource {
 public:
  explicit memorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min(buf.size(), bytes_.size() - off_);
    if (n > 0) std::memcpy(buf.data(), bytes_.data() + off_, n);
    off_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t off_ = 0;
};

// Closes a source on every way out.
struct closeOnExit {
  ByteSource& src;
  ~closeOnExit() { src.Close(); }
};

}  // namespace

Status pushTextTo(const sendTargets& targets, std::stop_token ctx, const std::string& text) {
  if (targets.empty()) return fail(ErrNoPeers());
  Status first;
  for (const auto& t : targets) {
    auto st = t->clipText(ctx, text);
    if (!st && first) first = st;
  }
  return first;
}

Status pushImageTo(const sendTargets& targets, std::stop_token ctx,
                   std::span<const std::uint8_t> png) {
  if (targets.empty()) return fail(ErrNoPeers());
  Status first;
  for (const auto& t : targets) {
    memorySource src(png);
    auto st = t->stream(ctx, src, nullptr, KindClipImage, "clipboard.png",
                        static_cast<std::int64_t>(png.size()), 0, "image/png");
    if (!st && first) first = st;
  }
  return first;
}

namespace {

// A stream sent whole in begin(): its outcome is already known.
class answered final : public sendTarget::pending {
 public:
  explicit answered(Status st) : st_(std::move(st)) {}
  Status await(std::stop_token) override { return st_; }
  void abandon() override {}

 private:
  Status st_;
};

}  // namespace

Result<std::unique_ptr<sendTarget::pending>> sendTarget::begin(
    std::stop_token ctx, ByteSource& src, const std::function<void(std::int64_t)>& progress,
    StreamKind kind, const std::string& name, std::int64_t size, std::int64_t modUnix,
    const std::string& mime) {
  auto st = stream(std::move(ctx), src, progress, kind, name, size, modUnix, mime);
  if (!st) return fail(st.error());
  return std::unique_ptr<pending>(std::make_unique<answered>(std::move(st)));
}

Status sendFilesTo(const sendTargets& targets, std::stop_token ctx,
                   const std::vector<OutgoingFile>& files,
                   const std::function<void(std::int64_t, std::int64_t)>& progress,
                   const std::function<void(const TransferProgress&)>& onProgress) {
  if (targets.empty()) return fail(ErrNoPeers());
  std::int64_t sum = 0;
  for (const auto& f : files) sum += f.Size;
  const std::int64_t total = sum * static_cast<std::int64_t>(targets.size());
  std::int64_t running = 0;  // bytes of the files answered
  // Files in flight are counted as they are queued, so the grand total only grows.
  std::int64_t shown = 0;
  auto report = [&](std::int64_t done) {
    if (!progress || done < shown) return;
    shown = done;
    progress(done, total);
  };

  for (const auto& t : targets) {
    const std::string alias = t->alias();
    // Files queued whole and waiting for their answers, oldest first.
    struct inFlight {
      const OutgoingFile* f;
      std::unique_ptr<sendTarget::pending> p;
      bool reportedDone;
    };
    std::deque<inFlight> window;
    std::int64_t windowBytes = 0;
    auto giveUpAll = [&](Error e) -> Status {
      for (auto& w : window) w.p->abandon();
      window.clear();
      return fail(std::move(e));
    };
    // The oldest file's answer; its final report follows, so reports stay in file order.
    auto settleOldest = [&]() -> Status {
      inFlight w = std::move(window.front());
      window.pop_front();
      windowBytes -= w.f->Size;
      if (auto st = w.p->await(ctx); !st) return giveUpAll(st.error());
      // An empty file queues no data, so the stream never reported it; its final
      // report must still come, or the transfer would look unfinished.
      if (onProgress && !w.reportedDone) {
        onProgress(TransferProgress{.PeerAlias = alias,
                                    .FileName = w.f->Name,
                                    .Direction = "out",
                                    .Bytes = w.f->Size,
                                    .Total = w.f->Size,
                                    .Done = true});
      }
      running += w.f->Size;
      report(running);
      return {};
    };

    for (const auto& f : files) {
      if (ctx.stop_requested()) return giveUpAll(ErrCanceled());  // not even opened
      if (!f.Open) return giveUpAll(errorf("tesspipe: no content for %q", f.Name));
      auto opened = f.Open();
      if (!opened) return giveUpAll(opened.error());
      if (!*opened) return giveUpAll(errorf("tesspipe: no content for %q", f.Name));
      ByteSource& src = **opened;
      closeOnExit closer{src};

      bool reportedDone = false;
      const std::int64_t before = running + windowBytes;
      auto perFile = [&](std::int64_t sent) {
        report(before + sent);
        if (onProgress) {
          const bool done = sent == f.Size;
          reportedDone = reportedDone || done;
          onProgress(TransferProgress{.PeerAlias = alias,
                                      .FileName = f.Name,
                                      .Direction = "out",
                                      .Bytes = sent,
                                      .Total = f.Size,
                                      .Done = done});
        }
      };
      const auto kind = f.Clipboard ? KindClipFile : KindFile;
      auto p = t->begin(ctx, src, perFile, kind, f.Name, f.Size, f.ModUnix, f.MIME);
      if (!p) return giveUpAll(p.error());
      window.push_back({&f, std::move(*p), reportedDone});
      windowBytes += f.Size;
      while (!window.empty() &&
             (window.size() >= kFilesInFlight || windowBytes >= kBytesInFlight)) {
        if (auto st = settleOldest(); !st) return st;
      }
    }
    while (!window.empty()) {
      if (auto st = settleOldest(); !st) return st;
    }
  }
  return {};
}

}  // namespace detail
namespace {

// A stream a session has queued whole.
class begun final : public detail::sendTarget::pending {
 public:
  begun(std::shared_ptr<PeerSession> s, PeerSession::OutStream out)
      : s_(std::move(s)), out_(std::move(out)) {}
  ~begun() override {
    if (!done_) s_->AbandonStream(out_);
  }
  Status await(std::stop_token ctx) override {
    done_ = true;
    return s_->AwaitStream(std::move(ctx), out_);
  }
  void abandon() override {
    if (!std::exchange(done_, true)) s_->AbandonStream(out_);
  }

 private:
  std::shared_ptr<PeerSession> s_;
  PeerSession::OutStream out_;
  bool done_ = false;
};

// A session as the sending operations see it.
class sessionTarget final : public detail::sendTarget {
 public:
  explicit sessionTarget(std::shared_ptr<PeerSession> s) : s_(std::move(s)) {}
  std::string alias() const override { return s_->hello.Alias; }
  Status clipText(std::stop_token ctx, const std::string& text) override {
    return s_->SendClipText(std::move(ctx), text);
  }
  Status stream(std::stop_token ctx, ByteSource& src,
                const std::function<void(std::int64_t)>& progress, StreamKind kind,
                const std::string& name, std::int64_t size, std::int64_t modUnix,
                const std::string& mime) override {
    return s_->SendStream(std::move(ctx), src, progress, kind, name, size, modUnix, mime);
  }
  Result<std::unique_ptr<pending>> begin(std::stop_token ctx, ByteSource& src,
                                         const std::function<void(std::int64_t)>& progress,
                                         StreamKind kind, const std::string& name,
                                         std::int64_t size, std::int64_t modUnix,
                                         const std::string& mime) override {
    auto s = s_->BeginStream(std::move(ctx), src, progress, kind, name, size, modUnix, mime);
    if (!s) return fail(s.error());
    return std::unique_ptr<pending>(std::make_unique<begun>(s_, std::move(*s)));
  }

 private:
  std::shared_ptr<PeerSession> s_;
};

}  // namespace

detail::sendTargets Bus::state::targets(const NodeID& target) const {
  detail::sendTargets out;
  for (auto& s : targetSessions(target))
    out.push_back(std::make_shared<sessionTarget>(std::move(s)));
  return out;
}

Status Bus::PushClipText(std::stop_token ctx, const std::string& text, bool automatic,
                         const NodeID& target) {
  if (!st_->clips.checkOutboundClip(CanonicalTextKey(text), automatic))
    return fail(ClipEchoSuppressed());
  return detail::pushTextTo(st_->targets(target), std::move(ctx), text);
}

Status Bus::PushClipImage(std::stop_token ctx, std::span<const std::uint8_t> png, bool automatic,
                          const NodeID& target) {
  if (!st_->clips.checkOutboundClip(CanonicalImageKey(png), automatic))
    return fail(ClipEchoSuppressed());
  return detail::pushImageTo(st_->targets(target), std::move(ctx), png);
}

Status Bus::SendFiles(std::stop_token ctx, const std::vector<OutgoingFile>& files,
                      std::function<void(std::int64_t, std::int64_t)> progress,
                      const NodeID& target) {
  return detail::sendFilesTo(st_->targets(target), std::move(ctx), files, progress,
                             st_->cfg.OnProgress);
}

bool Bus::ShouldSuppressClipFiles(const std::vector<std::string>& paths, bool automatic) {
  return !st_->clips.checkOutboundClip(CanonicalFilesKey(paths), automatic);
}

}  // namespace tesspipe
