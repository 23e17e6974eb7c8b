// Name sanitising, destination planning and the temporary-file writer of the receive
// store. The platform's file operations live behind detail/filestore_fs.hpp.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <utf8proc.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "detail/filestore_fs.hpp"
#include "detail/filestore_part.hpp"
#include "detail/sha256.hpp"
#include "tess/devicename.hpp"
#include "tess/hex.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/peertext.hpp"

namespace tesspipe {
namespace {

constexpr size_t kMaxSegmentRunes = 120;
constexpr int kMaxDuplicate = 9999;
constexpr std::string_view kPartSuffix = ".part.";

// Most file systems limit one name to 255 bytes. The final name may still grow by
// " (9999)" and the temporary name by ".part." and 8 hex digits.
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kLeafBudget = kMaxNameBytes - 7 - kPartSuffix.size() - 8;
// Folders are made one at a time below a handle, which has no length limit of its own;
// keep to what path-based tools (and the user) can still open.
constexpr size_t kMaxPathBytes = 4095 - 7 - kPartSuffix.size() - 8;

// The text of a system error in the form of the peer link's messages ("permission
// denied", not "Permission denied").
std::string systemText(const std::error_code& ec) {
  std::string m = ec.message();
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z'))
    m[0] = static_cast<char>(m[0] - 'A' + 'a');
  return m;
}

Error fsError(std::string_view op, std::string_view path, const std::error_code& ec) {
  return Error(tess::sprintf("%s %s: %s", op, path, systemText(ec)));
}

std::string nfc(std::string_view s) {
  std::string valid = tess::validUtf8(s);
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                        static_cast<utf8proc_ssize_t>(valid.size()), &out,
                        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return valid;
  std::string r(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}

bool isReplaced(char32_t c) {
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) tess::decodeRune(s, i);
  return n;
}

// The longest prefix of s that ends on a code point boundary and has at most `bytes` bytes.
std::string_view cutBytes(std::string_view s, size_t bytes) {
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    tess::decodeRune(s, i);
    if (i > bytes) break;
    end = i;
  }
  return s.substr(0, end);
}

// Stem and extension of a file name. The extension keeps its dot and starts at the
// final one; a name with no dot has an empty extension.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view leaf) {
  size_t dot = leaf.rfind('.');
  if (dot == std::string_view::npos) return {leaf, {}};
  return {leaf.substr(0, dot), leaf.substr(dot)};
}

// Shortens a name that the file system could not hold, keeping its extension when that
// is short enough to keep.
std::string fitName(std::string_view name, size_t budget) {
  if (name.size() <= budget) return std::string(name);
  auto [stem, ext] = splitExtension(name);
  if (!stem.empty() && ext.size() <= budget / 4) {
    std::string r(cutBytes(stem, budget - ext.size()));
    if (!r.empty()) return r + std::string(ext);
  }
  return std::string(cutBytes(name, budget));
}

std::string numberedName(std::string_view base, int n) {
  if (n == 0) return std::string(base);
  auto [stem, ext] = splitExtension(base);
  return tess::sprintf("%s (%d)%s", stem, n, ext);
}

