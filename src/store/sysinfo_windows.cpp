#include <windows.h>

// These need the types of windows.h.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string_view>

#include "store/sysinfo.hpp"
#include "tess/fmt.hpp"
#include "tess/product.hpp"
#include "tess/wide_windows.hpp"

namespace tessivo {
namespace {

using tess::narrow;

tess::Result<std::string> knownFolder(REFKNOWNFOLDERID id, std::string_view what) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::string path = SUCCEEDED(hr) && raw != nullptr ? narrow(raw) : std::string();
  CoTaskMemFree(raw);
  if (FAILED(hr)) {
    return tess::fail(
        tess::errorf("%s folder unavailable (%#x)", what,
                     static_cast<unsigned long long>(static_cast<unsigned long>(hr))));
  }
  return path;
}

std::string computerName(COMPUTER_NAME_FORMAT format) {
  wchar_t buf[256] = {};
  DWORD n = static_cast<DWORD>(std::size(buf));
  if (!GetComputerNameExW(format, buf, &n)) return {};
  return narrow(std::wstring_view(buf, n));
}

}  // namespace

std::filesystem::path fromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
std::string toUtf8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

deviceFacts currentDeviceFacts() {
  deviceFacts f;
  f.deviceName = computerName(ComputerNamePhysicalNetBIOS);
  f.osName = "windows";
  std::string host = computerName(ComputerNameDnsHostname);
  if (host.empty())
    f.hostName = tess::fail("host name unavailable");
  else
    f.hostName = host;
  return f;
}

folderFacts currentFolders() {
  folderFacts f;
  f.downloads = knownFolder(FOLDERID_Downloads, "Downloads");
  f.home = knownFolder(FOLDERID_Profile, "profile").value_or("");
  // The local, not the roaming, application data: the node identity below it must stay
  // on this machine, or two machines of one roaming profile would share one NodeID.
  std::string local = knownFolder(FOLDERID_LocalAppData, "local application data").value_or("");
  f.dataDir = local.empty() ? std::string() : local + "\\" + tess::kProductID;
  wchar_t tmp[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  f.tempDir = n > 0 ? narrow(std::wstring_view(tmp, n)) : std::string("C:\\Windows\\Temp");
  return f;
}

// The preferences may roam with the profile; they name no machine.
tess::Result<std::string> userConfigDir() {
  auto appData = knownFolder(FOLDERID_RoamingAppData, "application data");
  if (!appData) return tess::fail(std::move(appData.error()));
  if (appData->empty()) return tess::fail("application data folder unavailable");
  return *appData + "\\" + tess::kProductID;
}

// The temporary folder is the user's own, below the profile and closed to other users by
// its access list; the product's folder in it only has to be a folder, not a link.
tess::Result<std::string> privateTempDir(const std::string& tempDir) {
  std::string base = tempDir;
  while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  const std::string dir = base + "\\" + tess::kProductID;
  const auto path = fromUtf8(dir);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  const auto st = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_directory(st)) {
    return tess::fail(tess::errorf("private temporary folder %q: %s", dir,
                                   ec ? ec.message() : std::string("not a folder")));
  }
  return dir;
}

}  // namespace tessivo
