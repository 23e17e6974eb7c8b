// Small PNG writers for tests: a hand-rolled one (zlib, no filters, any colour type, bit
// depth and Adam7 interlacing) and libspng's encoder, so that one picture can be written
// in several byte-different ways.
#pragma once

#include <spng.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tesstest {

struct pngHeader {
  std::uint32_t width = 1, height = 1;
  std::uint8_t bitDepth = 8;
  std::uint8_t colorType = 6;  // 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
  bool interlaced = false;
};

inline void pngPut32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void pngChunk(std::vector<std::uint8_t>& out, const char type[5],
                     std::span<const std::uint8_t> data) {
  pngPut32(out, static_cast<std::uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  pngPut32(out, static_cast<std::uint32_t>(crc));
}

inline std::vector<std::uint8_t> pngSignatureAndHeader(const pngHeader& h) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  pngPut32(ihdr, h.width);
  pngPut32(ihdr, h.height);
  ihdr.push_back(h.bitDepth);
  ihdr.push_back(h.colorType);
  ihdr.insert(ihdr.end(), {0, 0, static_cast<std::uint8_t>(h.interlaced ? 1 : 0)});
  pngChunk(out, "IHDR", ihdr);
  return out;
}

inline std::vector<std::uint8_t> pngDeflate(std::span<const std::uint8_t> raw, int level) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> z(n);
  compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), level);
  z.resize(n);
  return z;
}

// A PNG from its scanlines as stored (each a filter byte and the packed samples, passes
// one after the other when interlaced).
inline std::vector<std::uint8_t> pngFromScanlines(
    const pngHeader& h, std::span<const std::uint8_t> raw, int level = 6,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& extra = {}) {
  auto out = pngSignatureAndHeader(h);
  for (const auto& [type, data] : extra) pngChunk(out, type.c_str(), data);
  pngChunk(out, "IDAT", pngDeflate(raw, level));
  pngChunk(out, "IEND", {});
  return out;
}

// Writes a PNG of depth 8 or 16 whose pixel (x, y) is stored as the bytes `pixel`
// returns, in the PNG's own layout. `extra` chunks (PLTE, tRNS, ...) go between the
// header and the data.
inline std::vector<std::uint8_t> writePng(
    const pngHeader& h,
    const std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)>& pixel,
    int level = 6,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& extra = {}) {
  std::vector<std::uint8_t> raw;
  auto emitPass = [&](std::uint32_t x0, std::uint32_t dx, std::uint32_t y0, std::uint32_t dy) {
    if (x0 >= h.width || y0 >= h.height) return;
    for (std::uint32_t y = y0; y < h.height; y += dy) {
      raw.push_back(0);  // filter: none
      for (std::uint32_t x = x0; x < h.width; x += dx) {
        auto p = pixel(x, y);
        raw.insert(raw.end(), p.begin(), p.end());
      }
    }
  };
  if (h.interlaced) {
    static constexpr std::array<std::array<std::uint32_t, 4>, 7> passes = {{{0, 8, 0, 8},
                                                                            {4, 8, 0, 8},
                                                                            {0, 4, 4, 8},
                                                                            {2, 4, 0, 4},
                                                                            {0, 2, 2, 4},
                                                                            {1, 2, 0, 2},
                                                                            {0, 1, 1, 2}}};
    for (auto [x0, dx, y0, dy] : passes) emitPass(x0, dx, y0, dy);
  } else {
    emitPass(0, 1, 0, 1);
  }
  return pngFromScanlines(h, raw, level, extra);
}

// libspng's encoder with its adaptive filters: RGBA8 pixels, row after row.
inline std::vector<std::uint8_t> spngEncodeRgba8(std::uint32_t w, std::uint32_t h,
                                                 std::span<const std::uint8_t> rgba, int level) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  std::vector<std::uint8_t> out;
  if (spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    size_t n = 0;
    int err = 0;
    auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &n, &err));
    if (buf) {
      out.assign(buf, buf + n);
      free(buf);
    }
  }
  spng_ctx_free(ctx);
  return out;
}

}  // namespace tesstest
