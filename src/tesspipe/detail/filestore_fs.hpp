// The file-system operations of the receive store, one implementation per platform
// (filestore_linux.cpp, filestore_windows.cpp). Everything below the receive
// directory is reached from an open directory handle one segment at a time and never
// through a symbolic link, so a link inside the receive directory cannot lead a write
// outside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "tess/handle.hpp"

namespace tesspipe::detail {

template <class T>
using fsResult = std::expected<T, std::error_code>;

// A descriptor (POSIX) or a handle (Windows) held as an integer, -1 for none.
struct nativeTraits {
  using type = std::intptr_t;
  static constexpr type empty() noexcept { return -1; }
  static constexpr bool valid(type h) noexcept { return h != -1; }
  static std::error_code close(type h) noexcept;  // per platform
};

// An open directory. Move-only; closes on destruction.
class dirHandle : public tess::uniqueHandle<nativeTraits> {
 public:
  using uniqueHandle::uniqueHandle;
  std::intptr_t native() const noexcept { return get(); }
};

// An open file, for writing. Move-only; closes on destruction (errors ignored).
class fileHandle : public tess::uniqueHandle<nativeTraits> {
 public:
  using uniqueHandle::uniqueHandle;
  std::intptr_t native() const noexcept { return get(); }
  // Closes now and reports the result; the handle is invalid afterwards either way.
  std::error_code close() noexcept {
    return valid() ? nativeTraits::close(release()) : std::error_code{};
  }
};

// Creates `dir` and its missing parents with permission bits 0755. On failure `failed`
// names the directory that could not be made.
std::error_code makeDirectories(const std::filesystem::path& dir, std::filesystem::path& failed);

// Opens a directory by absolute path (links followed: this is the user's own folder).
fsResult<dirHandle> openDirectory(const std::filesystem::path& dir);

// Opens `name` below `base` as a directory without following a link, first creating it
// (0755) when `create` is set. A symbolic link gives errc::too_many_symbolic_link_levels,
// a missing name errc::no_such_file_or_directory.
fsResult<dirHandle> openSubdirectory(const dirHandle& base, const std::string& name, bool create);

// Whether `dir`, opened from `path`, is still the folder that `path` leads to; and
// whether `sub`, opened as `name` below `parent`, is still the folder of that name (not
// a link). False whenever that cannot be told (then the folder is opened anew).
bool stillAt(const std::filesystem::path& path, const dirHandle& dir);
bool stillBelow(const dirHandle& parent, const std::string& name, const dirHandle& sub);

// True only when `name` below `dir` certainly does not exist (links are not followed);
// any other answer, including a failed query, counts as taken.
bool nameIsFree(const dirHandle& dir, const std::string& name);

// Creates a new file `name` below `dir` for writing with permission bits 0644. Never
// opens an existing file or follows a link: a taken name gives errc::file_exists.
fsResult<fileHandle> createNewFile(const dirHandle& dir, const std::string& name);

// Marks a temporary file just created by createNewFile as held by a running receive,
// for as long as `f` stays open, in this process or any other: removeUnclaimed leaves it
// alone. Fails with errc::no_such_file_or_directory when the file lost its name before
// the claim took hold (a sweep of another process removed it): the caller draws a new
// name. POSIX: an exclusive flock; Windows: the writer's share mode already keeps every
// other opener from deleting it, so nothing is done.
std::error_code claimFile(const fileHandle& f);

// Deletes the regular file `name` below `dir` unless a receive holds its claim (see
// claimFile), never following a link. Returns the size of the file deleted, nothing
// when it was not.
std::optional<std::int64_t> removeUnclaimed(const dirHandle& dir, const std::string& name);

// Whether a file must be closed before it can be renamed (Windows, where the writer's
// share mode keeps others, the rename too, from deleting the name). Elsewhere the file
// stays open, and so claimed, until it has its final name.
bool renameNeedsClosedFile();

std::error_code writeAll(const fileHandle& f, std::span<const std::uint8_t> bytes);

// Flushes the file's data to stable storage.
std::error_code syncFile(const fileHandle& f);

// The calls that give a file its final name, one each as the platform makes them. A
// seam: tests take some away, as some FUSE and network file systems do.
class nameOps {
 public:
  virtual ~nameOps() = default;
  // Renames `from` to `to` inside `dir`; a taken `to` gives errc::file_exists.
  virtual std::error_code renameNoReplace(const dirHandle& dir, const std::string& from,
                                          const std::string& to) const;
  // Adds the name `to` for the file `from`; a taken `to` gives errc::file_exists.
  virtual std::error_code hardLink(const dirHandle& dir, const std::string& from,
                                   const std::string& to) const;
  // Renames `from` to `to`, replacing a file already called `to`.
  virtual std::error_code renameOver(const dirHandle& dir, const std::string& from,
                                     const std::string& to) const;
  virtual fsResult<fileHandle> createNew(const dirHandle& dir, const std::string& name) const;
  virtual void remove(const dirHandle& dir, const std::string& name) const;
};

// Whether the error says that the file system cannot do the call at all (per platform),
// rather than that this one call failed.
bool renameNoReplaceUnsupported(const std::error_code& ec);
bool hardLinkUnsupported(const std::error_code& ec);

// Renames `from` to `to` inside `dir` without ever replacing `to`: a taken `to` gives
// errc::file_exists and leaves both names as they were. Where the file system has no
// rename without replacement, a hard link and an unlink of `from` do it; where it has
// no hard links either, `to` is first claimed by creating it as a new empty file, and
// the rename then replaces only that claim.
std::error_code moveNoReplace(const dirHandle& dir, const std::string& from, const std::string& to,
                              const nameOps& ops = nameOps{});

// The same by a hard link and an unlink of `from`.
std::error_code linkThenUnlink(const dirHandle& dir, const std::string& from, const std::string& to,
                               const nameOps& ops = nameOps{});

// Deletes `name` below `dir`; errors are ignored.
void removeName(const dirHandle& dir, const std::string& name) noexcept;

// A path of the system's own form made from UTF-8 text, and back.
std::filesystem::path pathFromUtf8(std::string_view s);
std::string pathToUtf8(const std::filesystem::path& p);

}  // namespace tesspipe::detail
