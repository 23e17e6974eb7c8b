// Windows file-system operations of the receive store. Every name below the receive
// directory is opened with NtCreateFile relative to the handle of its folder and with
// FILE_OPEN_REPARSE_POINT, and refused when it is a reparse point (symbolic link,
// junction, mount point).
// Its own tests run under Wine.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "detail/filestore_fs.hpp"
#include "tess/ntfile_windows.hpp"
#include "tess/wide_windows.hpp"

namespace tesspipe::detail {
namespace {

// As signed NTSTATUS values these are negative, like every NT error, which is why the functions
// below test for st < 0.
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
// FILE_SHARE_DELETE lets others rename or delete an object while a handle opened with this mode is
// still held.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A plain cast each way; ownership of the handle does not change.
HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t fromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

std::error_code winError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
// Must come directly after the failed call, since another API call may overwrite the thread's last
// error.
std::error_code lastError() { return winError(::GetLastError()); }

// The not-found and collision codes become generic errors that compare equal to std::errc. The
// rest become Win32 codes in the system category, which is what renameNoReplaceUnsupported and
// hardLinkUnsupported look at.
std::error_code ntError(NTSTATUS st) {
  if (st == kNameNotFound || st == kPathNotFound)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  if (st == kNameCollision) return std::make_error_code(std::errc::file_exists);
  return winError(::RtlNtStatusToDosError(st));
}

using tess::ntOpenRelative;

// Asks the open handle, not the name, so the answer is about the very object that was opened even
// if the name has since been given to another.
bool isReparsePoint(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Renames or links the file `from` (below dir) to the name `to` in the same folder,
// replacing an existing `to` only when `replace` is set.
std::error_code setName(const dirHandle& dir, const std::string& from, const std::string& to,
                        FILE_INFORMATION_CLASS what, bool replace) {
  HANDLE h = nullptr;
  // Renaming needs DELETE access to the source. FILE_OPEN_REPARSE_POINT makes a link open as
  // itself, so the operation applies to the link and not to its target.
  NTSTATUS st =
      ntOpenRelative(handleOf(dir.native()), tess::widen(from), DELETE | FILE_READ_ATTRIBUTES,
                     kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h);
  if (st < 0) return ntError(st);
  // src owns the handle from here and closes it on every return; h remains a borrowed copy for the
  // call below.
  fileHandle src(fromHandle(h));
  std::wstring leaf = tess::widen(to);
  // FILE_LINK_INFORMATION has the same layout; both name a file beneath RootDirectory.
  std::vector<std::byte> buf(sizeof(FILE_RENAME_INFORMATION) + leaf.size() * sizeof(wchar_t));
  // FileName is declared with one element, and the name runs on past it into the extra bytes of
  // the buffer.
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = handleOf(dir.native());
  // The length is in bytes and counts no terminator: a name of 5 UTF-16 units gives 10.
  info->FileNameLength = static_cast<ULONG>(leaf.size() * sizeof(wchar_t));
  std::copy(leaf.begin(), leaf.end(), info->FileName);
  IO_STATUS_BLOCK io{};
  st = ::NtSetInformationFile(h, &io, info, static_cast<ULONG>(buf.size()), what);
  if (st < 0) return ntError(st);
  return {};
}

}  // namespace

std::error_code nativeTraits::close(std::intptr_t h) noexcept {
  if (!::CloseHandle(handleOf(h))) return lastError();
  return {};
}

// Creates the missing components from the root downwards; `failed` is written only when an error
// is returned.
std::error_code makeDirectories(const std::filesystem::path& dir, std::filesystem::path& failed) {
  std::filesystem::path cur;
  for (const auto& part : dir) {
    cur /= part;
    // A root cannot be created, and a trailing separator yields an empty part. For C:\a\b the loop
    // creates just C:\a and C:\a\b.
    if (part == dir.root_name() || part == dir.root_directory() || part.empty()) continue;
    if (::CreateDirectoryW(cur.c_str(), nullptr)) continue;
    // Saved before GetFileAttributesW, which may overwrite the last error.
    DWORD err = ::GetLastError();
    DWORD attr = ::GetFileAttributesW(cur.c_str());
    // An existing directory is fine. A junction or directory link carries the directory attribute
    // too, so it passes here.
    if (err == ERROR_ALREADY_EXISTS && attr != INVALID_FILE_ATTRIBUTES &&
        (attr & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    failed = cur;
    if (err == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::not_a_directory);
    return winError(err);
  }
  return {};
}

fsResult<dirHandle> openDirectory(const std::filesystem::path& dir) {
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Links in this path are
  // followed, unlike in the names opened relative to the resulting handle.
  HANDLE h = ::CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                           kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as a null handle.
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
  return dirHandle(fromHandle(h));
}

fsResult<dirHandle> openSubdirectory(const dirHandle& base, const std::string& name, bool create) {
  HANDLE h = nullptr;
  // FILE_OPEN_IF opens the folder or creates it in one step, so there is no gap between a check
  // and the creation.
  NTSTATUS st = ntOpenRelative(handleOf(base.native()), tess::widen(name),
                               FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                               kShareAll, create ? FILE_OPEN_IF : FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h);
  if (st < 0) return std::unexpected(ntError(st));
  dirHandle d(fromHandle(h));
  // The open succeeds on a link itself, so the refusal has to happen here; d closes the handle on
  // the way out.
  if (isReparsePoint(h))
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  return d;
}

// Folders are not kept between files here: each file opens its path anew.
bool stillAt(const std::filesystem::path&, const dirHandle&) { return false; }
bool stillBelow(const dirHandle&, const std::string&, const dirHandle&) { return false; }

bool nameIsFree(const dirHandle& dir, const std::string& name) {
  HANDLE h = nullptr;
  NTSTATUS st = ntOpenRelative(handleOf(dir.native()), tess::widen(name), FILE_READ_ATTRIBUTES,
                               kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h);
  if (st >= 0) ::CloseHandle(h);
  // Only a definite "name not found" means free. Any other failure, such as denied access, counts
  // as taken, and so does a link whose target is gone.
  return st == kNameNotFound;
}

fsResult<fileHandle> createNewFile(const dirHandle& dir, const std::string& name) {
  HANDLE h = nullptr;
  // FILE_CREATE fails with file_exists when the name is taken, so no existing file or link is
  // opened. With only FILE_SHARE_READ granted, setName and removeName cannot open the file for
  // DELETE until this handle is closed.
  NTSTATUS st = ntOpenRelative(handleOf(dir.native()), tess::widen(name), FILE_GENERIC_WRITE,
                               FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &h);
  if (st < 0) return std::unexpected(ntError(st));
  return fileHandle(fromHandle(h));
}

// createNewFile shares a temporary file for reading only, so no one else can delete it
// while its writer has it open.
std::error_code claimFile(const fileHandle&) { return {}; }

std::optional<std::int64_t> removeUnclaimed(const dirHandle& dir, const std::string& name) {
  HANDLE h = nullptr;
  NTSTATUS st =
      ntOpenRelative(handleOf(dir.native()), tess::widen(name), DELETE | FILE_READ_ATTRIBUTES,
                     kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h);
  if (st < 0) return std::nullopt;  // a writer holds it (a sharing violation), or it is gone
  fileHandle f(fromHandle(h));
  LARGE_INTEGER size{};
  if (isReparsePoint(h) || !::GetFileSizeEx(h, &size)) return std::nullopt;
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone))
    return std::nullopt;
  return static_cast<std::int64_t>(size.QuadPart);
}

bool renameNeedsClosedFile() { return true; }

std::error_code writeAll(const fileHandle& f, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    // WriteFile counts in a 32-bit DWORD, so larger spans go in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5. After an error, earlier pieces may already be in the file.
    auto want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handleOf(f.native()), bytes.data(), want, &n, nullptr)) return lastError();
    bytes = bytes.subspan(n);
  }
  return {};
}

