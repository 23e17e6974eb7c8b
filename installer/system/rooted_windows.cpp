// Windows: every name resolves beneath the directory's handle, one component at a
// time, with NtCreateFile relative to the handle of the previous component. Each
// component is opened with FILE_OPEN_REPARSE_POINT and refused when it is a reparse
// point (symbolic link, junction, mount point), so nothing leads outside.
#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "native_windows.hpp"
#include "options.hpp"
#include "rooted_walk.hpp"
#include "system.hpp"
#include "tess/fmt.hpp"
#include "tess/handle_windows.hpp"
#include "tess/ntfile_windows.hpp"

// Declared by the driver kit's headers only; exported by ntdll.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apcContext, PIO_STATUS_BLOCK io, PVOID info,
                                               ULONG length, FILE_INFORMATION_CLASS infoClass,
                                               BOOLEAN single, PUNICODE_STRING pattern,
                                               BOOLEAN restart);

namespace tessinst {

namespace {

constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);

// FILE_DIRECTORY_INFORMATION, a listing's entry, also of the driver kit only.
struct directoryEntry {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
  LARGE_INTEGER EndOfFile, AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  WCHAR FileName[1];
};

using Handle = tess::uniqueWinHandle;

using win::systemText;
using win::wide;

Error winError(std::string_view op, std::string_view name, DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return tess::errorf("%s %q: %w", op, name, errNotExist);
  return tess::errorf("%s %q: %s", op, name, systemText(code));
}

Error ntError(std::string_view op, std::string_view name, NTSTATUS st) {
  if (st == kNameNotFound || st == kPathNotFound)
    return tess::errorf("%s %q: %w", op, name, errNotExist);
  return winError(op, name, ::RtlNtStatusToDosError(st));
}

std::vector<std::wstring> components(std::string_view p) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= p.size() && !p.empty()) {
    size_t slash = p.find('/', start);
    out.push_back(wide(
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

using tess::ntOpenRelative;

// FileDispositionInfoEx (Windows 10 1607 and later); the headers hide it behind a
// newer _WIN32_WINNT than the one the program declares.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What the handle reports: the answer of Windows itself.
Result<bool> reparseByHandle(HANDLE h, std::string_view op, std::string_view name) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info))
    return tess::fail(winError(op, name, ::GetLastError()));
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// What the name reports in its directory's listing, without opening it: under Wine
// the only report of a link to a Unix folder (a handle shows the folder it leads to).
// The directory is opened afresh, as a listing's pattern holds for its first query.
Result<bool> reparseByName(HANDLE dir, const std::wstring& comp, std::string_view op,
                           std::string_view name) {
  HANDLE raw = nullptr;
  const std::wstring itself;  // an empty name opens dir itself
  NTSTATUS st = ntOpenRelative(dir, itself, FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                               FILE_DIRECTORY_FILE, &raw);
  if (st < 0) return tess::fail(ntError(op, name, st));
  Handle listing(raw);
  alignas(8) std::byte buf[sizeof(directoryEntry) + 512 * sizeof(wchar_t)];
  UNICODE_STRING pattern;
  pattern.Buffer = const_cast<PWSTR>(comp.c_str());
  pattern.Length = static_cast<USHORT>(comp.size() * sizeof(wchar_t));
  pattern.MaximumLength = pattern.Length;
  IO_STATUS_BLOCK io{};
  st = ::NtQueryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &io, buf, sizeof buf,
                              FileDirectoryInformation, TRUE, &pattern, TRUE);
  if (st == kNoSuchFile) return false;
  if (st < 0) return tess::fail(ntError(op, name, st));
  const auto* e = reinterpret_cast<const directoryEntry*>(buf);
  const int n = static_cast<int>(e->FileNameLength / sizeof(wchar_t));
  if (::CompareStringOrdinal(e->FileName, n, comp.c_str(), static_cast<int>(comp.size()), TRUE) !=
      CSTR_EQUAL)
    return false;
  return (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Error linkError(std::string_view op, std::string_view name) {
  return tess::errorf("%s %q: a link leads out of the installation directory", op, name);
}

// The walk's system calls on Windows: NtCreateFile relative to the previous component.
struct ntWalk {
  std::string_view op, name;
  Result<Handle> open(const Handle& dir, const std::wstring& comp, bool mk) {
    HANDLE h = nullptr;
    NTSTATUS st = ntOpenRelative(
        dir.get(), comp, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll,
        mk ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h);
    if (st < 0) return tess::fail(ntError(op, name, st));
    return Handle(h);
  }
  Result<bool> linkByHandle(const Handle& h) { return reparseByHandle(h.get(), op, name); }
  Result<bool> linkByName(const Handle& dir, const std::wstring& comp) {
    return reparseByName(dir.get(), comp, op, name);
  }
  Error linkError() const { return tessinst::linkError(op, name); }
};

// Walks the directories comps[0, n) beneath root; create makes missing ones.
Result<Handle> walk(HANDLE root, const std::vector<std::wstring>& comps, size_t n, bool create,
                    std::string_view op, std::string_view name) {
  HANDLE dup = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), root, ::GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return tess::fail(winError(op, name, ::GetLastError()));
  ntWalk ops{op, name};
  return walkBeneath(ops, Handle(dup), comps, n, create);
}

// Deletes with POSIX semantics, so the name is free at once even while another
// program (a scanner, an indexer) holds the file open, and ignoring the read-only
// attribute. Systems and file systems without that get the older call, after the
// read-only attribute is cleared.
Status deleteByHandle(HANDLE h, std::string_view name) {
  FILE_DISPOSITION_INFO_EX ex{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                              FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  if (::SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return {};
  DWORD err = ::GetLastError();
  if (err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED &&
      err != ERROR_INVALID_FUNCTION && err != ERROR_CALL_NOT_IMPLEMENTED)
    return tess::fail(winError("remove", name, err));
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    (void)::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO info{TRUE};
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info))
    return tess::fail(winError("remove", name, ::GetLastError()));
  return {};
}

Result<FileIdentity> identityOf(HANDLE h, std::string_view op, std::string_view name) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info))
    return tess::fail(winError(op, name, ::GetLastError()));
  return FileIdentity{
      .directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
      .link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
      .volume = info.dwVolumeSerialNumber,
      .index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// The names in the open directory h, without "." and "..".
Result<std::vector<std::wstring>> childrenOf(HANDLE h, std::string_view op, std::string_view name) {
  std::vector<std::wstring> children;
  std::vector<std::byte> buf(64 * 1024);
  for (FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;;
       cls = FileIdBothDirectoryInfo) {
    if (!::GetFileInformationByHandleEx(h, cls, buf.data(), static_cast<DWORD>(buf.size()))) {
      DWORD err = ::GetLastError();
      if (err == ERROR_NO_MORE_FILES) return children;
      return tess::fail(winError(op, name, err));
    }
    for (size_t at = 0;;) {
      auto* e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
      std::wstring n(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (n != L"." && n != L"..") children.push_back(std::move(n));
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
}

// Removes comp beneath dir with everything below it; a reparse point is removed
// itself, never entered.
Status removeTree(HANDLE dir, const std::wstring& comp, std::string_view name) {
  HANDLE raw = nullptr;
  NTSTATUS st = ntOpenRelative(
      dir, comp,
      DELETE | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
      kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &raw);
  if (st < 0) return tess::fail(ntError("remove", name, st));
  Handle h(raw);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
    return tess::fail(winError("remove", name, ::GetLastError()));
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    auto children = childrenOf(h.get(), "remove", name);
    if (!children) return tess::fail(children.error());
    for (const auto& c : *children) {
      if (auto s = removeTree(h.get(), c, name); !s) return s;
    }
  }
  return deleteByHandle(h.get(), name);
}

class WinFile final : public RootedFile {
 public:
  WinFile(Handle h, std::string name) : h_(std::move(h)), name_(std::move(name)) {}
  Status write(std::span<const std::byte> data) override {
    while (!data.empty()) {
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      if (!::WriteFile(h_.get(), data.data(), want, &n, nullptr))
        return tess::fail(winError("write", name_, ::GetLastError()));
      data = data.subspan(n);
    }
    return {};
  }
  Status close() override {
    if (!::CloseHandle(h_.release())) return tess::fail(winError("close", name_, ::GetLastError()));
    return {};
  }

 private:
  Handle h_;
  std::string name_;
};

class WinDir final : public RootedDir {
 public:
  explicit WinDir(Handle root) : root_(std::move(root)) {}

  Result<bool> exists(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto comps = components(name);
    auto dir = walk(root_.get(), comps, comps.size() - 1, false, "stat", name);
    if (!dir) {
      if (dir.error().is(errNotExist)) return false;
      return tess::fail(dir.error());
    }
    HANDLE h = nullptr;
    NTSTATUS st = ntOpenRelative(dir->get(), comps.back(), FILE_READ_ATTRIBUTES, kShareAll,
                                 FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h);
    if (st == kNameNotFound || st == kPathNotFound) return false;
    if (st < 0) return tess::fail(ntError("stat", name, st));
    ::CloseHandle(h);
    return true;
  }

  Status makeDirs(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return s;
    auto comps = components(name);
    auto dir = walk(root_.get(), comps, comps.size(), true, "mkdir", name);
    if (!dir) return tess::fail(dir.error());
    return {};
  }

  Result<std::unique_ptr<RootedFile>> createExclusive(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto comps = components(name);
    auto dir = walk(root_.get(), comps, comps.size() - 1, false, "create", name);
    if (!dir) return tess::fail(dir.error());
    HANDLE h = nullptr;
    NTSTATUS st = ntOpenRelative(dir->get(), comps.back(), FILE_GENERIC_WRITE, FILE_SHARE_READ,
                                 FILE_CREATE, FILE_NON_DIRECTORY_FILE, &h);
    if (st < 0) return tess::fail(ntError("create", name, st));
    return std::make_unique<WinFile>(Handle(h), std::string(name));
  }

  Status rename(std::string_view from, std::string_view to) override {
    if (auto s = checkRootedName(from); !s) return s;
    if (auto s = checkRootedName(to); !s) return s;
    auto src = openLeaf(from, DELETE | FILE_READ_ATTRIBUTES, 0, "rename");
    if (!src) return tess::fail(src.error());
    auto tcomps = components(to);
    auto tdir = walk(root_.get(), tcomps, tcomps.size() - 1, false, "rename", to);
    if (!tdir) return tess::fail(tdir.error());
    // NtSetInformationFile, not SetFileInformationByHandle: the Win32 call treats the
    // new name as a path of the current directory instead of one beneath RootDirectory.
    const std::wstring& leaf = tcomps.back();
    std::vector<std::byte> buf(sizeof(FILE_RENAME_INFORMATION) + leaf.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = tdir->get();
    info->FileNameLength = static_cast<ULONG>(leaf.size() * sizeof(wchar_t));
    std::copy(leaf.begin(), leaf.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    NTSTATUS st = ::NtSetInformationFile(src->get(), &io, info, static_cast<ULONG>(buf.size()),
                                         FileRenameInformation);
    if (st < 0) return tess::fail(ntError("rename", from, st));
    return {};
  }

  Status removeFile(std::string_view name) override {
    return remove(name, FILE_NON_DIRECTORY_FILE);
  }
  Status removeDir(std::string_view name) override { return remove(name, FILE_DIRECTORY_FILE); }

  Status removeAll(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return s;
    auto comps = components(name);
    auto dir = walk(root_.get(), comps, comps.size() - 1, false, "remove", name);
    if (!dir) return tess::fail(dir.error());
    return removeTree(dir->get(), comps.back(), name);
  }

  Result<FileIdentity> identity(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto comps = components(name);
    auto dir = walk(root_.get(), comps, comps.size() - 1, false, "stat", name);
    if (!dir) return tess::fail(dir.error());
    auto h = openLeaf(name, FILE_READ_ATTRIBUTES, 0, "stat");
    if (!h) return tess::fail(h.error());
    auto id = identityOf(h->get(), "stat", name);
    if (!id) return id;
    auto byName = reparseByName(dir->get(), comps.back(), "stat", name);
    if (!byName) return tess::fail(byName.error());
    id->link = id->link || *byName;
    return id;
  }

  Result<FileIdentity> selfIdentity() override { return identityOf(root_.get(), "stat", "."); }

  Result<std::unique_ptr<RootedDir>> openDir(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto comps = components(name);
    auto dir = walk(root_.get(), comps, comps.size(), false, "open", name);
    if (!dir) return tess::fail(dir.error());
    return std::make_unique<WinDir>(std::move(*dir));
  }

  Result<std::vector<std::string>> list(std::string_view name) override {
    std::vector<std::wstring> comps;
    if (name != ".") {
      if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
      comps = components(name);
    }
    auto dir = walk(root_.get(), comps, comps.size(), false, "list", name);
    if (!dir) return tess::fail(dir.error());
    auto children = childrenOf(dir->get(), "list", name);
    if (!children) return tess::fail(children.error());
    std::vector<std::string> out;
    for (const auto& c : *children) out.push_back(win::narrow(c));
    return out;
  }

  Result<std::string> readFile(std::string_view name, size_t limit) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto h = openLeaf(name, FILE_GENERIC_READ, FILE_NON_DIRECTORY_FILE, "read");
    if (!h) return tess::fail(h.error());
    std::string out;
    char buf[16384];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h->get(), buf, sizeof buf, &n, nullptr))
        return tess::fail(winError("read", name, ::GetLastError()));
      if (n == 0) return out;
      if (out.size() + n > limit)
        return tess::fail(tess::errorf("read %q: larger than %d bytes", name, limit));
      out.append(buf, n);
    }
  }

 private:
  // Opens the last component itself (never what a link there points to).
  Result<Handle> openLeaf(std::string_view name, ACCESS_MASK access, ULONG options,
                          std::string_view op) {
    auto comps = components(name);
    auto dir = walk(root_.get(), comps, comps.size() - 1, false, op, name);
    if (!dir) return tess::fail(dir.error());
    HANDLE h = nullptr;
    NTSTATUS st = ntOpenRelative(dir->get(), comps.back(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 options | FILE_OPEN_REPARSE_POINT, &h);
    if (st < 0) return tess::fail(ntError(op, name, st));
    return Handle(h);
  }

  Status remove(std::string_view name, ULONG options) {
    if (auto s = checkRootedName(name); !s) return s;
    auto h =
        openLeaf(name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, options, "remove");
    if (!h) return tess::fail(h.error());
    return deleteByHandle(h->get(), name);
  }

  Handle root_;
};

}  // namespace

Status systemMakeDirectories(const std::string& dir) {
  const std::wstring full = wide(dir);
  size_t i = wide(winpath::volume(dir)).size();
  while (i < full.size() && (full[i] == L'\\' || full[i] == L'/')) ++i;
  for (; i <= full.size(); ++i) {
    if (i < full.size() && full[i] != L'\\' && full[i] != L'/') continue;
    const std::wstring prefix = full.substr(0, i);
    if (::CreateDirectoryW(prefix.c_str(), nullptr)) continue;
    DWORD err = ::GetLastError();
    // A folder that is there already, even one that refuses creation (a drive's
    // protected folders answer "access denied"), is fine.
    DWORD attrs = ::GetFileAttributesW(prefix.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (err == ERROR_ALREADY_EXISTS) err = ERROR_DIRECTORY;  // a file stands there
    return tess::fail(
        tess::errorf("cannot create the folder \"%s\": %s", win::narrow(prefix), systemText(err)));
  }
  return {};
}

bool systemSameFile(const std::string& a, const std::string& b) {
  auto open = [](const std::string& p) {
    return Handle(::CreateFileW(wide(p).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  Handle ha = open(a), hb = open(b);
  if (!ha || !hb) return false;
  auto ia = identityOf(ha.get(), "stat", a);
  auto ib = identityOf(hb.get(), "stat", b);
  return ia && ib && ia->sameFile(*ib);
}

Result<std::unique_ptr<RootedDir>> OpenRootedDir(const std::string& dir) {
  Handle h(::CreateFileW(wide(dir).c_str(),
                         FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return tess::fail(winError("open", dir, ::GetLastError()));
  return std::make_unique<WinDir>(std::move(h));
}

}  // namespace tessinst