std::vector<std::string> splitSlash(std::string_view rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    out.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string joinSlash(const std::vector<std::string>& segs) {
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// The relative path of a Destination without its last element, and that element.
std::pair<std::vector<std::string>, std::string> splitRelative(const std::string& rel) {
  auto segs = splitSlash(rel);
  std::string leaf = std::move(segs.back());
  segs.pop_back();
  return {std::move(segs), std::move(leaf)};
}

// The error for a folder on the way that could not be opened below the receive directory.
Error subdirError(const std::filesystem::path& at, const std::error_code& ec) {
  if (ec == std::errc::too_many_symbolic_link_levels)
    return Error("tesspipe: path escapes receive directory");
  return fsError("open", detail::pathToUtf8(at), ec);
}

// Makes the receive directory if needed, then opens the folders `dirs` below it one at a
// time and never through a link, creating them when `create` is set. Nothing when a
// folder is missing and `create` is not set.
Result<std::optional<detail::dirHandle>> openFolders(const std::filesystem::path& dir,
                                                     const std::vector<std::string>& dirs,
                                                     bool create) {
  std::filesystem::path failedAt;
  if (auto mk = detail::makeDirectories(dir, failedAt)) {
    return fail(fsError("mkdir", detail::pathToUtf8(failedAt), mk));
  }
  auto root = detail::openDirectory(dir);
  if (!root) return fail(fsError("open", detail::pathToUtf8(dir), root.error()));
  detail::dirHandle cur = std::move(*root);
  std::filesystem::path at = dir;
  for (const auto& d : dirs) {
    at /= detail::pathFromUtf8(d);
    auto sub = detail::openSubdirectory(cur, d, create);
    if (!sub && !create && sub.error() == std::errc::no_such_file_or_directory) {
      return std::optional<detail::dirHandle>();
    }
    if (!sub) return fail(subdirError(at, sub.error()));
    cur = std::move(*sub);
  }
  return std::optional<detail::dirHandle>(std::move(cur));
}

// The folders as openFolders opens them, taken from `folders` when given.
Result<std::shared_ptr<const detail::dirHandle>> folderOf(const std::filesystem::path& dir,
                                                          const std::vector<std::string>& dirs,
                                                          bool create,
                                                          detail::folderCache* folders) {
  if (folders) return folders->open(dir, dirs, create);
  auto d = openFolders(dir, dirs, create);
  if (!d) return fail(d.error());
  if (!*d) return std::shared_ptr<const detail::dirHandle>();
  return std::make_shared<const detail::dirHandle>(std::move(**d));
}

Result<Destination> planDestination(std::string_view receiveDir, std::string_view name,
                                    detail::folderCache* folders);

}  // namespace

namespace detail {

folderCache::folderCache() = default;
folderCache::~folderCache() = default;

Result<folderCache::handle> folderCache::open(const std::filesystem::path& root,
                                              const std::vector<std::string>& dirs, bool create) {
  std::string key = root.string();
  for (const auto& d : dirs) {
    key += '\0';
    key += d;
  }
  std::lock_guard lk(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    const auto& chain = it->second.chain;
    bool valid = stillAt(root, *chain[0]);
    for (std::size_t i = 0; valid && i < dirs.size(); ++i)
      valid = stillBelow(*chain[i], dirs[i], *chain[i + 1]);
    if (valid) {
      it->second.used = true;
      return chain.back();
    }
    entries_.erase(it);
  }
  // Opened one folder at a time, as the walk does, so that each is kept.
  std::filesystem::path failedAt;
  if (auto mk = makeDirectories(root, failedAt))
    return fail(fsError("mkdir", pathToUtf8(failedAt), mk));
  auto top = openDirectory(root);
  if (!top) return fail(fsError("open", pathToUtf8(root), top.error()));
  entry e;
  e.chain.push_back(std::make_shared<const dirHandle>(std::move(*top)));
  std::filesystem::path at = root;
  for (const auto& d : dirs) {
    at /= pathFromUtf8(d);
    auto sub = openSubdirectory(*e.chain.back(), d, create);
    if (!sub && !create && sub.error() == std::errc::no_such_file_or_directory) return handle();
    if (!sub) return fail(subdirError(at, sub.error()));
    e.chain.push_back(std::make_shared<const dirHandle>(std::move(*sub)));
  }
  handle last = e.chain.back();
  if (entries_.size() >= kEntries) entries_.clear();
  entries_.emplace(std::move(key), std::move(e));
  return last;
}

void folderCache::sweep() {
  std::lock_guard lk(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (std::exchange(it->second.used, false)) {
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
}

}  // namespace detail

std::string avoidDeviceName(std::string_view segment) {
  const std::size_t stem = tess::reservedDeviceStem(segment);
  if (stem == 0) return std::string(segment);
  std::string out(segment.substr(0, stem));
  out += '_';
  out += segment.substr(stem);
  return out;
}

std::string cleanSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (size_t i = 0; i < segment.size();) {
    size_t start = i;
    char32_t c = tess::decodeRune(segment, i);
    if (isReplaced(c)) {
      out += '_';
    } else if (IsHiddenRune(c)) {
      continue;  // controls, and bidi and format characters that make a name read as another
    } else if (c == tess::kReplacementChar && i - start == 1) {
      tess::appendUtf8(out, c);
    } else {
      out.append(segment.substr(start, i - start));
    }
  }
  size_t keep = out.find_last_not_of(". ");
  out.resize(keep == std::string::npos ? 0 : keep + 1);
  out = std::string(tess::trimSpace(out));
  if (out.empty()) return "_";
  if (runeCount(out) > kMaxSegmentRunes) {
    size_t i = 0;
    for (size_t n = 0; n < kMaxSegmentRunes; ++n) tess::decodeRune(out, i);
    out.resize(i);
  }
#ifdef _WIN32
  out = avoidDeviceName(out);
#endif
  return out;
}

Result<std::string> SafeRelativePath(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  s = nfc(s);
  std::vector<std::string> segs;
  for (auto& raw : splitSlash(s)) {
    std::string_view seg = tess::trimSpace(raw);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") seg = "_";
    segs.push_back(cleanSegment(seg));
  }
  if (segs.empty()) return fail("tesspipe: empty file name");
  return joinSlash(segs);
}

Result<Destination> PlanDestination(std::string_view receiveDir, std::string_view name) {
  return planDestination(receiveDir, name, nullptr);
}

Result<Destination> PlanDestination(std::string_view receiveDir, std::string_view name,
                                    detail::folderCache& folders) {
  return planDestination(receiveDir, name, &folders);
}

namespace {
Result<Destination> planDestination(std::string_view receiveDir, std::string_view name,
                                    detail::folderCache* folders) {
  if (receiveDir.empty()) return fail("tesspipe: empty receive directory");
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(detail::pathFromUtf8(receiveDir), ec);
  if (ec) return fail(fsError("abs", receiveDir, ec));
  dir = dir.lexically_normal();
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();

  auto rel = SafeRelativePath(name);
  std::string relText = rel ? *rel : "received-" + RandomHex(4);
  auto [dirs, leaf] = splitRelative(relText);
  for (auto& d : dirs) d = fitName(d, kMaxNameBytes);
  leaf = fitName(leaf, kLeafBudget);

  std::filesystem::path joined = dir;
  for (const auto& d : dirs) joined /= detail::pathFromUtf8(d);
  joined /= detail::pathFromUtf8(leaf);
  joined = joined.lexically_normal();
  if (joined.native().size() > kMaxPathBytes) {
    return fail(fsError("mkdir", detail::pathToUtf8(joined.parent_path()),
                        std::make_error_code(std::errc::filename_too_long)));
  }
  // Sanitised segments cannot climb out; this guards the invariant, not the input.
  auto withSep = [](const std::filesystem::path& p) {
    auto s = p.native();
    if (s.empty() || s.back() != std::filesystem::path::preferred_separator)
      s += std::filesystem::path::preferred_separator;
    return s;
  };
  if (!withSep(joined).starts_with(withSep(dir))) {
    return fail("tesspipe: path escapes receive directory");
  }

  auto parent = folderOf(dir, dirs, false, folders);
  if (!parent) return fail(parent.error());

  std::string relDir = joinSlash(dirs);
  for (int i = 0; i <= kMaxDuplicate; ++i) {
    std::string candidate = numberedName(leaf, i);
    if (!*parent || detail::nameIsFree(**parent, candidate)) {
      Destination dest;
      dest.Path = detail::pathToUtf8(joined.parent_path() / detail::pathFromUtf8(candidate));
      dest.Relative = relDir.empty() ? candidate : relDir + "/" + candidate;
      dest.Dir = detail::pathToUtf8(dir);
      dest.Number = i;
      return dest;
    }
  }
  return fail("tesspipe: too many duplicate file names");
}
}  // namespace

partWriter::partWriter() = default;
partWriter::partWriter(partWriter&&) noexcept = default;

partWriter& partWriter::operator=(partWriter&& o) noexcept {
  if (this != &o) {
    Abort();
    dest_ = std::move(o.dest_);
    tmpPath_ = std::move(o.tmpPath_);
    tmpName_ = std::move(o.tmpName_);
    dir_ = std::move(o.dir_);
    file_ = std::move(o.file_);
    hasher_ = std::move(o.hasher_);
    names_ = o.names_;
    written_ = o.written_;
    expected_ = o.expected_;
    committed_ = o.committed_;
  }
  return *this;
}

partWriter::~partWriter() { Abort(); }

const detail::nameOps& platformNameOps() {
  static const detail::nameOps platformNames;
  return platformNames;
}

Result<partWriter> openPartWriter(const Destination& dest, std::int64_t expected, bool hashed) {
  return openPartWriter(dest, expected, hashed, platformNameOps());
}

Result<partWriter> openPartWriter(const Destination& dest, std::int64_t expected, bool hashed,
                                  const detail::nameOps& names, detail::folderCache* folders) {
  auto [dirs, leaf] = splitRelative(dest.Relative);
  auto parent = folderOf(detail::pathFromUtf8(dest.Dir), dirs, true, folders);
  if (!parent) return fail(parent.error());
  std::filesystem::path at = detail::pathFromUtf8(dest.Path).parent_path();

  partWriter w;
  w.dest_ = dest;
  w.expected_ = expected;
  w.names_ = &names;
  // A random suffix that happens to be taken is drawn again; an existing file is never
  // opened, so nothing planted under a temporary name can be written through.
  for (int attempt = 0;; ++attempt) {
    std::string tmpName = leaf + std::string(kPartSuffix) + RandomHex(4);
    std::string tmpPath = detail::pathToUtf8(at / detail::pathFromUtf8(tmpName));
    auto f = detail::createNewFile(**parent, tmpName);
    if (!f && f.error() == std::errc::file_exists && attempt < 8) continue;
    if (!f) return fail(fsError("open", tmpPath, f.error()));
    // Claimed at once, so that a start of another node on this folder, which removes
    // temporary files left by interrupted receives, leaves this one alone.
    if (auto ec = detail::claimFile(*f)) {
      if (ec == std::errc::no_such_file_or_directory && attempt < 8) continue;
      detail::removeName(**parent, tmpName);
      return fail(fsError("lock", tmpPath, ec));
    }
    w.tmpName_ = std::move(tmpName);
    w.tmpPath_ = std::move(tmpPath);
    w.file_ = std::make_unique<detail::fileHandle>(std::move(*f));
    break;
  }
  w.dir_ = std::move(*parent);
  if (hashed) w.hasher_ = std::make_unique<detail::sha256>();
  return w;
}

Status partWriter::WriteChunk(std::span<const std::uint8_t> bytes) {
  if (!file_ || !file_->valid()) return fail("tesspipe: write on a closed file");
  if (expected_ >= 0 &&
      static_cast<std::uint64_t>(written_) + bytes.size() > static_cast<std::uint64_t>(expected_)) {
    return fail("tesspipe: stream exceeded declared size");
  }
  if (auto ec = detail::writeAll(*file_, bytes)) return fail(fsError("write", tmpPath_, ec));
  if (hasher_) hasher_->update(bytes);
  written_ += static_cast<std::int64_t>(bytes.size());
  return {};
}

Result<Destination> partWriter::Commit(std::span<const std::uint8_t> digest) {
  if (!file_ || !file_->valid()) return fail("tesspipe: commit on a closed file");
  if (expected_ >= 0 && written_ != expected_) {
    Abort();
    return fail(tess::sprintf("tesspipe: truncated stream (%d of %d bytes)", written_, expected_));
  }
  if (digest.size() == 32 && hasher_) {
    auto sum = hasher_->finish();
    if (CRYPTO_memcmp(sum.data(), digest.data(), sum.size()) != 0) {
      Abort();
      return fail("tesspipe: SHA-256 checksum mismatch");
    }
  }
  if (auto ec = detail::syncFile(*file_)) {
    Abort();
    return fail(fsError("sync", tmpPath_, ec));
  }
  if (detail::renameNeedsClosedFile()) {
    if (auto ec = file_->close()) {
      Abort();
      return fail(fsError("close", tmpPath_, ec));
    }
  }

  // The planned name is not reserved: another stream may have taken it since. Moving
  // without replacement and numbering on keeps both files.
  auto [dirs, leaf] = splitRelative(dest_.Relative);
  std::string base = leaf;
  if (dest_.Number > 0) {
    auto [stem, ext] = splitExtension(leaf);
    std::string suffix = tess::sprintf(" (%d)", dest_.Number);
    if (stem.ends_with(suffix))
      base = std::string(stem.substr(0, stem.size() - suffix.size())) + std::string(ext);
  }
  std::filesystem::path finalDir = detail::pathFromUtf8(dest_.Path).parent_path();
  for (int n = dest_.Number; n <= kMaxDuplicate; ++n) {
    std::string name = numberedName(base, n);
    auto ec = detail::moveNoReplace(*dir_, tmpName_, name, *names_);
    if (ec == std::errc::file_exists) continue;
    if (ec) {
      std::string to = detail::pathToUtf8(finalDir / detail::pathFromUtf8(name));
      Abort();
      return fail(tess::sprintf("rename %s %s: %s", tmpPath_, to, systemText(ec)));
    }
    committed_ = true;
    // Synced already, so a late close error loses nothing; the claim ends here.
    if (file_) (void)file_->close();
    Destination used = dest_;
    used.Path = detail::pathToUtf8(finalDir / detail::pathFromUtf8(name));
    dirs.push_back(name);
    used.Relative = joinSlash(dirs);
    used.Number = n;
    dir_.reset();
    return used;
  }
  Abort();
  return fail("tesspipe: too many duplicate file names");
}

void partWriter::Abort() noexcept {
  if (committed_) return;
  if (file_) file_->close();
  file_.reset();
  if (dir_ && !tmpName_.empty()) detail::removeName(*dir_, tmpName_);
  dir_.reset();
  tmpName_.clear();
}

bool IsPartFileName(std::string_view leaf) {
  constexpr std::size_t kDigits = 8;
  if (leaf.size() <= kPartSuffix.size() + kDigits) return false;
  const std::size_t at = leaf.size() - kDigits - kPartSuffix.size();
  if (leaf.substr(at, kPartSuffix.size()) != kPartSuffix) return false;
  for (char c : leaf.substr(leaf.size() - kDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

LeftoverParts RemoveLeftoverParts(std::string_view receiveDir, std::stop_token stop) {
  constexpr int kMaxDepth = 32;
  constexpr int kMaxEntries = 100000;
  namespace fs = std::filesystem;
  LeftoverParts out;
  if (receiveDir.empty()) return out;
  std::error_code ec;
  // Links are not followed (the default), and a folder that cannot be read is skipped.
  fs::recursive_directory_iterator it(detail::pathFromUtf8(receiveDir),
                                      fs::directory_options::skip_permission_denied, ec);
  int seen = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (stop.stop_requested() || ++seen > kMaxEntries) break;
    if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
    std::error_code kindErr;
    if (!it->is_regular_file(kindErr) || it->is_symlink(kindErr)) continue;
    const fs::path& path = it->path();
    if (!IsPartFileName(detail::pathToUtf8(path.filename()))) continue;
    auto dir = detail::openDirectory(path.parent_path());
    if (!dir) continue;
    if (auto size = detail::removeUnclaimed(*dir, detail::pathToUtf8(path.filename()))) {
      ++out.Removed;
      out.Bytes += *size;
    }
  }
  return out;
}

std::string RandomHex(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  // Without a working secure random source nothing the peer link does is safe.
  if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) std::abort();
  return tess::hexLower(b);
}

Result<Destination> StoreReceivedBytes(std::string_view receiveDir, std::string_view name,
                                       std::span<const std::uint8_t> bytes) {
  auto dest = PlanDestination(receiveDir, name);
  if (!dest) return fail(dest.error());
  auto w = openPartWriter(*dest, static_cast<std::int64_t>(bytes.size()));
  if (!w) return fail(w.error());
  if (auto s = w->WriteChunk(bytes); !s) return fail(s.error());
  return w->Commit({});
}

}  // namespace tesspipe