std::error_code syncFile(const fileHandle& f) {
  if (!::FlushFileBuffers(handleOf(f.native()))) return lastError();
  return {};
}

std::error_code nameOps::renameNoReplace(const dirHandle& dir, const std::string& from,
                                         const std::string& to) const {
  return setName(dir, from, to, FileRenameInformation, false);
}

std::error_code nameOps::hardLink(const dirHandle& dir, const std::string& from,
                                  const std::string& to) const {
  return setName(dir, from, to, FileLinkInformation, false);
}

// The name replaced is our own empty claim, but any open handle on it (another commit
// probing whether the name is free, a virus scanner, the indexer) refuses the rename
// for a moment: wait that out rather than fail the file.
std::error_code nameOps::renameOver(const dirHandle& dir, const std::string& from,
                                    const std::string& to) const {
  constexpr int kTries = 200;  // 5 ms apart: a second at most
  std::error_code ec;
  for (int i = 0; i < kTries; ++i) {
    ec = setName(dir, from, to, FileRenameInformation, true);
    const bool busy = ec.category() == std::system_category() &&
                      (ec.value() == ERROR_ACCESS_DENIED || ec.value() == ERROR_SHARING_VIOLATION);
    if (!busy) break;
    ::Sleep(5);
  }
  return ec;
}

fsResult<fileHandle> nameOps::createNew(const dirHandle& dir, const std::string& name) const {
  return createNewFile(dir, name);
}

void nameOps::remove(const dirHandle& dir, const std::string& name) const { removeName(dir, name); }

// What a redirector or a file-system driver answers for a request it does not know
// (STATUS_NOT_SUPPORTED, STATUS_INVALID_DEVICE_REQUEST, STATUS_INVALID_PARAMETER).
bool renameNoReplaceUnsupported(const std::error_code& ec) {
  // The category is checked first because generic errors reuse the same small numbers with other
  // meanings.
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_NOT_SUPPORTED || ec.value() == ERROR_INVALID_FUNCTION ||
          ec.value() == ERROR_INVALID_PARAMETER);
}

// The same, and ERROR_NOT_SAME_DEVICE from shares that refuse links.
bool hardLinkUnsupported(const std::error_code& ec) {
  // The category matters here too: ERROR_NOT_SAME_DEVICE is 17, the same number as EEXIST, so a
  // bare comparison would take an existing name for missing link support.
  return renameNoReplaceUnsupported(ec) ||
         (ec.category() == std::system_category() && ec.value() == ERROR_NOT_SAME_DEVICE);
}

// Best effort: a missing name, a directory or a refused open is passed over silently. A link is
// removed itself, not its target.
void removeName(const dirHandle& dir, const std::string& name) noexcept {
  HANDLE h = nullptr;
  NTSTATUS st =
      ntOpenRelative(handleOf(dir.native()), tess::widen(name), DELETE | FILE_READ_ATTRIBUTES,
                     kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h);
  if (st < 0) return;
  // This only marks the file for deletion; the name goes away once the last handle to it is
  // closed.
  FILE_DISPOSITION_INFO info{TRUE};
  ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
  ::CloseHandle(h);
}

// Goes through u8string because a path built from a plain std::string would be read in the ANSI
// code page on Windows.
std::filesystem::path pathFromUtf8(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string pathToUtf8(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tesspipe::detail
