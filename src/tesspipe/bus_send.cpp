// The bus's sending operations: pick the target sessions, apply the echo check to
// automatic clipboard pushes, and drive one stream after another.
#include <algorithm>
#include <cstring>

#include "detail/bus_send.hpp"

namespace tesspipe {

const Error& ClipEchoSuppressed() {
  static const Error e = Error::Fixed("tesspipe: clipboard echo suppressed");
  return e;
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

Error noPeersError() { return Error("tesspipe: no connected peers"); }

Status pushTextTo(const sendTargets& targets, std::stop_token ctx, const std::string& text) {
  if (targets.empty()) return fail(noPeersError());
  Status first;
  for (const auto& t : targets) {
    auto st = t->clipText(ctx, text);
    if (!st && first) first = st;
  }
  return first;
}

Status pushImageTo(const sendTargets& targets, std::stop_token ctx,
                   std::span<const std::uint8_t> png) {
  if (targets.empty()) return fail(noPeersError());
  Status first;
  for (const auto& t : targets) {
    memorySource src(png);
    auto st = t->stream(ctx, src, nullptr, kindClipImage, "clipboard.png",
                        static_cast<std::int64_t>(png.size()), 0, "image/png");
    if (!st && first) first = st;
  }
  return first;
}

Status sendFilesTo(const sendTargets& targets, std::stop_token ctx,
                   const std::vector<OutgoingFile>& files,
                   const std::function<void(std::int64_t, std::int64_t)>& progress,
                   const std::function<void(const TransferProgress&)>& onProgress) {
  if (targets.empty()) return fail(noPeersError());
  std::int64_t sum = 0;
  for (const auto& f : files) sum += f.Size;
  const std::int64_t total = sum * static_cast<std::int64_t>(targets.size());
  std::int64_t running = 0;

  for (const auto& t : targets) {
    const std::string alias = t->alias();
    for (const auto& f : files) {
      if (!f.Open) return fail(errorf("tesspipe: no content for %q", f.Name));
      auto opened = f.Open();
      if (!opened) return fail(opened.error());
      if (!*opened) return fail(errorf("tesspipe: no content for %q", f.Name));
      ByteSource& src = **opened;
      closeOnExit closer{src};

      bool reportedDone = false;
      auto perFile = [&](std::int64_t sent) {
        if (progress) progress(running + sent, total);
        if (onProgress) {
          const bool done = sent == f.Size;
          reportedDone = reportedDone || done;
          onProgress(TransferProgress{.PeerAlias = alias, .FileName = f.Name, .Direction = "out",
                                      .Bytes = sent, .Total = f.Size, .Done = done});
        }
      };
      const auto kind = f.Clipboard ? kindClipFile : kindFile;
      auto st = t->stream(ctx, src, perFile, kind, f.Name, f.Size, f.ModUnix, f.MIME);
      if (!st) return st;
      // An empty file queues no data, so the stream never reported it; its final
      // report must still come, or the transfer would look unfinished.
      if (onProgress && !reportedDone) {
        onProgress(TransferProgress{.PeerAlias = alias, .FileName = f.Name, .Direction = "out",
                                    .Bytes = f.Size, .Total = f.Size, .Done = true});
      }
      running += f.Size;
      if (progress) progress(running, total);
    }
  }
  return {};
}

}  // namespace detail
}  // namespace tesspipe
