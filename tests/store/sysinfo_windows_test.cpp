// The store's facts on Windows (run under Wine): the known folders, the names, the
// per-user configuration folder, and the default storage opened there.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/storage.hpp"
#include "store/sysinfo.hpp"
#include "support/temp_dir.hpp"
#include "tess/product.hpp"
#include "tess/wide_windows.hpp"

namespace {

// An environment variable as UTF-8 ("" when unset).
std::string envVar(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n == 0 || n >= 32768 ? std::string() : tess::narrow(std::wstring_view(buf, n));
}

TEST(WindowsFacts, FoldersNamesAndDefaultStorage) {
  const auto facts = tessivo::currentDeviceFacts();
  EXPECT_EQ(facts.osName, "windows");
  ASSERT_TRUE(facts.hostName) << facts.hostName.error().message();
  EXPECT_FALSE(facts.hostName->empty());

  const auto folders = tessivo::currentFolders();
  ASSERT_TRUE(folders.downloads) << folders.downloads.error().message();
  EXPECT_TRUE(std::filesystem::path(tessivo::fromUtf8(*folders.downloads)).is_absolute());
  EXPECT_FALSE(folders.tempDir.empty());

  // The data folder (the node identity, the clip cache) is the local application data,
  // never the roaming one; the preferences are in the roaming one.
  const std::string product = std::string("\\") + tess::kProductID;
  EXPECT_EQ(folders.dataDir, envVar(L"LOCALAPPDATA") + product);
  auto config = tessivo::userConfigDir();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(*config, envVar(L"APPDATA") + product);
  EXPECT_NE(folders.dataDir, *config);

  // Without a data folder: the product's folder in the user's own temporary folder.
  auto priv = tessivo::privateTempDir(folders.tempDir);
  ASSERT_TRUE(priv) << priv.error().message();
  EXPECT_TRUE(priv->ends_with(product)) << *priv;
  EXPECT_TRUE(std::filesystem::is_directory(tessivo::fromUtf8(*priv)));

  // Non-ASCII names survive the UTF-8 / UTF-16 edge.
  tesstest::TempDir tmp;
  tessivo::FileStorage st(tmp / tessivo::fromUtf8("Téléchargements"));
  ASSERT_TRUE(st.write("prefs_v2", "{\"alias\":\"é\"}"));
  EXPECT_EQ(st.read("prefs_v2"), "{\"alias\":\"é\"}");
  EXPECT_TRUE(
      std::filesystem::exists(tmp / tessivo::fromUtf8("Téléchargements") / "prefs_v2.json"));
}

}  // namespace
