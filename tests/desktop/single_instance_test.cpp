#include "desktop/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QLockFile>
#include <QSignalSpy>
#include <filesystem>
#include <functional>
#include <future>

#include "session_env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessivo::desktop {
namespace {

QString qs(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A later start runs on its own thread: it blocks until the running instance, served by
// this thread's event loop, has taken the message.
tess::Result<SingleInstance::Role> claimElsewhere(const QString& dir, QStringList paths) {
  auto later = std::async(std::launch::async, [dir, paths] {
    SingleInstance other(SingleInstanceOptions{.dir = dir});
    return other.claim(paths);
  });
  tesstest::spinUntil(
      [&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000);
  return later.get();
}

TEST(SingleInstance, LaterStartsHandOverAndExit) {
  tesstest::TempDir tmp;
  const QString dir = qs(tmp.path());
  SingleInstance first(SingleInstanceOptions{.dir = dir});
  ASSERT_EQ(first.claim({}).value(), SingleInstance::Role::primary);
  QSignalSpy files(&first, &SingleInstance::filesOpened);
  QSignalSpy reopen(&first, &SingleInstance::reopenRequested);

  QDir::setCurrent(dir);
  auto r = claimElsewhere(dir, {"notes.txt", "/srv/photos"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, SingleInstance::Role::handedOver);
  ASSERT_TRUE(tesstest::spinUntil([&] { return files.count() == 1; }));
  EXPECT_EQ(files.at(0).at(0).toStringList(),
            QStringList({QDir(dir).filePath("notes.txt"), "/srv/photos"}))
      << "relative paths are made absolute by the start that got them";

  r = claimElsewhere(dir, {});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(tesstest::spinUntil([&] { return reopen.count() == 1; }));
  EXPECT_EQ(files.count(), 1);

  // The socket is the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "io.tessivo.Tessivo.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(SingleInstance, LockOfADeadInstanceIsTakenOver) {
  tesstest::TempDir tmp;
  const QString dir = qs(tmp.path());
  // A process that took the lock and died without removing it or its socket.
  const pid_t child = ::fork();
  if (child == 0) {
    QLockFile lock(QDir(dir).filePath("io.tessivo.Tessivo.lock"));
    lock.tryLock(0);
    ::_exit(0);  // no destructor: the lock file stays
  }
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(QFile::exists(QDir(dir).filePath("io.tessivo.Tessivo.lock")));
  QFile(QDir(dir).filePath("io.tessivo.Tessivo.sock")).open(QIODevice::WriteOnly);

  SingleInstance next(SingleInstanceOptions{.dir = dir});
  auto r = next.claim({"x"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, SingleInstance::Role::primary);
}

TEST(SingleInstance, SilentRunningInstanceFailsTheLaterStart) {
  tesstest::TempDir tmp;
  const QString dir = qs(tmp.path());
  QLockFile held(QDir(dir).filePath("io.tessivo.Tessivo.lock"));
  ASSERT_TRUE(held.tryLock(0));  // "running", but nobody listens
  SingleInstance later(
      SingleInstanceOptions{.dir = dir, .handOverTimeout = std::chrono::milliseconds(300)});
  auto r = later.claim({"a"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("the running instance did not answer"))
      << r.error().message();
}

TEST(SingleInstance, DefaultFolderIsPrivateAndATakenNameGivesWayToAFreshOne) {
  tesstest::TempDir tmp;
  tesstest::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  tesstest::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  tesstest::ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  const auto own = tmp.path() / ("tessivo-" + std::to_string(::getuid()));

  auto made = defaultInstanceDir();
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->toStdString(), own.string());
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // What another user may have made there first: a link, a folder open to others, a
  // folder of theirs (root only can make one for a test).
  struct Case {
    const char* name;
    std::function<bool()> squat;
  };
  const auto elsewhere = tmp.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  const Case cases[] = {
      {"link", [&] { return ::symlink(elsewhere.c_str(), own.c_str()) == 0; }},
      {"open folder",
       [&] { return ::mkdir(own.c_str(), 0777) == 0 && ::chmod(own.c_str(), 0777) == 0; }},
      {"someone else's",
       [&] {
         return ::geteuid() == 0 && ::mkdir(own.c_str(), 0700) == 0 &&
                ::chown(own.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(own);
    std::filesystem::remove_all(tmp.path() / "data");
    if (!c.squat()) continue;
    auto fresh = defaultInstanceDir();
    ASSERT_TRUE(fresh) << fresh.error().message();
    const std::string path = fresh->toStdString();
    EXPECT_TRUE(path.starts_with(own.string() + "-")) << path;
    struct stat fs {};
    ASSERT_EQ(::lstat(path.c_str(), &fs), 0);
    EXPECT_TRUE(S_ISDIR(fs.st_mode));
    EXPECT_EQ(fs.st_uid, ::geteuid());
    EXPECT_EQ(fs.st_mode & 0777, 0700u);
    EXPECT_EQ(defaultInstanceDir().value(), *fresh);  // the next start finds the same one
    SingleInstance first(SingleInstanceOptions{.dir = *fresh});
    EXPECT_EQ(first.claim({}).value(), SingleInstance::Role::primary);
  }

  tesstest::ScopedEnv runtime2("XDG_RUNTIME_DIR", tmp.path().string());
  ::chmod(tmp.path().c_str(), 0700);
  EXPECT_EQ(defaultInstanceDir().value().toStdString(), tmp.path().string());
  ::chmod(tmp.path().c_str(), 0755);  // a runtime folder is the system's: refused, not replaced
  EXPECT_FALSE(defaultInstanceDir());
}

}  // namespace
}  // namespace tessivo::desktop
