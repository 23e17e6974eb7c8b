// Outgoing transfers: typed text, picked photos and files, drops, shared items, the
// batch in flight with its progress and cancel, and the wording of send failures.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/app.hpp"
#include "app/walk.hpp"
#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "store/sysinfo.hpp"
#include "tess/text.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/clipkey.hpp"
#include "tesspipe/filestore.hpp"

namespace tessivo {

namespace fs = std::filesystem;

namespace {

// Picked photos arrive as bytes; each send reads them afresh.
class memorySource final : public tesspipe::ByteSource {
 public:
  // The bytes are shared, not copied, and the read position belongs to this object, so several
  // sources over one photo can read at their own pace.
  explicit memorySource(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}
  tess::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    // pos_ never passes the size, so the subtraction cannot wrap. Ten bytes read through a buffer
    // of four come back as 4, 4, 2 and then 0, and the 0 marks the end.
    std::size_t n = std::min(buf.size(), bytes_->size() - pos_);
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::size_t pos_ = 0;
};

std::int64_t unixSeconds(fs::file_time_type t) {
  // The epoch of the file clock is left to the standard library, so the time moves to the system
  // clock before its seconds are counted.
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// A file on disk to send; nothing when its size cannot be read (it went away).
std::optional<tesspipe::OutgoingFile> localFile(const fs::path& path, std::string name,
                                                bool clipboard) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  // ec is used again here and tested once more below: a file whose time cannot be read is still
  // sent, with ModUnix 0.
  auto mod = fs::last_write_time(path, ec);
  // Must come before name is moved into the result on the next line.
  std::string mime = tesspipe::GuessMIME(name);
  // Open holds only the path and opens the file when it is called, so a long list of files does
  // not keep a handle open for each one.
  return tesspipe::OutgoingFile{.Name = std::move(name),
                                .Size = static_cast<std::int64_t>(size),
                                .ModUnix = ec ? 0 : unixSeconds(mod),
                                .MIME = std::move(mime),
                                .Clipboard = clipboard,
                                .Open = [p = toUtf8(path)] { return tesspipe::OpenFileSource(p); }};
}

// Every regular file below root (see walkFolderFiles), named base/relative path; each
// opens only while it is the file the walk found.
void walkFolder(const fs::path& root, const std::string& base,
                std::vector<tesspipe::OutgoingFile>& files, std::vector<std::string>& sources) {
  for (auto& w : walkFolderFiles(root)) {
    std::string name = base + "/" + w.relative;
    files.push_back({.Name = name,
                     .Size = w.size,
                     .ModUnix = w.modUnix,
                     .MIME = tesspipe::GuessMIME(name),
                     .Clipboard = false,
                     .Open = [w] { return openWalkedFile(w); }});
    sources.push_back(toUtf8(w.path));
  }
}

}  // namespace

// ---- Failure wording ----

std::string friendlySendError(const locales::LocaleScope& words,
                              const std::optional<tess::Error>& error) {
  if (!error) return "";
  if (error->is(tesspipe::ErrCanceled())) return locales::ErrCanceled(words);
  if (error->is(tesspipe::ErrDeadline())) return locales::ErrTimeout(words);
  std::string msg = tess::asciiLower(error->message());
  if (error->is(tesspipe::ErrPeerPaused()) || msg.find("auto-receive paused") != std::string::npos)
    return locales::ErrPeerPaused(words);
  if (error->is(tesspipe::ErrPeerNotTrusted()) ||
      msg.find("device not trusted") != std::string::npos)
    return locales::ErrPeerNotTrusted(words);
  if (error->is(tesspipe::ErrTextTooLong())) return locales::ErrTextTooLong(words);
  if (error->is(tesspipe::ErrNoPeers()) || msg.find("no connected peers") != std::string::npos)
    return locales::ErrNoPeer(words);
  if (msg.find("deadline") != std::string::npos || msg.find("timeout") != std::string::npos)
    return locales::ErrTimeout(words);
  return locales::ErrFailed(words);
}

namespace {

bool isRefusal(const std::optional<tess::Error>& err) {
  return err && (err->is(tesspipe::ErrPeerNotTrusted()) || err->is(tesspipe::ErrPeerPaused()));
}

}  // namespace

std::string tessApp::settleRefusals(const sendTarget& target,
                                    const std::vector<peerResult>& results, bool manual) {
  auto marks = refusedBy.peek();
  std::vector<std::string> took;
  for (const auto& r : results) {
    const std::string hex = r.id.Hex();
    if (!r.err) {
      took.push_back(r.alias);
      marks.erase(hex);
      continue;
    }
    if (!isRefusal(r.err)) continue;
    const auto why =
        r.err->is(tesspipe::ErrPeerNotTrusted()) ? peerRefusal::notTrusted : peerRefusal::paused;
    auto it = marks.find(hex);
    const bool known = it != marks.end() && it->second == why;
    marks[hex] = why;
    // An automatic sync says it once per state, not at every copy; the chip keeps saying it.
    if (manual || !known) {
      haptic(platform::HapticKind::failure);
      p_.feedback.toast(platform::ToastTone::warning,
                        why == peerRefusal::notTrusted ? locales::PeerNotTrusted(*words_, r.alias)
                                                       : locales::PeerPaused(*words_, r.alias),
                        "");
    }
  }
  refusedBy.set(std::move(marks));
  if (took.empty()) return "";
  if (took.size() == target.peers.size()) return target.label;
  std::string label;
  for (const auto& alias : took) label += (label.empty() ? "" : ", ") + alias;
  return label;
}

void tessApp::finishClipPush(const std::shared_ptr<sendContext>& ctx,
                             const std::vector<peerResult>& results, bool manual,
                             const sendTarget& target,
                             const std::function<void(const std::string&)>& record) {
  finishSend(ctx);
  for (const auto& r : results) {
    if (r.err && r.err->is(tesspipe::ClipEchoSuppressed())) return;
  }
  const std::string label = settleRefusals(target, results, manual);
  if (!label.empty()) {
    record(label);
    if (manual) {
      haptic(platform::HapticKind::success);
      p_.feedback.toast(platform::ToastTone::success, locales::SentText(*words_, label), "");
    }
  }
  for (const auto& r : results) {
    if (!r.err || isRefusal(r.err)) continue;
    // Text over the limit is never sent, so it is said also when the sync tried it.
    if (manual || r.err->is(tesspipe::ErrTextTooLong())) {
      haptic(platform::HapticKind::failure);
      p_.feedback.toast(platform::ToastTone::error, friendlySendError(*words_, r.err), "");
    }
    return;  // one failure said, not one per peer
  }
}

std::vector<peerResult> tessApp::pushToEach(
    const sendTarget& target, const sendContext& ctx,
    const std::function<tess::Status(const tesspipe::NodeID&)>& send) {
  std::vector<peerResult> out;
  if (target.peers.empty()) {
    out.push_back({{}, target.label, tesspipe::ErrNoPeers()});
    return out;
  }
  for (std::size_t i = 0; i < target.peers.size(); ++i) {
    const auto& id = target.peers[i];
    out.push_back({id, i < target.aliases.size() ? target.aliases[i] : target.label,
                   sendError(ctx, send(id))});
  }
  return out;
}

// Once a send has failed, the state of its own context decides the cause, whatever error the bus
// returned: deadline first, then cancel. A send that succeeded stays a success even if its context
// has run out since.
std::optional<tess::Error> tessApp::sendError(const sendContext& ctx, const tess::Status& st) {
  if (st) return std::nullopt;
  if (ctx.expired()) return tesspipe::ErrDeadline();
  if (ctx.canceled()) return tesspipe::ErrCanceled();
  return st.error();
}

// ---- Text ----

void tessApp::submitDraftText() {
  std::string text(tess::trimSpace(draftText.peek()));
  if (text.empty()) return;  // the composer keeps what it holds
  // The draft stays until a peer took it: a send that fails or finds no peer loses nothing.
  if (trustedNow().empty()) {  // said before the resend guard, so a retry once one comes goes
    p_.feedback.toast(platform::ToastTone::warning, locales::NoTargetPeer(*words_), "");
    return;
  }
  if (!clipboard.guard().AllowManualSend(tesspipe::CanonicalTextKey(text), false)) {
    p_.feedback.toast(platform::ToastTone::info, locales::JustSentToast(*words_), "");
    return;
  }
  pushTextNow(text, true, false, true);
}

void tessApp::pushTextNow(const std::string& raw, bool manual, bool automatic, bool fromDraft) {
  std::string text(tess::trimSpace(raw));
  if (text.empty()) return;
  if (trustedNow().empty()) {
    if (manual) p_.feedback.toast(platform::ToastTone::warning, locales::NoTargetPeer(*words_), "");
    return;
  }
  sendTarget target = selectedTarget();
  auto b = currentBus();
  if (!b) return;
  auto ctx = beginSend(opt_.timing.textLimit);
  if (!tasks_.spawn([this, b, ctx, text, automatic, manual, target, fromDraft] {
        auto results = pushToEach(target, *ctx, [&](const tesspipe::NodeID& id) {
          return b->PushClipText(ctx->token(), text, automatic, id);
        });
        postToUi([ctx, results, text, manual, target, fromDraft](tessApp& a) {
          a.finishClipPush(ctx, results, manual, target, [&](const std::string& label) {
            // Only if the user has not typed on meanwhile.
            if (fromDraft && tess::trimSpace(a.draftText.peek()) == text) a.draftText.set("");
            a.shelf.prependFeed({.ID = a.randomHex(6),
                                 .Kind = "text",
                                 .Direction = "out",
                                 .PeerAlias = label,
                                 .Title = singleLinePreview(text, 48),
                                 .Text = text,
                                 .At = a.nowUnix()});
          });
        });
      })) {
    finishSend(ctx);
    if (manual) p_.feedback.toast(platform::ToastTone::error, locales::ErrFailed(*words_), "");
  }
}

// ---- Pickers, drops, shares ----

void tessApp::pickAndSendPhotos() {
  if (trustedNow().empty()) {
    haptic(platform::HapticKind::refusal);
    p_.feedback.toast(platform::ToastTone::warning, locales::NoTargetPeer(*words_), "");
    return;
  }
  std::weak_ptr<tessApp> weak = weak_from_this();
  p_.files.pickImages(30, [weak](std::vector<platform::PickedImage> images) {
    auto a = weak.lock();
    if (!a) return;
    std::vector<tesspipe::OutgoingFile> files;
    std::vector<std::string> copies;
    for (auto& img : images) {
      if (img.bytes.empty()) continue;
      std::string name = img.name.empty() ? a->clockName("photo-", ".jpg") : img.name;
      std::string mime = img.mime.empty() ? tesspipe::GuessMIME(name) : img.mime;
      copies.push_back(a->shelf.cacheBytes(name, img.bytes));
      auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(img.bytes));
      files.push_back({.Name = name,
                       .Size = static_cast<std::int64_t>(bytes->size()),
                       .ModUnix = img.modUnix,
                       .MIME = mime,
                       .Clipboard = false,
                       .Open = [bytes]() -> tess::Result<std::unique_ptr<tesspipe::ByteSource>> {
                         return std::make_unique<memorySource>(bytes);
                       }});
    }
    if (!files.empty()) a->sendOutgoingFilesWithPaths(std::move(files), std::move(copies));
  });
}

