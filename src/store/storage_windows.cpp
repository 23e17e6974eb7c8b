/*
 * Reads and replaces whole record files with Win32 calls. A write creates a new temporary file
 * beside the target, fills and flushes it, closes it and moves it over the target, so the target's
 * name never refers to a half-written file. Failures carry the system's message and code through
 * winError.
 */
#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

#include "store/storage.hpp"
#include "store/sysinfo.hpp"
#include "tess/fmt.hpp"
#include "tess/handle_windows.hpp"

namespace tessivo {
namespace {

// System messages usually end in a full stop and a line break, which are stripped: code 5 reads
// "Access is denied (5)" in English. If no text is found, n is 0 and the number still tells the
// cause.
tess::Error winError(std::string_view what, const std::filesystem::path& p, DWORD code) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = 0;
  return tess::errorf("storage: %s %q: %s (%d)", what, toUtf8(p), std::string_view(text, n),
                      static_cast<long long>(code));
}

// Holds the temporary file's path and requests its deletion on destruction, unless committed() has
// emptied the path. Copying is disabled because two owners would both act on one file.
class tempFile {
 public:
  explicit tempFile(std::filesystem::path p) : path_(std::move(p)) {}
  ~tempFile() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  tempFile(const tempFile&) = delete;
  tempFile& operator=(const tempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void committed() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace

tess::Result<std::optional<std::string>> readFileWhole(const std::filesystem::path& path) {
  // While the file is open here others may read, rename or delete it, but not open it for writing,
  // so its bytes do not change under the loop.
  HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return std::optional<std::string>();
    return tess::fail(winError("read", path, err));
  }
  tess::uniqueWinHandle h(raw);
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    // Part of a record is no record: the caller must not take it for one.
    if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr))
      return tess::fail(winError("read", path, GetLastError()));
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    out.append(buf, got);
  }
  return std::optional<std::string>(std::move(out));
}

tess::Status writeFileAtomic(const std::filesystem::path& target, std::string_view data) {
  auto folder = targetFolder(target);
  if (!folder) return tess::fail(std::move(folder.error()));
  const std::filesystem::path& dir = *folder;

  // A fresh name per attempt; CREATE_NEW never opens another writer's file.
  std::random_device rd;
  HANDLE raw = INVALID_HANDLE_VALUE;
  std::filesystem::path tmpPath;
  // Only a name that is already taken leads to another attempt, at most 16 in all; other errors,
  // such as denied access, would not improve with a new name and return at once.
  for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    // The leading dot and ".tmp-" are what removeStaleTempFiles looks for, so change both
    // together.
    tmpPath = dir / (L"." + target.filename().wstring() + L".tmp-" + std::to_wstring(rd()));
    raw = CreateFileW(tmpPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return tess::fail(winError("create temporary file in", dir, GetLastError()));
    }
  }
  if (raw == INVALID_HANDLE_VALUE) {
    return tess::fail(winError("create temporary file in", dir, ERROR_FILE_EXISTS));
  }
  tess::uniqueWinHandle h(raw);
  tempFile tmp(tmpPath);

  for (std::size_t done = 0; done < data.size();) {
    // WriteFile takes a 32-bit length, so larger data is split into pieces of at most 1 GiB; a
    // plain cast would cut the size down.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h.get(), data.data() + done, chunk, &wrote, nullptr)) {
      return tess::fail(winError("write", tmp.path(), GetLastError()));
    }
    done += wrote;
  }
  // Flushed before the move, so that the target's name does not pass to data still waiting in the
  // cache.
  if (!FlushFileBuffers(h.get())) return tess::fail(winError("flush", tmp.path(), GetLastError()));
  // The file was opened without sharing, so the move would fail while this handle is open.
  if (!CloseHandle(h.release())) return tess::fail(winError("close", tmp.path(), GetLastError()));
  // Without the replace flag the move fails when the target exists; write-through makes the call
  // wait until the move has reached the disk.
  if (!MoveFileExW(tmp.path().c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return tess::fail(winError("replace", target, GetLastError()));
  }
  // The temporary name is gone after the move, so the destructor has nothing left to delete.
  tmp.committed();
  return {};
}

}  // namespace tessivo
