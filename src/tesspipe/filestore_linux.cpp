// POSIX file-system operations of the receive store: *at() calls relative to directory
// descriptors and O_NOFOLLOW on every segment.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "detail/filestore_fs.hpp"

namespace tesspipe::detail {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

int fdOf(const dirHandle& d) { return static_cast<int>(d.native()); }
int fdOf(const fileHandle& f) { return static_cast<int>(f.native()); }

}  // namespace

std::error_code nativeTraits::close(std::intptr_t h) noexcept {
  // After an EINTR from close the descriptor is gone on Linux; retrying could close
  // a descriptor another thread has just been given.
  if (::close(static_cast<int>(h)) != 0 && errno != EINTR) return lastError();
  return {};
}

std::error_code makeDirectories(const std::filesystem::path& dir, std::filesystem::path& failed) {
  std::filesystem::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (part == cur.root_path() || part.empty()) continue;
    if (::mkdir(cur.c_str(), 0755) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    failed = cur;
    return {err == EEXIST ? ENOTDIR : err, std::generic_category()};
  }
  return {};
}

fsResult<dirHandle> openDirectory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(lastError());
  return dirHandle(fd);
}

fsResult<dirHandle> openSubdirectory(const dirHandle& base, const std::string& name, bool create) {
  if (create && ::mkdirat(fdOf(base), name.c_str(), 0755) != 0 && errno != EEXIST)
    return std::unexpected(lastError());
  int fd = ::openat(fdOf(base), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return dirHandle(fd);
  std::error_code ec = lastError();
  // Systems differ in what O_NOFOLLOW reports for a link (ELOOP, EMLINK, ENOTDIR);
  // ask the entry itself.
  struct stat st {};
  if (::fstatat(fdOf(base), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  return std::unexpected(ec);
}

namespace {
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

bool stillAt(const std::filesystem::path& path, const dirHandle& dir) {
  struct stat byPath {
  }, held{};
  return ::stat(path.c_str(), &byPath) == 0 && ::fstat(fdOf(dir), &held) == 0 &&
         sameFile(byPath, held);
}

bool stillBelow(const dirHandle& parent, const std::string& name, const dirHandle& sub) {
  struct stat byName {
  }, held{};
  return ::fstatat(fdOf(parent), name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(byName.st_mode) && ::fstat(fdOf(sub), &held) == 0 && sameFile(byName, held);
}

bool nameIsFree(const dirHandle& dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(fdOf(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

fsResult<fileHandle> createNewFile(const dirHandle& dir, const std::string& name) {
  int fd =
      ::openat(fdOf(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(lastError());
  return fileHandle(fd);
}

std::error_code claimFile(const fileHandle& f) {
  int r = 0;
  while ((r = ::flock(fdOf(f), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Held already: by a sweep that is about to remove the file. A file system without
  // locks fails every sweep's lock as well, so there the file is safe unclaimed.
  if (r != 0 && errno == EWOULDBLOCK)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  // Between the create and the lock a sweep could have taken the unlocked file.
  struct stat st {};
  if (::fstat(fdOf(f), &st) != 0) return lastError();
  if (st.st_nlink == 0) return std::make_error_code(std::errc::no_such_file_or_directory);
  return {};
}

std::optional<std::int64_t> removeUnclaimed(const dirHandle& dir, const std::string& name) {
  // O_NONBLOCK: a FIFO under such a name must not hang the sweep; it is no regular file.
  int fd = ::openat(fdOf(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const fileHandle held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;  // a receive holds it
  // The name must still be this file: it could have been replaced since the open.
  struct stat now {};
  if (::fstatat(fdOf(dir), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return std::nullopt;
  if (::unlinkat(fdOf(dir), name.c_str(), 0) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

bool renameNeedsClosedFile() { return false; }

std::error_code writeAll(const fileHandle& f, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fdOf(f), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

std::error_code syncFile(const fileHandle& f) {
  while (::fsync(fdOf(f)) != 0) {
    if (errno != EINTR) return lastError();
  }
  return {};
}

std::error_code nameOps::renameNoReplace(const dirHandle& dir, const std::string& from,
                                         const std::string& to) const {
#ifdef RENAME_NOREPLACE
  if (::renameat2(fdOf(dir), from.c_str(), fdOf(dir), to.c_str(), RENAME_NOREPLACE) == 0) return {};
  return lastError();
#else
  return {ENOSYS, std::generic_category()};
#endif
}

std::error_code nameOps::hardLink(const dirHandle& dir, const std::string& from,
                                  const std::string& to) const {
  if (::linkat(fdOf(dir), from.c_str(), fdOf(dir), to.c_str(), 0) != 0) return lastError();
  return {};
}

std::error_code nameOps::renameOver(const dirHandle& dir, const std::string& from,
                                    const std::string& to) const {
  if (::renameat(fdOf(dir), from.c_str(), fdOf(dir), to.c_str()) != 0) return lastError();
  return {};
}

fsResult<fileHandle> nameOps::createNew(const dirHandle& dir, const std::string& name) const {
  return createNewFile(dir, name);
}

void nameOps::remove(const dirHandle& dir, const std::string& name) const { removeName(dir, name); }

// File systems without the flag answer EINVAL (most), ENOSYS or EOPNOTSUPP (some FUSE).
bool renameNoReplaceUnsupported(const std::error_code& ec) {
  return ec.category() == std::generic_category() &&
         (ec.value() == EINVAL || ec.value() == ENOSYS || ec.value() == EOPNOTSUPP);
}

// EPERM is what link(2) documents for a file system without hard links (FAT, many FUSE
// and network ones); others answer EOPNOTSUPP or ENOSYS, and some network file
// systems EXDEV even within one folder.
bool hardLinkUnsupported(const std::error_code& ec) {
  return ec.category() == std::generic_category() &&
         (ec.value() == EPERM || ec.value() == EOPNOTSUPP || ec.value() == ENOSYS ||
          ec.value() == EXDEV);
}

void removeName(const dirHandle& dir, const std::string& name) noexcept {
  ::unlinkat(fdOf(dir), name.c_str(), 0);
}

std::filesystem::path pathFromUtf8(std::string_view s) { return std::filesystem::path(s); }
std::string pathToUtf8(const std::filesystem::path& p) { return p.string(); }

}  // namespace tesspipe::detail