void tessApp::pickAndSendFiles() {
  if (trustedNow().empty()) {
    haptic(platform::HapticKind::refusal);
    p_.feedback.toast(platform::ToastTone::warning, locales::NoTargetPeer(*words_), "");
    return;
  }
  std::weak_ptr<tessApp> weak = weak_from_this();
  p_.files.pickFiles(100, [weak](tess::Result<std::vector<platform::PickedFile>> picked) {
    auto a = weak.lock();
    if (!a || !picked || picked->empty()) return;
    std::vector<tesspipe::OutgoingFile> files;
    std::vector<std::string> paths;  // so that the feed can copy and reveal what was sent
    for (auto& f : *picked) {
      files.push_back({f.name, f.size, f.modUnix, f.mime, false, std::move(f.open)});
      paths.push_back(std::move(f.path));
    }
    a->sendOutgoingFilesWithPaths(std::move(files), std::move(paths));
  });
}

void tessApp::dropURIsAndSend(const std::vector<std::string>& uris, bool clipboard) {
  if (uris.empty()) return;
  std::vector<std::string> paths;
  std::vector<tesspipe::OutgoingFile> urlFiles;
  for (const auto& u : uris) {
    if (auto path = fileURLToPath(u)) {
      paths.push_back(*path);
    } else if (auto f = p_.files.fileFromURL(u)) {
      urlFiles.push_back({f->name, f->size, 0, f->mime, clipboard, std::move(f->open)});
    }
  }
  if (!urlFiles.empty()) sendOutgoingFilesWithPaths(std::move(urlFiles), {});
  if (paths.empty()) return;
  if (clipboard &&
      !this->clipboard.guard().AllowManualSend(tesspipe::CanonicalFilesKey(paths), true))
    return;
  sendLocalPaths(paths, clipboard, false);
}

