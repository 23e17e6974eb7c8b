// The desktop key-value storage on Linux: atomic replacement that survives a writer
// killed at any moment, and the folders it and receiveDir pick.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "store/prefs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using tessivo::FileStorage;

tessivo::prefs version(int v) {
  tessivo::prefs p{.Alias = "v" + std::to_string(v),
                   .AutoAccept = v % 2 == 0,
                   .KeepRunning = v % 3 == 0,
                   .ReceiveDir = "/in/" + std::to_string(v),
                   .AliasChosen = true};
  // Large enough that a writer which truncates and rewrites in place would be caught
  // half way.
  for (int i = 0; i < 2000; ++i)
    p.KnownEndpoints.push_back("10.0." + std::to_string(v % 250) + ".1:" + std::to_string(i));
  return p;
}

// A child writes preferences in a burst and is killed at a random moment; what is
// stored must read back as one complete written version, never defaults or garbage.
TEST(FileStorage, KilledWriterLeavesAWrittenVersion) {
  tesstest::TempDir tmp;
  FileStorage st(tmp.path());
  ASSERT_TRUE(tessivo::saveJSON(st, tessivo::kPrefsKey, version(0)));
  const tessivo::deviceFacts facts{
      .deviceName = "DEFAULT", .osName = "linux", .hostName = std::string("h")};
  std::mt19937 rng(std::random_device{}());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int rounds = 0;
  int next = 1;
  while (rounds < 150 && std::chrono::steady_clock::now() < deadline) {
    const int first = next;
    next += 100000;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FileStorage child(tmp.path());
      for (int v = first;; ++v) (void)tessivo::saveJSON(child, tessivo::kPrefsKey, version(v));
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ++rounds;

    const tessivo::prefs got = tessivo::loadPrefs(st, facts);
    ASSERT_TRUE(got.Alias.starts_with("v")) << "round " << rounds << ": " << got.Alias;
    const int v = std::stoi(got.Alias.substr(1));
    ASSERT_EQ(got, version(v)) << "round " << rounds;
  }
  RecordProperty("rounds", rounds);
  EXPECT_GE(rounds, 10);  // 150 on an idle machine; fewer only under heavy load
}

TEST(Folders, LinuxLocations) {
  tesstest::TempDir home;
  std::filesystem::create_directories(home / ".config");
  tesstest::ScopedEnv h("HOME", home.path().string());
  tesstest::ScopedEnv c("XDG_CONFIG_HOME", std::nullopt);
  tesstest::ScopedEnv d("XDG_DATA_HOME", std::nullopt);
  tesstest::ScopedEnv dl("XDG_DOWNLOAD_DIR", std::nullopt);

  EXPECT_EQ(tessivo::userConfigDir(), (home / ".config/Tessivo").string());
  auto f = tessivo::currentFolders();
  EXPECT_FALSE(f.downloads);  // no user-dirs.dirs
  EXPECT_EQ(f.dataDir, (home / ".local/share/Tessivo").string());
  // No Downloads folder known and none under home: the data folder's "Received".
  EXPECT_EQ(tessivo::receiveDir("", f), (home / ".local/share/Tessivo/Received").string());

  struct Case {
    const char* name;
    const char* line;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"under home", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"",
       (home / "Téléchargements").string()},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"disabled (home itself)", "XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},
      {"other folders only", "XDG_MUSIC_DIR=\"$HOME/Music\"", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::ofstream(home / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                   << k.line << "\n";
    auto got = tessivo::currentFolders().downloads;
    if (k.want)
      EXPECT_EQ(got.value_or("<none>"), *k.want);
    else
      EXPECT_FALSE(got);
  }

  tesstest::ScopedEnv c2("XDG_CONFIG_HOME", (home / "elsewhere").string());
  tesstest::ScopedEnv d2("XDG_DATA_HOME", (home / "data").string());
  tesstest::ScopedEnv dl2("XDG_DOWNLOAD_DIR", "/env/dl");
  EXPECT_EQ(tessivo::userConfigDir(), (home / "elsewhere/Tessivo").string());
  f = tessivo::currentFolders();
  EXPECT_EQ(f.downloads.value_or("<none>"), "/env/dl");
  EXPECT_EQ(f.dataDir, (home / "data/Tessivo").string());
  auto opened = FileStorage::OpenDefault();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->dir(), home / "elsewhere/Tessivo");
}

}  // namespace
