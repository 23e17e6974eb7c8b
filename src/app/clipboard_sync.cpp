// Clipboard sync: the poller, the app's own clipboard writes and the manual push.
#include "app/clipboard_sync.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/parse.hpp"
#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "store/sysinfo.hpp"
#include "tess/text.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/clipkey.hpp"

namespace tessivo {

namespace fs = std::filesystem;

clipboardSync::clipboardSync(platform::Platform platform, const locales::LocaleScope& words,
                             std::chrono::nanoseconds poll, std::int64_t autoFileLimit,
                             clipGuard::clock now, clipGuardTiming guard, hooks h)
    : p_(platform),
      words_(words),
      poll_(poll),
      autoFileLimit_(autoFileLimit),
      h_(std::move(h)),
      guard_(std::move(now), guard) {}

void clipboardSync::startClipboardWatcher(bool ios) {
  if (ios) return;  // no automatic clipboard sync there
  pollClipboardOnce();
  armPoll();
}

// The watcher runs for the life of the app: every tick polls and arms the next.
void clipboardSync::armPoll() {
  std::weak_ptr<clipboardSync> weak = this->weak();
  pollTimer_ = p_.loop.startTimer(poll_, [weak] {
    if (auto a = weak.lock()) {
      a->pollClipboardOnce();
      a->armPoll();
    }
  });
}

void clipboardSync::pollClipboardOnce() {
  std::weak_ptr<clipboardSync> weak = this->weak();
  if (!h_.canSync()) {
    p_.clipboard.changeCount([weak](std::int64_t c) {
      if (auto a = weak.lock()) a->guard_.PassiveSyncChangeCount(c);
    });
    return;
  }
  auto [epoch, ok] = guard_.TryBeginRead();
  if (!ok) return;
  p_.clipboard.changeCount([weak, epoch](std::int64_t c) {
    auto a = weak.lock();
    if (!a) return;
    if (!a->guard_.ShouldInspectChangeCount(epoch, c)) {
      a->guard_.EndRead();
      return;
    }
    // Content marked sensitive (a password manager's copy) is never sent unasked; the
    // baseline has moved past it, so it is not read again either.
    a->p_.clipboard.isSensitive([weak, epoch](bool sensitive) {
      auto a = weak.lock();
      if (!a) return;
      if (sensitive) {
        a->guard_.EndRead();
        return;
      }
      a->p_.clipboard.readFiles([weak, epoch](std::vector<std::string> uris) {
        auto a = weak.lock();
        if (!a) return;
        if (!uris.empty()) {
          std::vector<std::string> paths;
          std::uintmax_t total = 0;
          for (const auto& u : uris) {
            auto path = fileURLToPath(u);
            if (!path) continue;
            std::error_code ec;
            auto st = fs::status(fromUtf8(*path), ec);
            if (ec || !fs::is_regular_file(st)) continue;
            auto size = fs::file_size(fromUtf8(*path), ec);
            if (ec) continue;
            total += size;
            paths.push_back(*path);
          }
          // The limit is the selection's: 200 photos copied for a paste here are not
          // 4 GB sent to every peer. A larger selection goes when the user pushes it.
          if (total > static_cast<std::uintmax_t>(a->autoFileLimit_)) {
            // Not claimed: it was not sent, so the user's push of it is not a resend.
            a->p_.feedback.toast(platform::ToastTone::info, locales::AutoFilesTooLarge(a->words_),
                                 "");
          } else if (!paths.empty() &&
                     a->guard_.ClaimAutoOutbound(epoch, tesspipe::CanonicalFilesKey(paths))) {
            a->h_.sendCopiedFiles(paths);
          }
          a->guard_.EndRead();  // unsuitable files are not read further as image or text
          return;
        }
        a->p_.clipboard.readImage([weak, epoch](tess::Result<platform::ClipImage> img) {
          auto a = weak.lock();
          if (!a) return;
          if (img && img->present && !img->png.empty()) {
            // The read stays open while the key is computed: no other cycle starts.
            a->withImageKey(std::move(img->png), [epoch](clipboardSync& a, std::string key,
                                                         std::vector<std::uint8_t> png) {
              if (a.guard_.ClaimAutoOutbound(epoch, key)) a.h_.pushImage(png, false, true);
              a.guard_.EndRead();
            });
            return;
          }
          a->p_.clipboard.readText([weak, epoch](std::string text) {
            auto a = weak.lock();
            if (!a) return;
            std::string trimmed(tess::trimSpace(text));
            if (!trimmed.empty() &&
                a->guard_.ClaimAutoOutbound(epoch, tesspipe::CanonicalTextKey(trimmed))) {
              a->h_.pushText(trimmed, false, true);
            }
            a->guard_.EndRead();
          });
        });
      });
    });
  });
}

void clipboardSync::writeLocalClipboardText(const std::string& text) {
  guard_.BeginProgrammaticWrite(tesspipe::CanonicalTextKey(text));
  p_.clipboard.setText(text);
  std::weak_ptr<clipboardSync> weak = this->weak();
  p_.clipboard.changeCount([weak](std::int64_t c) {
    if (auto a = weak.lock()) a->guard_.FinishProgrammaticWrite(c);
  });
}

void clipboardSync::withImageKey(
    std::vector<std::uint8_t> image,
    std::function<void(clipboardSync&, std::string, std::vector<std::uint8_t>)> fn) {
  // An 8K screenshot takes half a second to key: never on the UI thread.
  auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(image));
  if (h_.spawn([shared, fn, weak = weak(), &loop = p_.loop] {
        std::string key = tesspipe::CanonicalImageKey(*shared);
        loop.post([weak, shared, fn, key = std::move(key)]() mutable {
          if (auto a = weak.lock()) fn(*a, std::move(key), std::move(*shared));
        });
      }))
    return;
  fn(*this, tesspipe::CanonicalImageKey(*shared), std::move(*shared));  // no thread: here
}

