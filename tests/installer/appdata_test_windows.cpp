// The folder the desktop app keeps its preferences in is the one the uninstaller removes
// data paths from: %APPDATA% joined with the manifest's ID, for both builds. (The node
// identity and the clip cache are in %LOCALAPPDATA% joined with the same ID.)
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include "config.hpp"
#include "manifests.hpp"
#include "store/sysinfo.hpp"
#include "tess/product.hpp"

namespace {

TEST(AppData, UninstallerRemovesFromTheFolderTheAppWrites) {
  auto m = tessinst::DecodeManifest(tessinst::uninstallerManifest());
  ASSERT_TRUE(m);
  const auto config = tessivo::userConfigDir();
  ASSERT_TRUE(config) << config.error().message();
  wchar_t appData[32768];
  DWORD n = ::GetEnvironmentVariableW(L"APPDATA", appData, 32768);
  ASSERT_GT(n, 0u);
  std::string listed(appData, appData + n);  // ASCII in the test prefix
  EXPECT_EQ(*config, listed + "\\" + m->ID);
  EXPECT_EQ(m->ID, tess::kProductID);
}

}  // namespace
