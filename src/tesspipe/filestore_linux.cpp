// POSIX file-system operations of the receive store: *at() calls relative to directory
// descriptors and O_NOFOLLOW on every segment.
#include <fcntl.h>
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
