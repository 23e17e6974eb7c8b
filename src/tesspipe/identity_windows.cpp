// The identity's seed file with Win32 calls. The file gets an access list of its own
// that admits its owner alone and inherits nothing from its folder, set as it is
// created, before the secret is in it; a rename keeps it.
#include <windows.h>
// After windows.h: the security descriptor language.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "detail/identity_file.hpp"
#include "tess/handle_windows.hpp"
#include "tess/syserror_windows.hpp"

namespace tesspipe::detail {
namespace {

std::string utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

Error ioError(std::string_view what, const std::filesystem::path& p, DWORD code) {
  return errorf("tesspipe: %s identity %s: %s", what, utf8(p), tess::systemText(code));
}

struct localFree {
  void operator()(void* p) const { ::LocalFree(p); }
};

// A security descriptor whose protected access list grants the process's user full
// access and no one else anything.
Result<std::unique_ptr<void, localFree>> ownerOnlyDescriptor() {
  auto failed = [](std::string_view step) {
    return fail(errorf("%s: %s", step, tess::systemText(::GetLastError())));
  };
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return failed("process token");
  tess::uniqueWinHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint64_t> buf(size / sizeof(std::uint64_t) + 1);
  if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
    return failed("process user");
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid))
    return failed("process user");
  const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
  ::LocalFree(sid);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
    return failed("owner-only access list");
  return std::unique_ptr<void, localFree>(sd);
}

// Deletes the temporary file unless the rename took it.
class tempName {
 public:
  explicit tempName(std::wstring path) : path_(std::move(path)) {}
  ~tempName() {
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }
  tempName(const tempName&) = delete;
  tempName& operator=(const tempName&) = delete;
  const std::wstring& path() const { return path_; }
  void committed() { path_.clear(); }

 private:
  std::wstring path_;
};

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> readSeedFile(const std::filesystem::path& p,
                                                              std::size_t limit) {
  tess::uniqueWinHandle f(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return std::optional<std::vector<std::uint8_t>>();
    return fail(ioError("read", p, err));
  }
  std::vector<std::uint8_t> out(limit);
  std::size_t got = 0;
  while (got < limit) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(limit - got, 1 << 20));
    if (!::ReadFile(f.get(), out.data() + got, want, &n, nullptr))
      return fail(ioError("read", p, ::GetLastError()));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return std::optional<std::vector<std::uint8_t>>(std::move(out));
}

Status writeSeedFile(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path dir = p.parent_path().empty() ? "." : p.parent_path();
  auto sd = ownerOnlyDescriptor();
  if (!sd) return fail(errorf("tesspipe: write identity %s: %w", utf8(p), sd.error()));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd->get(), FALSE};
  static std::atomic<unsigned> serial{0};
  tess::uniqueWinHandle f;
  std::wstring tmp;
  for (int tries = 0; tries < 16 && !f; ++tries) {
    tmp = (dir / (L"." + p.filename().wstring() + L".tmp-" +
                  std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial)))
              .wstring();
    f.reset(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
    if (!f && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!f) return fail(ioError("write", p, ::GetLastError()));
  tempName guard(tmp);
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!::WriteFile(f.get(), bytes.data() + done, want, &n, nullptr))
      return fail(ioError("write", p, ::GetLastError()));
    done += n;
  }
  if (!::FlushFileBuffers(f.get())) return fail(ioError("write", p, ::GetLastError()));
  if (!tess::winHandleTraits::close(f.release()))
    return fail(ioError("write", p, ::GetLastError()));
  // Write-through: the call returns once the new name is on disk.
  if (!::MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(ioError("write", p, ::GetLastError()));
  guard.committed();
  return {};
}

}  // namespace tesspipe::detail
