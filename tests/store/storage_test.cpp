// The desktop key-value storage: one file per key, replaced whole, and stale temporary
// files cleared (storage_linux_test.cpp: a killed writer, the Linux folders).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "store/prefs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using tessivo::FileStorage;

std::size_t tempFilesIn(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
  }
  return n;
}

TEST(FileStorage, OneFilePerKeyReplacedWhole) {
  tesstest::TempDir tmp;
  FileStorage st(tmp / "cfg" / "Tessivo");  // created on first write
  auto none = st.read("prefs_v2");
  ASSERT_TRUE(none) << "no record is not an error";
  EXPECT_FALSE(*none);
  ASSERT_TRUE(st.write("prefs_v2", R"({"alias":"a"})"));
  ASSERT_TRUE(st.write("prefs_v2", "[]"));
  ASSERT_TRUE(st.write("feed_v2", ""));
  EXPECT_EQ(st.read("prefs_v2"), "[]");
  EXPECT_EQ(st.read("feed_v2"), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "cfg/Tessivo/prefs_v2.json"));
  EXPECT_EQ(tempFilesIn(st.dir()), 0u);
#ifndef _WIN32  // Windows files carry no permission bits
  EXPECT_EQ(std::filesystem::status(tmp / "cfg/Tessivo/prefs_v2.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

  for (const char* bad : {"", "../x", "a/b", ".hidden", "a\\b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(st.write(bad, "1"));
    EXPECT_FALSE(st.read(bad));
  }
}

TEST(FileStorage, ARecordThatCannotBeReadIsAnErrorNotAnAbsence) {
  tesstest::TempDir tmp;
  FileStorage st(tmp.path());
  // A folder where the record should be: it exists, and reading it fails (as root, too).
  std::filesystem::create_directory(tmp / "prefs_v2.json");
  auto r = st.read("prefs_v2");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("storage: read ")) << r.error().message();
  EXPECT_NE(r.error().message().find("prefs_v2.json"), std::string::npos) << r.error().message();
}

TEST(FileStorage, StaleTemporaryFilesAreRemoved) {
  tesstest::TempDir tmp;
  const auto stale = tmp / ".prefs_v2.json.tmp-AAAAAA";
  const auto fresh = tmp / ".prefs_v2.json.tmp-BBBBBB";
  std::ofstream(stale) << "{";
  std::ofstream(fresh) << "{";
  std::filesystem::last_write_time(
      stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  FileStorage st(tmp.path());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));  // may belong to a writer still at work
}

}  // namespace