void tessApp::openPaths(const std::vector<std::string>& paths) {
  sendLocalPaths(paths, false, false, true);
}

void tessApp::sendLocalPaths(const std::vector<std::string>& paths, bool clipboard, bool automatic,
                             bool keep) {
  if (paths.empty()) return;
  auto b = currentBus();
  if (!tasks_.spawn([this, b, paths, clipboard, automatic, keep] {
        if (clipboard && b && b->ShouldSuppressClipFiles(paths, automatic)) return;
        std::vector<tesspipe::OutgoingFile> files;
        std::vector<std::string> sources;
        for (const auto& given : paths) {
          fs::path path = fromUtf8(given);
          std::error_code ec;
          auto st = fs::status(path, ec);  // the given paths follow links
          if (ec) continue;
          if (fs::is_directory(st)) {
            std::string base = toUtf8(path.filename());
            if (base.empty()) base = toUtf8(path.parent_path().filename());
            walkFolder(path, base, files, sources);
          } else if (fs::is_regular_file(st)) {
            if (auto f = localFile(path, toUtf8(path.filename()), clipboard)) {
              files.push_back(std::move(*f));
              sources.push_back(given);
            }
          }
        }
        if (files.empty()) return;
        postToUi([files = std::move(files), sources = std::move(sources), automatic,
                  keep](tessApp& a) mutable {
          if (keep && (a.trustedNow().empty() || !a.currentBus())) {
            // Opened before any device was there: sent when the first trusted one is.
            a.p_.feedback.toast(platform::ToastTone::info, locales::NoTargetPeer(*a.words_),
                                std::string(tess::lastPathElement(files.front().Name)));
            std::lock_guard l(a.pendingMu);
            for (std::size_t i = 0; i < files.size(); ++i) {
              a.pendingFiles.files.push_back(std::move(files[i]));
              a.pendingFiles.paths.push_back(i < sources.size() ? sources[i] : "");
            }
            return;
          }
          a.sendOutgoingFilesWithPaths(std::move(files), std::move(sources), automatic);
        });
      })) {
    if (!automatic) p_.feedback.toast(platform::ToastTone::error, locales::ErrFailed(*words_), "");
  }
}

