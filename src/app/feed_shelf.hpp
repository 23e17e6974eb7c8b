// The feed of recent items and what lies behind its entries: the clip cache (this user's
// own copies of clipboard images and picked photos), received clipboard images kept in
// the receive folder, and each entry's actions (copy, save to photos, share).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "locales/localize.hpp"
#include "platform/platform.hpp"
#include "reactive/signal.hpp"
#include "store/feed.hpp"
#include "store/prefs.hpp"

namespace tessivo {

// Keeps the keep newest regular files of dir (by modification time); with keep or fewer
// entries nothing is touched.
void pruneClipCache(const std::string& dir, std::size_t keep);

// UI thread only, like the signals it reads and writes (tessApp owns them).
class feedShelf {
 public:
  struct values {
    reactive::Signal<tessivo::prefs>& prefs;
    reactive::Signal<feedList>& feed;  // newest first
  };
  using writeDone = std::function<void(tess::Status)>;
  // What the shelf asks of the rest of the app: the clipboard writes (through the sync's
  // guard, so that they are not sent back out), and a few facts.
  struct hooks {
    std::function<void(const std::string&)> writeText;
    std::function<void(const std::vector<std::uint8_t>&, writeDone)> writeImage;
    std::function<void(const std::vector<std::string>&, writeDone)> writeFiles;
    std::function<void(platform::HapticKind)> haptic;
    std::function<std::string()> receiveDir;
    // prefix + the local time + ext ("clipboard-142501.png").
    std::function<std::string(const std::string&, const std::string&)> clockName;
  };
  feedShelf(platform::Platform platform, const locales::LocaleScope& words, values v, hooks h);
  feedShelf(const feedShelf&) = delete;
  feedShelf& operator=(const feedShelf&) = delete;

  void prependFeed(feedItem item);
  // Several at once, in one update of the feed (one write of the record).
  void prependFeedItems(std::vector<feedItem> newestLast);

  std::string clipCacheDir() const;
  // A received clipboard image: into the receive folder when the user asked, else the cache.
  std::string storeClipboardImage(const std::vector<std::uint8_t>& png);
  std::string cacheClipboardImage(const std::vector<std::uint8_t>& png);
  std::string cacheBytes(const std::string& name, const std::vector<std::uint8_t>& data);

  void copyFeedItem(const feedItem& item);
  void saveFeedImageToPhotos(const feedItem& item);
  void shareFeedItem(const feedItem& item);
  void openReceiveFolder();

 private:
  // Callbacks that may outlive the shelf (the clipboard's and the files' answers) hold this.
  std::weak_ptr<feedShelf> weak() { return std::shared_ptr<feedShelf>(life_, this); }

  platform::Platform p_;
  const locales::LocaleScope& words_;
  values v_;
  hooks h_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tessivo
