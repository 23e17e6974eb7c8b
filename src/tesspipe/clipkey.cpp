// Content keys and the echo/duplicate state of the bus.
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "detail/clip_guard.hpp"
#include "detail/filestore_fs.hpp"
#include "detail/sha256.hpp"
#include "tess/hex.hpp"
#include "tess/utf8.hpp"

namespace tesspipe {
namespace {

// Larger sides are keyed raw: a header alone must not make us allocate row buffers of
// gigabytes.
constexpr std::uint32_t kMaxImageSide = 1'000'000;
// Keying runs on a session's read loop for every received image, and inflating and
// converting cost time in proportion to the declared picture, up to about a thousand
// times the compressed size. Pictures beyond these bounds (16384 x 16384 pixels, or
// 1 GiB of raw scanlines) are keyed raw, so that one key takes seconds at most.
constexpr std::uint64_t kMaxImagePixels = 1ull << 28;
constexpr std::uint64_t kMaxScanlineBytes = 1ull << 30;
// Text and ICC chunks are inflated into memory; a few MiB covers any real image.
constexpr size_t kMaxChunkBytes = 8u << 20;
constexpr size_t kMaxChunkCache = 16u << 20;
constexpr std::uint32_t kSampleDivisor = 128;
constexpr size_t kFileEdge = 32768;

void putU32(detail::sha256& h, std::uint32_t v) {
  std::array<std::uint8_t, 4> b = {static_cast<std::uint8_t>(v >> 24),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  h.update(b);
}

void putI64(detail::sha256& h, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  std::array<std::uint8_t, 8> b{};
  for (int i = 0; i < 8; ++i)
    b[static_cast<size_t>(i)] = static_cast<std::uint8_t>(u >> (56 - 8 * i));
  h.update(b);
}

struct spngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// Adam7: the first column and the column step of each pass.
constexpr std::array<std::uint32_t, 7> kAdam7XStart = {0, 4, 0, 2, 0, 1, 0};
constexpr std::array<std::uint32_t, 7> kAdam7XStep = {8, 8, 4, 4, 2, 2, 1};

// The pixel key of a PNG, or nothing when the bytes do not decode.
std::optional<std::string> pixelKey(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<spng_ctx, spngFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_ctx* c = ctx.get();
  if (spng_set_image_limits(c, kMaxImageSide, kMaxImageSide) != 0 ||
      spng_set_chunk_limits(c, kMaxChunkBytes, kMaxChunkCache) != 0) {
    return std::nullopt;
  }
  // libspng only reads the buffer; its signature takes a mutable pointer.
  if (spng_set_png_buffer(c, const_cast<std::uint8_t*>(bytes.data()), bytes.size()) != 0)
    return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(c, &ihdr) != 0) return std::nullopt;
  const std::uint32_t w = ihdr.width, h = ihdr.height;
  const std::uint64_t channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                                 : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                 : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                                      : 1;
  const std::uint64_t rowBytes = (std::uint64_t{w} * channels * ihdr.bit_depth + 7) / 8 + 1;
  if (std::uint64_t{w} * h > kMaxImagePixels || rowBytes * h > kMaxScanlineBytes) {
    return std::nullopt;
  }
  const bool deep = ihdr.bit_depth == 16;
  const int fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  if (spng_decode_image(c, nullptr, 0, fmt, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
    return std::nullopt;

  const std::uint32_t xStep = std::max<std::uint32_t>(1, w / kSampleDivisor);
  const std::uint32_t yStep = std::max<std::uint32_t>(1, h / kSampleDivisor);
  const std::uint32_t cols = (w + xStep - 1) / xStep, rows = (h + yStep - 1) / yStep;
  // At most 255 x 255 samples of 4 bytes, whatever the image declares.
  std::vector<std::uint8_t> samples(static_cast<size_t>(cols) * rows * 4);
  const size_t pixelBytes = deep ? 8 : 4;
  // One decoded row; the only buffer that grows with the image (with its width).
  std::vector<std::uint8_t> row(static_cast<size_t>(w) * pixelBytes);
  const bool interlaced = ihdr.interlace_method != 0;

  int ret = 0;
  do {
    spng_row_info info{};
    ret = spng_get_row_info(c, &info);
    if (ret != 0) break;
    ret = spng_decode_row(c, row.data(), row.size());
    if (ret != 0 && ret != SPNG_EOI) break;
    if (info.row_num % yStep != 0) continue;
    const size_t r = info.row_num / yStep;
    // An interlaced pass fills only its own columns of the row.
    const auto pass = static_cast<size_t>(std::clamp(info.pass, 0, 6));
    for (std::uint32_t col = 0; col < cols; ++col) {
      const std::uint32_t x = col * xStep;
      if (interlaced &&
          (x < kAdam7XStart[pass] || (x - kAdam7XStart[pass]) % kAdam7XStep[pass] != 0))
        continue;
      std::uint32_t px[4];
      const std::uint8_t* p = row.data() + static_cast<size_t>(x) * pixelBytes;
      for (int k = 0; k < 4; ++k) {
        if (deep) {
          std::uint16_t v;
          std::memcpy(&v, p + 2 * k, 2);
          px[k] = v;
        } else {
          px[k] = p[k] * 0x101u;
        }
      }
      std::uint8_t* out = samples.data() + (r * cols + col) * 4;
      for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>((px[k] * px[3] / 0xFFFF) >> 8);
      out[3] = static_cast<std::uint8_t>(px[3] >> 8);
    }
  } while (ret == 0);
  if (ret != SPNG_EOI) return std::nullopt;

  detail::sha256 hash;
  hash.update(std::string_view("imgpx:"));
  putU32(hash, w);
  putU32(hash, h);
  hash.update(samples);
  return tess::hexLower(hash.finish());
}

}  // namespace

std::string CanonicalTextKey(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  std::string_view t = tess::trimSpace(s);
  if (t.empty()) return "";
  detail::sha256 h;
  h.update(std::string_view("txt:"));
  h.update(t);
  return tess::hexLower(h.finish());
}

std::string CanonicalImageKey(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "";
  if (auto k = pixelKey(bytes)) return *k;
  detail::sha256 h;
  h.update(std::string_view("imgraw:"));
  h.update(bytes);
  return tess::hexLower(h.finish());
}

std::string CanonicalFilesKey(std::span<const std::string> paths) {
  if (paths.empty()) return "";
  detail::sha256 h;
  h.update(std::string_view("files:"));
  int counted = 0;
  std::vector<char> buf(kFileEdge);
  auto hashUpTo = [&](std::ifstream& in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buf.data()),
                                           static_cast<size_t>(in.gcount())));
  };
  for (const auto& p : paths) {
    std::filesystem::path path = detail::pathFromUtf8(p);
    std::error_code ec;
    // Checked before opening: opening a pipe or a device could block or have effects.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    putI64(h, static_cast<std::int64_t>(size));
    hashUpTo(in);
    if (size > kFileEdge) {
      in.clear();
      if (in.seekg(static_cast<std::streamoff>(size - kFileEdge))) hashUpTo(in);
    }
    ++counted;
  }
  if (counted == 0) return "";
  return tess::hexLower(h.finish());
}

clipEchoGuard::clipEchoGuard(Clock now) : now_(std::move(now)) {}

bool clipEchoGuard::acceptInboundClip(const std::string& key) {
  if (key.empty()) return true;
  auto now = now_();
  std::lock_guard lock(mu_);
  std::erase_if(inboundClips_, [&](const auto& e) { return now - e.second > kMemory; });
  if (auto it = inboundClips_.find(key);
      it != inboundClips_.end() && now - it->second < kDuplicateWindow) {
    return false;
  }
  inboundClips_[key] = now;
  lastInboundKey_ = key;
  return true;
}

bool clipEchoGuard::checkOutboundClip(const std::string& key, bool automatic) {
  if (key.empty() || !automatic) return true;
  auto now = now_();
  std::lock_guard lock(mu_);
  if (key == lastInboundKey_) return false;
  if (auto it = inboundClips_.find(key); it != inboundClips_.end() && now - it->second < kMemory)
    return false;
  if (!lastInboundKey_.empty()) {
    inboundClips_.erase(lastInboundKey_);
    lastInboundKey_.clear();
  }
  return true;
}

}  // namespace tesspipe