void tessApp::handleSharedItems(const std::vector<platform::SharedItem>& items) {
  std::vector<tesspipe::OutgoingFile> files;
  for (const auto& item : items) {
    if (!item.path.empty()) {
      std::error_code ec;
      fs::path path = fromUtf8(item.path);
      auto st = fs::status(path, ec);
      if (ec || !fs::is_regular_file(st)) continue;
      std::string name = item.name.empty() ? toUtf8(path.filename()) : item.name;
      auto f = localFile(path, name, false);
      if (!f) continue;
      f->MIME = item.mime;
      f->ModUnix = 0;
      files.push_back(std::move(*f));
    } else if (!tess::trimSpace(item.text).empty()) {
      // Shared text is never queued.
      if (clipboard.guard().AllowManualSend(tesspipe::CanonicalTextKey(item.text), false)) {
        pushTextNow(item.text, true, false);
      }
    }
  }
  if (files.empty()) return;
  if (!trustedNow().empty() && currentBus()) {
    sendOutgoingFilesWithPaths(std::move(files), {});
    return;
  }
  std::lock_guard l(pendingMu);
  for (auto& f : files) {
    pendingFiles.files.push_back(std::move(f));
    pendingFiles.paths.emplace_back();
  }
}

void tessApp::flushPendingShares() {
  if (trustedNow().empty() || !currentBus()) return;
  fileBatch batch;
  {
    std::lock_guard l(pendingMu);
    std::swap(batch, pendingFiles);
  }
  if (!batch.files.empty())
    sendOutgoingFilesWithPaths(std::move(batch.files), std::move(batch.paths));
}

