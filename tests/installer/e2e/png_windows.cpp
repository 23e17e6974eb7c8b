/*
 * Copies the screen pixels under a window's rectangle and saves them as a PNG, using zlib for
 * compression and checksums. GDI pixels become RGB rows, the rows become one zlib stream, and
 * chunk frames each part with the help of put32. The whole image is built in memory before the
 * output file is opened.
 */
#include "png_windows.hpp"

#include <zlib.h>

#include <cstdio>
#include <vector>

namespace e2e {

namespace {

void put32(std::vector<unsigned char>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The length counts the data alone, but the CRC also covers the four type bytes, hence the joined
// body. An empty IEND chunk therefore takes 4 + 4 + 0 + 4 = 12 bytes.
void chunk(std::vector<unsigned char>& out, const char* type,
           const std::vector<unsigned char>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

bool captureWindow(HWND w, const std::wstring& path) {
  RECT r{};
  if (!::GetWindowRect(w, &r)) return false;
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = ::CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  ::BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  ::GdiFlush();
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  auto* px = static_cast<const unsigned char*>(bits);
  for (int y = 0; y < height; ++y) {
    // Each PNG row starts with its filter type; 0 means the bytes follow unfiltered.
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      // With 4 bytes per pixel, rows need no padding to stay DWORD-aligned. GDI stores blue,
      // green, red, so the reads run backwards.
      const unsigned char* p = px + (static_cast<size_t>(y) * width + x) * 4;
      raw.push_back(p[2]);
      raw.push_back(p[1]);
      raw.push_back(p[0]);
    }
  }
  ::SelectObject(mem, old);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);

  uLongf zsize = ::compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> z(zsize);
  if (::compress(z.data(), &zsize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
    return false;
  z.resize(zsize);
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> ihdr;
  put32(ihdr, static_cast<uint32_t>(width));
  put32(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose comes first so the file is closed even after a short write, and a failed final flush
  // also counts.
  return std::fclose(f) == 0 && ok;
}

}  // namespace e2e
