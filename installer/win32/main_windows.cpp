// The program entry of every build: the installer (with the payload appended by
// tessivo-pack) and the uninstaller placed as "Uninstall.exe" differ only in the
// manifest compiled in (compiledManifest) and so in the role it gives them.
#include <windows.h>
// After windows.h: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flow.hpp"
#include "manifests.hpp"
#include "native_windows.hpp"
#include "platform_windows.hpp"

namespace {

std::string rawCommandLine() {
  const wchar_t* raw = ::GetCommandLineW();
  if (!raw) return {};
  return tessinst::win::narrow(std::wstring_view(raw, static_cast<size_t>(::lstrlenW(raw))));
}

std::vector<std::string> arguments() {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!argv) return out;
  for (int i = 1; i < n; ++i) out.push_back(tessinst::win::narrow(argv[i]));
  ::LocalFree(argv);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Only the system folder for DLLs: nothing planted beside a downloaded setup loads.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto manifest = tessinst::DecodeManifest(tessinst::compiledManifest());
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().message().c_str());
    return 1;
  }
  tessinst::Win32Platform platform;
  return tessinst::Run(platform, *manifest, arguments(), rawCommandLine());
}