// ---- The batch in flight ----

void tessApp::sendOutgoingFilesWithPaths(std::vector<tesspipe::OutgoingFile> files,
                                         std::vector<std::string> paths, bool automatic) {
  if (files.empty()) return;
  if (trustedNow().empty()) {
    haptic(platform::HapticKind::refusal);
    p_.feedback.toast(platform::ToastTone::warning, locales::NoTargetPeer(*words_), "");
    return;
  }
  sendTarget target = selectedTarget();
  auto b = currentBus();
  if (!b) return;
  if (automatic) {
    std::lock_guard l(transferMu);
    if (transferCancel && !transferAutomatic_) {
      // Copied files never cut short what the user sends; they follow it.
      waitingAuto_ = fileBatch{std::move(files), std::move(paths)};
      return;
    }
  }
  auto ctx = beginSend(opt_.timing.batchStall, true);
  std::shared_ptr<sendContext> previous;
  {
    std::lock_guard l(transferMu);
    previous = std::exchange(transferCancel, ctx);
    transferAutomatic_ = automatic;
  }
  if (previous) previous->cancel();      // a new batch replaces the one in flight
  if (!automatic) waitingAuto_.reset();  // the user's newer choice goes instead
  std::uint64_t seq = ++batchSeq_;
  transferring.set(std::make_shared<const activeProgress>(
      activeProgress{.Name = std::string(tess::lastPathElement(files.front().Name)),
                     .Percent = 0,
                     .Index = 1,
                     .Total = static_cast<int>(files.size()),
                     .Outgoing = true}));
  if (!tasks_.spawn(
          [this, b, ctx, seq, target, files = std::move(files), paths = std::move(paths)] {
            // Peer by peer: one that refuses or fails leaves the others their files; only
            // the user's cancel or the stall limit ends the whole batch.
            std::vector<peerResult> results;
            for (std::size_t i = 0; i < target.peers.size(); ++i) {
              ++ctx->moved;  // a new peer starts from nothing
              auto st = b->SendFiles(
                  ctx->token(), files, [&ctx](std::int64_t, std::int64_t) { ++ctx->moved; },
                  target.peers[i]);
              results.push_back({target.peers[i], target.aliases[i], sendError(*ctx, st)});
              if (ctx->token().stop_requested()) break;
            }
            if (results.empty()) results.push_back({{}, target.label, tesspipe::ErrNoPeers()});
            postToUi([ctx, results, seq, files, paths, target](tessApp& a) {
              a.finishSend(ctx);
              {
                std::lock_guard l(a.transferMu);
                if (a.transferCancel == ctx) a.transferCancel.reset();
              }
              // A batch that was replaced leaves its successor's bar alone.
              if (seq == a.batchSeq_) a.transferring.set(nullptr);
              a.finishBatch(results, files, paths, target);
              if (seq == a.batchSeq_ && a.waitingAuto_) {
                auto next = std::move(*a.waitingAuto_);
                a.waitingAuto_.reset();
                a.sendOutgoingFilesWithPaths(std::move(next.files), std::move(next.paths), true);
              }
            });
            std::lock_guard l(transferMu);
            if (transferCancel == ctx) transferCancel.reset();
          })) {
    // No thread for the batch: it ends here, as a failed one.
    finishSend(ctx);
    if (seq == batchSeq_) transferring.set(nullptr);
    {
      std::lock_guard l(transferMu);
      if (transferCancel == ctx) transferCancel.reset();
    }
    haptic(platform::HapticKind::failure);
    p_.feedback.toast(platform::ToastTone::error, locales::ErrFailed(*words_), "");
  }
}

