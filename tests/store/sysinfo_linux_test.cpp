// This user's private folder in a shared temporary folder: made closed to others, kept
// for the run, and never one that another user or a link holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "store/sysinfo.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct folderState {
  bool dir = false;
  bool link = false;
  uid_t owner = 0;
  mode_t mode = 0;
};

folderState stateOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), st.st_uid, st.st_mode & 07777};
}

TEST(PrivateTempDir, ClosedToOthersAndNeverTakenFromSomeoneElse) {
  const std::string own = "tessivo-" + std::to_string(::geteuid());
  struct Case {
    const char* name;
    // Lays what lies at the per-user name before the first call; false: not here.
    bool (*prepare)(const fs::path& tmp, const fs::path& at);
    bool keepsName;  // the per-user name is used (else a fresh folder of this run)
  };
  const Case cases[] = {
      {"nothing yet", [](const fs::path&, const fs::path&) { return true; }, true},
      {"this user's folder left open",
       [](const fs::path&, const fs::path& at) {
         fs::create_directory(at);
         return ::chmod(at.c_str(), 0777) == 0;
       },
       true},
      {"a link to a folder",
       [](const fs::path& tmp, const fs::path& at) {
         fs::create_directory(tmp / "elsewhere");
         fs::create_directory_symlink(tmp / "elsewhere", at);
         return true;
       },
       false},
      {"a file",
       [](const fs::path&, const fs::path& at) {
         return static_cast<bool>(std::ofstream(at) << "x");
       },
       false},
      {"another user's folder",
       [](const fs::path&, const fs::path& at) {
         fs::create_directory(at);
         return ::chown(at.c_str(), 65534, 65534) == 0;  // only as root
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir tmp;
    if (!c.prepare(tmp.path(), tmp / own)) continue;
    auto got = tessivo::privateTempDir(tmp.path().string());
    ASSERT_TRUE(got) << got.error().message();
    const fs::path dir = *got;
    EXPECT_EQ(dir.parent_path(), tmp.path());
    EXPECT_EQ(dir.filename() == own, c.keepsName) << dir;
    const folderState s = stateOf(dir);
    EXPECT_TRUE(s.dir && !s.link);
    EXPECT_EQ(s.owner, ::geteuid());
    EXPECT_EQ(s.mode, 0700u);
    EXPECT_EQ(tessivo::privateTempDir(tmp.path().string()).value_or(""), *got);  // for the run
  }
}

}  // namespace
