// The trust file with Win32 calls. It lives in the user's local application data, whose
// access list already keeps other users out, so it takes its folder's.
#include <windows.h>

#include "cli/trust.hpp"
#include "store/sysinfo.hpp"
#include "tess/fmt.hpp"
#include "tess/handle_windows.hpp"
#include "tess/syserror_windows.hpp"

namespace tesscli {

namespace {

tesspipe::Error fileError(std::string_view verb, const std::filesystem::path& p, DWORD code) {
  return tesspipe::Error(
      tess::sprintf("%s %s: %s", std::string(verb), tessivo::toUtf8(p), tess::systemText(code)));
}

}  // namespace

tesspipe::Result<std::set<tesspipe::NodeID>> readTrustFile(const std::filesystem::path& path,
                                                           std::vector<std::string>& warnings) {
  tess::uniqueWinHandle f(::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return std::set<tesspipe::NodeID>{};
    return tesspipe::fail(fileError("reading", path, err));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &n, nullptr))
      return tesspipe::fail(fileError("reading", path, ::GetLastError()));
    if (n == 0) break;
    text.append(buf, n);
  }
  return parseTrustFile(text, warnings);
}

// The folder is below the user's profile, whose access list keeps other users out.
void closeToOthers(const std::filesystem::path&) {}

tesspipe::Status appendTrustLine(const std::filesystem::path& path, const std::string& hex) {
  tess::uniqueWinHandle f(::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                        FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return tesspipe::fail(fileError("writing", path, ::GetLastError()));
  // A last line without its line break would run into the new one.
  std::string line = hex + "\n";
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(f.get(), &size) && size.QuadPart > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(size.QuadPart - 1);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD got = 0;
    if (::ReadFile(f.get(), &last, 1, &got, &at) && got == 1 && last != '\n') line.insert(0, "\n");
  }
  DWORD wrote = 0;
  if (!::WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr) ||
      wrote != line.size())
    return tesspipe::fail(fileError("writing", path, ::GetLastError()));
  if (!::FlushFileBuffers(f.get()))
    return tesspipe::fail(fileError("writing", path, ::GetLastError()));
  return {};
}

}  // namespace tesscli
