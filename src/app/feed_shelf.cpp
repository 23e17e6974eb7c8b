#include "app/feed_shelf.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <utility>

#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "store/sysinfo.hpp"
#include "tess/text.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/filestore.hpp"

namespace tessivo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kClipCacheKeep = 20;

// Writes a new file, with the given permissions or else those the user's umask leaves.
// Never replaces a file or follows a link that is there (or appeared since the name was
// chosen); a failed write leaves nothing. A mode is set after creation, which is
// harmless inside a folder closed to others.
bool writeNewFile(const fs::path& path, const std::vector<std::uint8_t>& data,
                  std::optional<fs::perms> perms) {
  bool ok = false;
  {
    std::ofstream out(path, std::ios::binary | std::ios::noreplace);
    if (!out) return false;
    std::error_code ec;
    if (perms) fs::permissions(path, *perms, ec);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    ok = static_cast<bool>(out);
  }
  std::error_code ec;
  if (!ok) fs::remove(path, ec);
  return ok;
}

// Clipboard images can hold secrets: cache files are this user's alone.
constexpr fs::perms kCacheFile = fs::perms::owner_read | fs::perms::owner_write;
// A clipboard image kept in the receive folder is a received file like the others: it
// gets the mode the user's umask gives new files.
constexpr std::optional<fs::perms> kReceivedFile = std::nullopt;

// Creates dir and its parents (0755 under the usual umask); an existing folder, such as
// the user's Downloads, keeps its own permissions.
void makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
}

}  // namespace

feedShelf::feedShelf(platform::Platform platform, const locales::LocaleScope& words, values v,
                     hooks h)
    : p_(platform), words_(words), v_(v), h_(std::move(h)) {}

void feedShelf::prependFeed(feedItem item) {
  v_.feed.set(tessivo::prependFeed(v_.feed.peek(), std::move(item)));
}

void feedShelf::prependFeedItems(std::vector<feedItem> newestLast) {
  if (newestLast.empty()) return;
  // One update for all of them: each update is a write of the record and a new view.
  feedList list = v_.feed.peek();
  for (auto& item : newestLast) list = tessivo::prependFeed(list, std::move(item));
  v_.feed.set(std::move(list));
}

std::string feedShelf::clipCacheDir() const {
  std::string base = p_.system.dataDir();
  // Without a data folder, not the shared temporary folder itself but this user's own.
  if (base.empty()) base = privateTempDir(p_.system.tempDir()).value_or("");
  if (base.empty()) return "";
  fs::path dir = fromUtf8(base) / "clip-cache";
  makeDirs(dir);
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, ec);  // also a folder made open by an older run
  return toUtf8(dir);
}

std::string feedShelf::cacheBytes(const std::string& name, const std::vector<std::uint8_t>& data) {
  std::string dir = clipCacheDir();
  if (dir.empty()) return "";
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(p_.loop.wallNow().time_since_epoch())
          .count();
  // Two copies within one tick of a coarse clock would share a name: the later one takes
  // the next nanosecond instead of overwriting what an earlier feed entry shows.
  for (int attempt = 0; attempt < 16; ++attempt, ++ns) {
    fs::path path = fromUtf8(dir) /
                    fromUtf8(std::to_string(ns) + "-" + std::string(tess::lastPathElement(name)));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    if (!writeNewFile(path, data, kCacheFile)) return "";
    pruneClipCache(dir, kClipCacheKeep);
    return toUtf8(path);
  }
  return "";
}

std::string feedShelf::cacheClipboardImage(const std::vector<std::uint8_t>& png) {
  return cacheBytes(h_.clockName("clipboard-", ".png"), png);
}

std::string feedShelf::storeClipboardImage(const std::vector<std::uint8_t>& png) {
  if (v_.prefs.peek().SaveClipImageToDownloads) {
    // Under a name that clashes with nothing; a file that took the name meanwhile stays.
    if (auto dest =
            tesspipe::PlanDestination(h_.receiveDir(), h_.clockName("clipboard-", ".png"))) {
      fs::path path = fromUtf8(dest->Path);
      makeDirs(path.parent_path());
      if (writeNewFile(path, png, kReceivedFile)) return dest->Path;
    }
  }
  return cacheClipboardImage(png);
}

