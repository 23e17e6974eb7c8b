// Media types by file extension: a built-in table that is the same on every platform,
// then the system's table where one exists, then three fallbacks.
#include <fstream>
#include <string>
#include <unordered_map>

#include "tess/utf8.hpp"
#include "tesspipe/filestore.hpp"

namespace tesspipe {
namespace {

using mimeTable = std::unordered_map<std::string, std::string>;

// Keys are lower case and begin with the dot, because GuessMIME lowers the extension before it
// looks it up; a key such as ".PNG" would never match.
const mimeTable& builtinTypes() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ makes that first build thread-safe.
  static const mimeTable t = {
      {".7z", "application/x-7z-compressed"},
      {".aac", "audio/aac"},
      {".avi", "video/x-msvideo"},
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".epub", "application/epub+zip"},
      {".flac", "audio/flac"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".heif", "image/heif"},
      {".htm", "text/html"},
      {".html", "text/html"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".m4a", "audio/mp4"},
      {".mjs", "text/javascript"},
      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".odp", "application/vnd.oasis.opendocument.presentation"},
      {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {".odt", "application/vnd.oasis.opendocument.text"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/opus"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".ppt", "application/vnd.ms-powerpoint"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".rar", "application/vnd.rar"},
      {".rtf", "application/rtf"},
      {".svg", "image/svg+xml"},
      {".tar", "application/x-tar"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xml", "text/xml"},
      {".zip", "application/zip"},
  };
  return t;
}

// The system's table in the mime.types format: a type, then its extensions, per line.
// Read once; a missing or unreadable file is an empty table.
const mimeTable& systemTypes() {
  static const mimeTable t = [] {
    mimeTable m;
    std::ifstream in("/etc/mime.types");
    std::string line;
    // A sane table is far smaller; this bounds what a broken one can cost.
    for (int lines = 0; lines < 20000 && std::getline(in, line); ++lines) {
      if (line.empty() || line[0] == '#') continue;
      size_t p = line.find_first_of(" \t");
      if (p == std::string::npos) continue;
      std::string type = line.substr(0, p);
      while (p < line.size()) {
        size_t b = line.find_first_not_of(" \t", p);
        if (b == std::string::npos) break;
        size_t e = line.find_first_of(" \t", b);
        if (e == std::string::npos) e = line.size();
        // Built by appending: "." + substr inserts at the front, whose inlined copy GCC 12
        // cannot bound (-Wstringop-overflow in optimised builds).
        std::string ext(1, '.');
        ext.append(line, b, e - b);
        for (char& c : ext) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        m.try_emplace(ext, type);
        p = e;
      }
    }
    return m;
  }();
  return t;
}

}  // namespace

std::string GuessMIME(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot that lies before a slash belongs to a folder: "a.d/readme" has its last dot at 1 and a
  // slash at 3, so it has no extension. "x.tar.gz" gives ".gz", and ".png" alone counts as an
  // extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The built-in table goes first, so the system cannot change its answers. Both functions run
  // when the list is formed, so even a built-in hit loads the system table.
  for (const mimeTable* t : {&builtinTypes(), &systemTypes()}) {
    auto it = t->find(ext);
    if (it == t->end()) continue;
    std::string_view type = it->second;
    // Drops parameters: "text/html; charset=utf-8" becomes "text/html". Without a ';' find gives
    // npos and the whole type stays.
    type = type.substr(0, type.find(';'));
    type = tess::trimSpace(type);
    // An empty type, as from a system line that begins with a blank, is no answer; the search goes
    // on.
    if (!type.empty()) return std::string(type);
  }
  // Reached only when neither table had a usable type, so a system entry for these extensions
  // takes precedence.
  if (ext == ".md") return "text/markdown";
  if (ext == ".apk") return "application/vnd.android.package-archive";
  if (ext == ".heic") return "image/heic";
  return "application/octet-stream";
}

}  // namespace tesspipe
