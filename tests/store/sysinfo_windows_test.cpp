// The store's facts on Windows (run under Wine): the known folders, the names, the
// per-user configuration folder, and the default storage opened there.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/storage.hpp"
#include "store/sysinfo.hpp"
#include "support/temp_dir.hpp"
#include "tess/product.hpp"

namespace {

TEST(WindowsFacts, FoldersNamesAndDefaultStorage) {
  const auto facts = tessivo::currentDeviceFacts();
  EXPECT_EQ(facts.osName, "windows");
  ASSERT_TRUE(facts.hostName) << facts.hostName.error().message();
  EXPECT_FALSE(facts.hostName->empty());

  const auto folders = tessivo::currentFolders();
  ASSERT_TRUE(folders.downloads) << folders.downloads.error().message();
  EXPECT_TRUE(std::filesystem::path(tessivo::fromUtf8(*folders.downloads)).is_absolute());
  EXPECT_TRUE(folders.dataDir.ends_with(std::string("\\") + tess::kProductID)) << folders.dataDir;
  EXPECT_FALSE(folders.tempDir.empty());

  auto config = tessivo::userConfigDir();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->ends_with(std::string("\\") + tess::kProductID)) << *config;

  // Non-ASCII names survive the UTF-8 / UTF-16 edge.
  tesstest::TempDir tmp;
  tessivo::FileStorage st(tmp / tessivo::fromUtf8("Téléchargements"));
  ASSERT_TRUE(st.write("prefs_v2", "{\"alias\":\"é\"}"));
  EXPECT_EQ(st.read("prefs_v2"), "{\"alias\":\"é\"}");
  EXPECT_TRUE(
      std::filesystem::exists(tmp / tessivo::fromUtf8("Téléchargements") / "prefs_v2.json"));
}

}  // namespace