void clipboardSync::writeLocalClipboardImage(const std::vector<std::uint8_t>& image,
                                             std::function<void(tess::Status)> done) {
  withImageKey(image, [done = std::move(done)](clipboardSync& a, std::string key,
                                               std::vector<std::uint8_t> bytes) {
    a.guard_.BeginProgrammaticWrite(key);
    std::weak_ptr<clipboardSync> weak = a.weak();
    a.p_.clipboard.setImage(bytes, [weak, done](tess::Status st) {
      auto a = weak.lock();
      if (!a) return;
      a->p_.clipboard.changeCount([weak](std::int64_t c) {
        if (auto a = weak.lock()) a->guard_.FinishProgrammaticWrite(c);
      });
      if (done) done(st);
    });
  });
}

void clipboardSync::writeLocalClipboardFiles(const std::vector<std::string>& paths,
                                             std::function<void(tess::Status)> done) {
  guard_.BeginProgrammaticWrite(tesspipe::CanonicalFilesKey(paths));
  std::weak_ptr<clipboardSync> weak = this->weak();
  p_.clipboard.writeFiles(paths, [weak, done = std::move(done)](tess::Status st) {
    auto a = weak.lock();
    if (!a) return;
    a->p_.clipboard.changeCount([weak](std::int64_t c) {
      if (auto a = weak.lock()) a->guard_.FinishProgrammaticWrite(c);
    });
    if (done) done(st);
  });
}

void clipboardSync::manualPushClipboard() {
  if (!h_.anyTrusted()) {
    h_.haptic(platform::HapticKind::refusal);
    p_.feedback.toast(platform::ToastTone::warning, locales::NoTargetPeer(words_), "");
    return;
  }
  std::weak_ptr<clipboardSync> weak = this->weak();
  p_.clipboard.readFiles([weak](std::vector<std::string> uris) {
    auto a = weak.lock();
    if (!a) return;
    if (!uris.empty()) {
      a->h_.pushURIs(uris);
      return;
    }
    a->p_.clipboard.readImage([weak](tess::Result<platform::ClipImage> img) {
      auto a = weak.lock();
      if (!a) return;
      if (img && img->present && !img->png.empty()) {
        a->withImageKey(std::move(img->png),
                        [](clipboardSync& a, std::string key, std::vector<std::uint8_t> png) {
                          a.pushImageIfAllowed(key, png);
                        });
        return;
      }
      a->p_.clipboard.readItems([weak](tess::Result<std::vector<platform::ClipItem>> items) {
        auto a = weak.lock();
        if (!a) return;
        if (items && a->pushClipboardItems(*items)) return;
        a->p_.clipboard.readText([weak](std::string text) {
          auto a = weak.lock();
          if (!a) return;
          if (tess::trimSpace(text).empty()) {
            a->p_.feedback.toast(platform::ToastTone::info, locales::ClipboardEmpty(a->words_), "");
            return;
          }
          if (a->guard_.AllowManualSend(tesspipe::CanonicalTextKey(text), true)) {
            a->h_.pushText(text, true, false);
          } else {
            a->p_.feedback.toast(platform::ToastTone::info, locales::JustSentToast(a->words_), "");
          }
        });
      });
    });
  });
}

bool clipboardSync::pushClipboardItems(const std::vector<platform::ClipItem>& items) {
  std::vector<std::string> uris;
  for (const auto& item : items) {
    for (const auto& rep : item) {
      if (rep.data.empty()) continue;
      std::string type = tess::asciiLower(tess::trimSpace(rep.type));
      if (type.find("file-url") != std::string::npos || type == "text/uri-list") {
        std::string_view data(reinterpret_cast<const char*>(rep.data.data()), rep.data.size());
        std::size_t start = 0;
        while (start <= data.size()) {
          auto end = data.find('\n', start);
          if (end == std::string_view::npos) end = data.size();
          std::string_view line = tess::trimSpace(data.substr(start, end - start));
          if (!line.empty() && line.front() != '#') uris.emplace_back(line);
          start = end + 1;
        }
      } else if (type.find("png") != std::string::npos || type.find("jpeg") != std::string::npos ||
                 type.find("jpg") != std::string::npos || type.find("image") != std::string::npos) {
        withImageKey(rep.data,
                     [](clipboardSync& a, std::string key, std::vector<std::uint8_t> png) {
                       a.pushImageIfAllowed(key, png);
                     });
        return true;  // also when the resend is refused, and over URIs collected before
      }
    }
  }
  if (uris.empty()) return false;
  h_.pushURIs(uris);
  return true;
}

void clipboardSync::pushImageIfAllowed(const std::string& key,
                                       const std::vector<std::uint8_t>& png) {
  if (guard_.AllowManualSend(key, true)) {
    h_.pushImage(png, true, false);
  } else {
    p_.feedback.toast(platform::ToastTone::info, locales::JustSentToast(words_), "");
  }
}

}  // namespace tessivo