void pruneClipCache(const std::string& dir, std::size_t keep) {
  std::error_code ec;
  struct dated {
    fs::path path;
    fs::file_time_type mod;
  };
  std::vector<dated> files;
  std::size_t entries = 0;
  fs::directory_iterator it(fromUtf8(dir), ec);
  if (ec) return;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++entries;
    std::error_code sec;
    if (!it->is_regular_file(sec) || sec) continue;
    auto mod = it->last_write_time(sec);
    if (sec) continue;
    files.push_back({it->path(), mod});
  }
  if (ec || entries <= keep) return;  // a listing cut short says nothing of the oldest
  std::sort(files.begin(), files.end(),
            [](const dated& a, const dated& b) { return a.mod > b.mod; });
  for (std::size_t i = keep; i < files.size(); ++i) fs::remove(files[i].path, ec);
}

void feedShelf::copyFeedItem(const feedItem& item) {
  if (item.Kind == "text") {
    h_.writeText(item.Text);
    h_.haptic(platform::HapticKind::success);
    p_.feedback.toast(platform::ToastTone::success, locales::CopiedToast(words_), "");
    return;
  }
  if (item.Path.empty()) return;
  std::error_code ec;
  if (!fs::is_regular_file(fromUtf8(item.Path), ec)) {
    // Moved or deleted since it arrived: a file URI to nothing would paste nothing.
    h_.haptic(platform::HapticKind::failure);
    p_.feedback.toast(platform::ToastTone::warning, locales::FileGoneToast(words_),
                      std::string(tess::lastPathElement(item.Path)));
    return;
  }
  std::weak_ptr<feedShelf> weak = this->weak();
  // The path goes on the clipboard as a file; the toast follows what the clipboard answers.
  auto copyFile = [weak, path = item.Path] {
    auto a = weak.lock();
    if (!a) return;
    a->h_.writeFiles({path}, [weak](tess::Status st) {
      auto a = weak.lock();
      if (!a) return;
      if (!st) {
        a->h_.haptic(platform::HapticKind::failure);
        a->p_.feedback.toast(platform::ToastTone::error, locales::ErrFailed(a->words_), "");
        return;
      }
      a->h_.haptic(platform::HapticKind::success);
      a->p_.feedback.toast(platform::ToastTone::success, locales::CopiedFileToast(a->words_), "");
    });
  };
  if (!isImageFeedItem(item)) return copyFile();
  std::ifstream in(fromUtf8(item.Path), std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (bytes.empty() || !(in.good() || in.eof())) return copyFile();
  // Placed as an image where the system decodes the format (PNG, JPEG, WebP ...);
  // another one (HEIC without its decoder) goes on the clipboard as the file instead.
  h_.writeImage(bytes, [weak, copyFile](tess::Status st) {
    auto a = weak.lock();
    if (!a) return;
    if (!st) return copyFile();
    a->h_.haptic(platform::HapticKind::success);
    a->p_.feedback.toast(platform::ToastTone::success, locales::CopiedImageToast(a->words_), "");
  });
}

void feedShelf::saveFeedImageToPhotos(const feedItem& item) {
  if (item.Path.empty()) return;
  std::weak_ptr<feedShelf> weak = this->weak();
  p_.files.saveToPhotos(
      item.Title, tesspipe::GuessMIME(item.Path), item.Path, [weak](tess::Result<bool> saved) {
        auto a = weak.lock();
        if (!a) return;
        if (!saved || !*saved) {
          a->h_.haptic(platform::HapticKind::failure);
          a->p_.feedback.toast(platform::ToastTone::error, locales::ErrFailed(a->words_), "");
          return;
        }
        a->h_.haptic(platform::HapticKind::success);
        a->p_.feedback.toast(platform::ToastTone::success, locales::SavedPhotoToast(a->words_), "");
      });
}

void feedShelf::shareFeedItem(const feedItem& item) {
  if (item.Kind == "text") {
    p_.files.shareText(item.Text);
  } else if (!item.Path.empty()) {
    p_.files.shareFiles({{item.Path, item.Title, tesspipe::GuessMIME(item.Path)}});
  }
}

void feedShelf::openReceiveFolder() {
  std::string dir = h_.receiveDir();
  if (dir.empty()) return;
  makeDirs(fromUtf8(dir));
  if (p_.system.desktopAvailable()) {
    p_.files.reveal(dir);
  } else {
    p_.files.open(dir);
  }
}

}  // namespace tessivo