void tessApp::finishBatch(const std::vector<peerResult>& results,
                          const std::vector<tesspipe::OutgoingFile>& files,
                          const std::vector<std::string>& paths, const sendTarget& target) {
  for (const auto& r : results) {
    if (r.err && r.err->is(tesspipe::ErrCanceled())) return;  // the user or a newer batch
  }
  const std::string label = settleRefusals(target, results, true);
  if (!label.empty()) {
    // Only what a peer took, in one feed update; a peer that failed midway took none.
    std::vector<feedItem> items;
    // Only the newest kFeedCap can be in the feed: a thousand-file folder makes 25.
    for (std::size_t i = files.size() > kFeedCap ? files.size() - kFeedCap : 0; i < files.size();
         ++i) {
      items.push_back({.ID = randomHex(6),
                       .Kind = isImagePath(files[i].Name) ? "image" : "file",
                       .Direction = "out",
                       .PeerAlias = label,
                       .Title = std::string(tess::lastPathElement(files[i].Name)),
                       .Path = i < paths.size() ? paths[i] : "",
                       .Size = files[i].Size,
                       .At = nowUnix()});
    }
    shelf.prependFeedItems(std::move(items));
    haptic(platform::HapticKind::success);
    p_.feedback.toast(platform::ToastTone::success, locales::SentFile(*words_, label),
                      std::string(tess::lastPathElement(files.front().Name)));
  }
  for (const auto& r : results) {
    if (!r.err || isRefusal(r.err)) continue;
    haptic(platform::HapticKind::failure);
    std::string text = friendlySendError(*words_, r.err);
    p_.feedback.toast(platform::ToastTone::error, text, results.size() > 1 ? r.alias : "");
  }
}

void tessApp::cancelTransfer() {
  std::shared_ptr<sendContext> taken;
  {
    std::lock_guard l(transferMu);
    taken = std::exchange(transferCancel, nullptr);
  }
  if (taken) taken->cancel();
  waitingAuto_.reset();
  transferring.set(nullptr);
  haptic(platform::HapticKind::refusal);
  p_.feedback.toast(platform::ToastTone::info, locales::TransferCanceledToast(*words_), "");
}

void tessApp::onProgress(const tesspipe::TransferProgress& pr) {
  transferring.set(nextBar(transferring.peek(), pr));
}

progressRef tessApp::nextBar(const progressRef& cur, const tesspipe::TransferProgress& pr) {
  if (pr.Done) return nullptr;
  activeProgress next{.Name = std::string(tess::lastPathElement(pr.FileName)),
                      .Percent = pr.Total > 0 ? static_cast<int>(pr.Bytes * 100 / pr.Total) : 0,
                      .Index = 0,
                      .Total = 0,
                      .Outgoing = pr.Direction == "out"};
  if (cur && cur->Outgoing == next.Outgoing && cur->Total > 1) {
    next.Total = cur->Total;
    next.Index = cur->Index;
    if (cur->Name != next.Name && next.Index < next.Total) ++next.Index;
  }
  if (cur && *cur == next) return cur;  // the same bar: no new record, no redraw
  return std::make_shared<const activeProgress>(next);
}

// ---- Clipboard images ----

void tessApp::pushClipboardImageNow(const std::vector<std::uint8_t>& png, bool manual,
                                    bool automatic) {
  if (png.empty() || trustedNow().empty()) return;
  sendTarget target = selectedTarget();
  auto b = currentBus();
  if (!b) return;
  auto ctx = beginSend(opt_.timing.imageLimit);
  if (!tasks_.spawn([this, b, ctx, png, automatic, manual, target] {
        auto results = pushToEach(target, *ctx, [&](const tesspipe::NodeID& id) {
          return b->PushClipImage(ctx->token(), png, automatic, id);
        });
        postToUi([ctx, results, png, manual, target](tessApp& a) {
          a.finishClipPush(ctx, results, manual, target, [&](const std::string& label) {
            auto size = static_cast<std::int64_t>(png.size());
            a.shelf.prependFeed({.ID = a.randomHex(6),
                                 .Kind = "image",
                                 .Direction = "out",
                                 .PeerAlias = label,
                                 .Title = locales::ClipboardImageTitle(*a.words_, formatSize(size)),
                                 .Path = a.shelf.cacheClipboardImage(png),
                                 .Size = size,
                                 .At = a.nowUnix()});
          });
        });
      })) {
    finishSend(ctx);
    if (manual) p_.feedback.toast(platform::ToastTone::error, locales::ErrFailed(*words_), "");
  }
}

}  // namespace tessivo
