// The receive store's file-system layer, tested against the platform's implementation:
// natively, and in the Windows build under Wine.
#include "detail/filestore_fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tesspipe::detail;

namespace {

void writeFile(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so tests that need a file gone ask
// fs::exists instead.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a file system answers for a naming call it does not have.
std::error_code unsupported() {
#ifdef _WIN32
  return {50, std::system_category()};  // ERROR_NOT_SUPPORTED
#else
  // moveNoReplace takes this error as a cue to try its next method, while one such as
  // permission_denied ends the move.
  return {EOPNOTSUPP, std::generic_category()};
#endif
}

// The platform's calls, less those a file system lacks or fails, with a log of the
// calls made.
class limitedNames final : public nameOps {
 public:
  // An error left unset lets the call through to the platform. A set one is returned at once, and
  // the files are not touched.
  std::error_code renameError, linkError, renameOverError;
  // Mutable because the overridden calls are const. A call is logged before its error is looked
  // at, so refused calls show up too.
  mutable std::vector<std::string> calls;

  std::error_code renameNoReplace(const dirHandle& d, const std::string& from,
                                  const std::string& to) const override {
    calls.push_back("rename");
    return renameError ? renameError : nameOps::renameNoReplace(d, from, to);
  }
  std::error_code hardLink(const dirHandle& d, const std::string& from,
                           const std::string& to) const override {
    calls.push_back("link");
    return linkError ? linkError : nameOps::hardLink(d, from, to);
  }
  std::error_code renameOver(const dirHandle& d, const std::string& from,
                             const std::string& to) const override {
    calls.push_back("rename over");
    return renameOverError ? renameOverError : nameOps::renameOver(d, from, to);
  }
  fsResult<fileHandle> createNew(const dirHandle& d, const std::string& name) const override {
    // Logged as a claim because a move uses it to take the target name with an empty file of its
    // own.
    calls.push_back("claim");
    return nameOps::createNew(d, name);
  }
};

}  // namespace

TEST(FilestoreFs, MakesDirectoriesOrNamesTheOneInTheWay) {
  tesstest::TempDir tmp;
  fs::path failed;
  // These calls return an error code, which is false on success, so EXPECT_FALSE means that it
  // worked.
  EXPECT_FALSE(makeDirectories(tmp / "a" / "b" / "c", failed));
  EXPECT_TRUE(fs::is_directory(tmp / "a" / "b" / "c"));
  EXPECT_FALSE(makeDirectories(tmp / "a" / "b", failed)) << "existing folders are fine";
  writeFile(tmp / "file", "x");
  EXPECT_EQ(makeDirectories(tmp / "file" / "sub", failed), std::errc::not_a_directory);
  // The path reported is the file that blocks the way, not the folder that was asked for.
  EXPECT_EQ(failed, tmp / "file");
}

TEST(FilestoreFs, CreatesOnlyNewFiles) {
  tesstest::TempDir tmp;
  auto dir = openDirectory(tmp.path());
  ASSERT_TRUE(dir);
  EXPECT_TRUE(nameIsFree(*dir, "f.part.1"));
  auto f = createNewFile(*dir, "f.part.1");
  ASSERT_TRUE(f);
  EXPECT_FALSE(nameIsFree(*dir, "f.part.1"));
  const std::uint8_t bytes[] = {'h', 'i'};
  EXPECT_FALSE(writeAll(*f, bytes));
  EXPECT_FALSE(syncFile(*f));
  EXPECT_FALSE(f->close());
  EXPECT_FALSE(f->valid());
  EXPECT_EQ(readFile(tmp / "f.part.1"), "hi");
  // Creating a name that exists has to fail without opening or truncating the file, so the content
  // is read again below.
  auto again = createNewFile(*dir, "f.part.1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(readFile(tmp / "f.part.1"), "hi");
  removeName(*dir, "f.part.1");
  EXPECT_FALSE(fs::exists(tmp / "f.part.1"));
  removeName(*dir, "f.part.1");  // gone already: ignored
}

TEST(FilestoreFs, MovesNeverReplace) {
  tesstest::TempDir tmp;
  auto dir = openDirectory(tmp.path());
  ASSERT_TRUE(dir);
  struct Case {
    const char* name;
    // The lambdas capture nothing and so convert to plain function pointers. They also hide that
    // moveNoReplace can take a fourth argument.
    std::error_code (*move)(const dirHandle&, const std::string&, const std::string&);
  } cases[] = {
      {"rename", [](const dirHandle& d, const std::string& f,
                    const std::string& t) { return moveNoReplace(d, f, t); }},
      {"link and unlink", [](const dirHandle& d, const std::string& f,
                             const std::string& t) { return linkThenUnlink(d, f, t); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(tmp / "from", "new");
    writeFile(tmp / "to", "old");
    EXPECT_EQ(c.move(*dir, "from", "to"), std::errc::file_exists);
    EXPECT_EQ(readFile(tmp / "to"), "old");
    EXPECT_EQ(readFile(tmp / "from"), "new");
    EXPECT_FALSE(c.move(*dir, "from", "free"));
    EXPECT_EQ(readFile(tmp / "free"), "new");
    EXPECT_FALSE(fs::exists(tmp / "from"));
    // Frees the name again for the next case, which shares the folder.
    fs::remove(tmp / "free");
  }
}

TEST(FilestoreFs, MovesNeverReplaceWithoutTheFileSystemsNoReplaceCalls) {
  const std::error_code none{}, io = std::make_error_code(std::errc::io_error),
                                denied = std::make_error_code(std::errc::permission_denied),
                                exists = std::make_error_code(std::errc::file_exists);
  using calls = std::vector<std::string>;
  // Each case moves twice, first onto a taken name and then to a free one. In the last case the
  // taken name still gives file_exists and not the I/O error, because the claim already fails
  // there and the rename over it is never reached.
  struct Case {
    const char* name;
    std::error_code renameError, linkError, renameOverError;
    std::error_code toTakenResult;
    calls toFree;  // the calls of a move to a free name
    std::error_code toFreeResult;
  } cases[] = {
      {"native", none, none, none, exists, {"rename"}, none},
      {"no rename without replacement",
       unsupported(),
       none,
       none,
       exists,
       {"rename", "link"},
       none},
      {"neither: claim, then rename over the claim",
       unsupported(),
       unsupported(),
       none,
       exists,
       {"rename", "link", "claim", "rename over"},
       none},
      {"a rename that fails is not worked around", denied, none, none, denied, {"rename"}, denied},
      {"a link that fails is not worked around",
       unsupported(),
       denied,
       none,
       denied,
       {"rename", "link"},
       denied},
      {"a failed rename over the claim removes the claim",
       unsupported(),
       unsupported(),
       io,
       exists,
       {"rename", "link", "claim", "rename over"},
       io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir tmp;
    auto dir = openDirectory(tmp.path());
    ASSERT_TRUE(dir);
    limitedNames names;
    names.renameError = c.renameError;
    names.linkError = c.linkError;
    names.renameOverError = c.renameOverError;

    writeFile(tmp / "from", "new");
    writeFile(tmp / "to", "old");
    EXPECT_EQ(moveNoReplace(*dir, "from", "to", names), c.toTakenResult);
    EXPECT_EQ(readFile(tmp / "to"), "old");
    EXPECT_EQ(readFile(tmp / "from"), "new");

    // Drops the calls of the first move, so that the log holds only those of the move to the free
    // name.
    names.calls.clear();
    EXPECT_EQ(moveNoReplace(*dir, "from", "free", names), c.toFreeResult);
    EXPECT_EQ(names.calls, c.toFree);
    if (c.toFreeResult) {
      // After a failed move no empty claim may stay at the target, and the source must still be
      // whole.
      EXPECT_FALSE(fs::exists(tmp / "free"));
      EXPECT_EQ(readFile(tmp / "from"), "new");
    } else {
      EXPECT_EQ(readFile(tmp / "free"), "new");
      EXPECT_FALSE(fs::exists(tmp / "from"));
    }
    EXPECT_EQ(readFile(tmp / "to"), "old");
  }
}

TEST(FilestoreFs, OpensAndCreatesSubdirectories) {
  tesstest::TempDir tmp;
  auto dir = openDirectory(tmp.path());
  ASSERT_TRUE(dir);
  // Without the create flag a missing folder is an error, and nothing is made on disk.
  auto missing = openSubdirectory(*dir, "sub", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(tmp / "sub"));
  auto made = openSubdirectory(*dir, "sub", true);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(tmp / "sub"));
  EXPECT_TRUE(openSubdirectory(*dir, "sub", true)) << "an existing folder opens";
  // The returned handle refers to the subfolder itself, so the new file lands in sub and not in
  // its parent.
  auto f = createNewFile(*made, "inside");
  ASSERT_TRUE(f);
  EXPECT_TRUE(fs::exists(tmp / "sub" / "inside"));
}

TEST(FilestoreFs, RefusesLinkedSubdirectories) {
  tesstest::TempDir tmp;
  fs::create_directories(tmp / "outside");
  auto dir = openDirectory(tmp.path());
  ASSERT_TRUE(dir);
  std::error_code ec;
  // Making a link can be forbidden, for instance on Windows without the needed privilege. The
  // error code form lets the test skip then instead of throwing.
  fs::create_directory_symlink(tmp / "outside", tmp / "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // With the create flag an existing folder simply opens, so a link to a folder must be told apart
  // from a real one in both modes.
  for (bool create : {false, true}) {
    auto viaLink = openSubdirectory(*dir, "link", create);
    ASSERT_FALSE(viaLink);
    EXPECT_EQ(viaLink.error(), std::errc::too_many_symbolic_link_levels);
  }
  // The link's target gained nothing from either attempt.
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

TEST(FilestoreFs, Utf8Names) {
  tesstest::TempDir tmp;
  // Two three-byte characters and one two-byte character, so any detour through a narrow code page
  // would show.
  const std::string name = "\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9.txt";
  EXPECT_EQ(pathToUtf8(pathFromUtf8(name)), name);
  auto dir = openDirectory(tmp.path());
  ASSERT_TRUE(dir);
  auto f = createNewFile(*dir, name);
  ASSERT_TRUE(f);
  // Looks the file up through the path conversion, so the name given to createNewFile and the
  // converted path must mean the same file, also where native paths are not UTF-8.
  EXPECT_TRUE(fs::exists(tmp / pathFromUtf8(name)));
}
