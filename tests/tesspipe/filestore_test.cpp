/*
 * Follows a received file from the name the sender gave to the stored file: names are cleaned, a
 * free destination is planned, a temporary file is filled and committed, and leftovers of killed
 * receivers are swept. The writer tests keep one order: PlanDestination picks a name without
 * reserving it, openPartWriter creates the temporary file, WriteChunk fills it, and Commit settles
 * the final name, which can differ from the planned one. Tests that touch the disk work in a
 * TempDir of their own. Many compare its whole tree, so that a stray temporary file fails them as
 * surely as a missing result.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "detail/filestore_fs.hpp"
#include "detail/filestore_part.hpp"
#include "filestore_fixture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tesspipe::Destination;
using namespace tesstest::filestore;

namespace {

// Missing parent folders are made first, so a case can give a nested file as one path. The stream
// is a temporary, closed at the end of its statement, so the content is on disk when the function
// returns.
void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Permission bits as the process's umask lets them through.
fs::perms masked(unsigned mode) {
  // The umask can only be read by setting it, so the second call puts the old value back at once.
  // It belongs to the whole process: a file created by another thread in between would get no
  // mask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 027, for example, 0755 becomes 0750.
  return static_cast<fs::perms>(mode & ~mask);
}

}  // namespace

// A segment that is a single dot after trimming disappears, while one of two or more dots becomes
// "_". So "x/ . /y" gives "x/y", but "x/.../y" gives "x/_/y", and "../.." can't climb out of the
// receive directory.
TEST(SafeRelativePath, Sanitises) {
  std::string cjk;
  // Each character takes three bytes in UTF-8, which tells a cut by code points from a cut by
  // bytes. The last case has 60 + 90 = 150 code points and keeps 120, which leaves 60 of these
  // characters, or 180 bytes. Counting bytes would leave only 20.
  for (int i = 0; i < 90; ++i) cjk += "\xe4\xb8\xad";
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"climbing out", "../../etc/passwd", "_/_/etc/passwd"},
      {"drive and backslashes", "C:\\Windows\\x.dll", "C_/Windows/x.dll"},
      {"replaced characters", "a<b>:c", "a_b__c"},
      {"more replaced characters", "q\"|?*.txt", "q____.txt"},
      {"trailing dots and spaces", "report . . .", "report"},
      {"dot segment between spaces", "x/ . /y", "x/y"},
      {"only dots", "x/.../y", "x/_/y"},
      {"surrounding white space", "  album \t/\u3000photo.jpg  ", "album/photo.jpg"},
      {"control characters dropped",
       "a\x01"
       "b\x7f"
       "c\xc2\x9f"
       "d",
       "abcd"},
      {"bidi and format characters dropped", "\u202Eexe.\u2066txt\u2069\u200F\u200B\uFEFF.pdf",
       "exe.txt.pdf"},
      {"NFC",
       "Caf"
       "e\xcc\x81"
       ".txt",
       "Caf\xc3\xa9.txt"},
      {"invalid UTF-8",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"empty segments", "a//b/", "a/b"},
      {"segment cut to 120 code points", std::string(200, 'x'), std::string(120, 'x')},
      {"cut counts code points", std::string(60, 'y') + cjk,
       std::string(60, 'y') + cjk.substr(0, 60 * 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tesspipe::SafeRelativePath(c.in);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// These inputs hold nothing but separators, white space and single dots, so no segment is left to
// name a file. The function reports that as an error; PlanDestination turns it into a generated
// name instead.
TEST(SafeRelativePath, NothingLeftIsAnError) {
  for (std::string in : {"", "/", " / . / ", "\\.\\", "\t"}) {
    SCOPED_TRACE(in);
    auto got = tesspipe::SafeRelativePath(in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "tesspipe: empty file name");
  }
}

// Unlike SafeRelativePath, which drops a segment such as " . ", this function has to return a
// usable name for the one segment it is given, so "_" stands in when trimming or dropping
// characters leaves nothing.
TEST(CleanSegment, NeverEmpty) {
  EXPECT_EQ(tesspipe::cleanSegment("..."), "_");
  EXPECT_EQ(tesspipe::cleanSegment(" . "), "_");
  EXPECT_EQ(tesspipe::cleanSegment("\x01\x02"), "_");
  EXPECT_EQ(tesspipe::cleanSegment("name. "), "name");
}

// Windows ignores the extension when it matches device names, so the underscore goes before the
// first dot: "Nul.tar.gz" becomes "Nul_.tar.gz", since "Nul.tar_.gz" would still be the device.
// The superscript digits one to three count as port numbers too, hence the two-byte characters
// after COM and lpt. The acute accent in the last case only looks similar in bytes and is left
// alone.
TEST(AvoidDeviceName, DefusesReservedNames) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"CON", "CON_"},
      {"con.txt", "con_.txt"},
      {"Nul.tar.gz", "Nul_.tar.gz"},
      {"prn", "prn_"},
      {"AUX.", "AUX_."},
      {"COM1", "COM1_"},
      {"LPT9.x", "LPT9_.x"},
      {"COM\xc2\xb9", "COM\xc2\xb9_"},
      {"lpt\xc2\xb3.doc", "lpt\xc2\xb3_.doc"},
      {"CONOUT$", "CONOUT$_"},
      {"CON .txt", "CON_ .txt"},
      // Not devices.
      {"COM10", "COM10"},
      {"com0.log", "com0.log"},
      {"CONSOLE", "CONSOLE"},
      {"xcon", "xcon"},
      {"con_", "con_"},
      {"LPT", "LPT"},
      {".con", ".con"},
      {"", ""},
      {"COM\xc2\xb4", "COM\xc2\xb4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(tesspipe::avoidDeviceName(c.in), c.want);
  }
}

// The number goes before the last extension of the last segment, and the first free one from 1 is
// used. A dot in a folder name is no extension, so "v1.2/notes" becomes "v1.2/notes (1)". In
// ".bashrc" the stem before the dot is empty, so the number comes first.
TEST(PlanDestination, NumbersTakenNames) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    std::string send, want;
  } cases[] = {
      {"free name", {}, "photo.jpg", "photo.jpg"},
      {"two taken", {"photo.jpg", "photo (1).jpg"}, "photo.jpg", "photo (2).jpg"},
      {"last extension only", {"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
      {"no extension", {"README"}, "README", "README (1)"},
      {"empty stem", {".bashrc"}, ".bashrc", " (1).bashrc"},
      {"dot in a folder name", {"v1.2/notes"}, "v1.2/notes", "v1.2/notes (1)"},
      {"a folder takes the name", {"x/"}, "x", "x (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir tmp;
    for (const auto& e : c.existing) {
      // A trailing slash in the table marks a folder. A folder blocks a name just as a file does.
      if (e.ends_with('/'))
        fs::create_directories(tmp / e);
      else
        writeFile(tmp / e, "old");
    }
    auto dest = tesspipe::PlanDestination(tmp.path().string(), c.send);
    ASSERT_TRUE(dest) << dest.error().message();
    EXPECT_EQ(dest->Relative, c.want);
    EXPECT_EQ(dest->Path, (tmp / c.want).string());
    // Dir is the receive directory itself, even when the file lies in a folder below it, as in
    // "v1.2/notes (1)".
    EXPECT_EQ(dest->Dir, tmp.path().string());
  }
}

TEST(PlanDestination, Refusals) {
  tesstest::TempDir tmp;
  auto empty = tesspipe::PlanDestination("", "a.txt");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "tesspipe: empty receive directory");

  // A plain file stands where a folder of the path is needed, so the receive directory can't be
  // created.
  writeFile(tmp / "blocker", "x");
  auto notDir = tesspipe::PlanDestination((tmp / "blocker" / "recv").string(), "a.txt");
  ASSERT_FALSE(notDir);
  // The message names the component that stopped the creation, not the deeper path that was asked
  // for.
  EXPECT_EQ(notDir.error().message(), "mkdir " + (tmp / "blocker").string() + ": not a directory");
}

// The 2100 folders "a/" make 4200 bytes, above Linux's limit of 4096 for one path, although no
// single name is long. Such a file could be created folder by folder, but nobody could open it by
// its full path afterwards.
TEST(PlanDestination, PathsStayOpenableByName) {
  tesstest::TempDir tmp;
  std::string deep;
  for (int i = 0; i < 2100; ++i) deep += "a/";
  auto dest = tesspipe::PlanDestination(tmp.path().string(), deep + "f");
  ASSERT_FALSE(dest);
  EXPECT_TRUE(dest.error().message().ends_with(": file name too long")) << dest.error().message();
  // The refusal comes before any folder is made, so no half-built chain stays behind.
  EXPECT_TRUE(tree(tmp.path()).empty());
}

// The search for a free number ends at 9999. With a.txt and its 9999 numbered forms present,
// planning has to give up with an error and not loop on.
TEST(PlanDestination, TooManyDuplicates) {
  tesstest::TempDir tmp;
  std::ofstream(tmp / "a.txt");
  for (int i = 1; i <= 9999; ++i) std::ofstream(tmp / ("a (" + std::to_string(i) + ").txt"));
  auto dest = tesspipe::PlanDestination(tmp.path().string(), "a.txt");
  ASSERT_FALSE(dest);
  EXPECT_EQ(dest.error().message(), "tesspipe: too many duplicate file names");
}

TEST(PlanDestination, FallbackNameAndNewReceiveDirectory) {
  tesstest::TempDir tmp;
  fs::path recv = tmp / "new" / "receive";
  auto dest = tesspipe::PlanDestination(recv.string(), " / . / ");
  ASSERT_TRUE(dest) << dest.error().message();
  // The sent name cleans to nothing, so the file gets "received-" and eight random hex digits.
  EXPECT_TRUE(std::regex_match(dest->Relative, std::regex("received-[0-9a-f]{8}")));
  EXPECT_TRUE(fs::is_directory(recv));
  // Planning has created both missing levels of the receive directory. The mask with perms::all
  // leaves out special bits such as set-group-ID, which a new folder can inherit from its parent.
  EXPECT_EQ(fs::status(recv).permissions() & fs::perms::all, masked(0755));
}

TEST(PlanDestination, RelativeReceiveDirectoryIsMadeAbsolute) {
  tesstest::TempDir tmp;
  fs::path old = fs::current_path();
  // The working directory is shared by the whole process. It is restored before the first
  // assertion, because a failing ASSERT returns from the test and would leave later tests inside a
  // deleted folder.
  fs::current_path(tmp.path());
  auto dest = tesspipe::PlanDestination("recv/./x/..", "a.txt");
  fs::current_path(old);
  ASSERT_TRUE(dest) << dest.error().message();
  // The path was resolved against the working directory of the call and "./x/.." was folded away,
  // so the plan still holds after the directory has changed.
  EXPECT_EQ(dest->Path, (tmp / "recv" / "a.txt").string());
  EXPECT_EQ(dest->Dir, (tmp / "recv").string());
}

TEST(PlanDestination, LongNamesFitTheFileSystem) {
  // 100 CJK characters are 300 bytes, more than one name may hold.
  std::string cjk;
  // A hundred characters pass the limit of 120 code points but not the 255 bytes that common Linux
  // file systems allow for a name, so both the folder and the file name have to be shortened
  // further.
  for (int i = 0; i < 100; ++i) cjk += "\xe4\xb8\xad";
  tesstest::TempDir tmp;
  auto used = store(tmp.path(), cjk + "/" + cjk + ".txt", "x");
  EXPECT_TRUE(used.Relative.ends_with(".txt"));
  EXPECT_EQ(readFile(used.Path), "x");
  // The folder must be shortened to the same name again, or the second file would find its name
  // free and get no number. The file name also has to give up room for " (1)" while it keeps the
  // extension.
  auto again = store(tmp.path(), cjk + "/" + cjk + ".txt", "y");
  EXPECT_TRUE(again.Relative.ends_with(" (1).txt")) << again.Relative;
}

TEST(PartWriter, StoresNestedFile) {
  tesstest::TempDir tmp;
  auto used = store(tmp.path(), "album/photo.jpg", "jpeg bytes");
  EXPECT_EQ(used.Relative, "album/photo.jpg");
  EXPECT_EQ(used.Path, (tmp / "album" / "photo.jpg").string());
  EXPECT_EQ(readFile(used.Path), "jpeg bytes");
  // The exact listing also shows that the temporary file is gone after the commit.
  EXPECT_EQ(tree(tmp.path()), (std::set<std::string>{"album", "album/photo.jpg"}));
  EXPECT_EQ(fs::status(used.Path).permissions() & fs::perms::all, masked(0644));
  EXPECT_EQ(fs::status(tmp / "album").permissions() & fs::perms::all, masked(0755));
}

TEST(PartWriter, TemporaryFileBesideTheFinalPath) {
  tesstest::TempDir tmp;
  auto dest = tesspipe::PlanDestination(tmp.path().string(), "a.txt");
  ASSERT_TRUE(dest);
  // A size of -1 means that the sender did not declare one.
  auto w = tesspipe::openPartWriter(*dest, -1);
  ASSERT_TRUE(w) << w.error().message();
  // The dots of the path are put in brackets so that they match only dots. What must follow the
  // final path is ".part." and eight hex digits.
  EXPECT_TRUE(std::regex_match(w->TempPath(),
                               std::regex(std::regex_replace(dest->Path, std::regex("[.]"), "[.]") +
                                          "[.]part[.][0-9a-f]{8}")));
  EXPECT_TRUE(fs::exists(w->TempPath()));
  // Until Commit, nothing shows under the final name, so nobody can open a half-received file
  // there.
  EXPECT_FALSE(fs::exists(dest->Path));
  // Unknown size: no size checks, any digest length other than 32 skips the comparison.
  ASSERT_TRUE(w->WriteChunk(bytesOf("hello ")));
  ASSERT_TRUE(w->WriteChunk(bytesOf("world")));
  EXPECT_EQ(w->Written(), 11);
  // One byte short of a SHA-256 digest, so this is taken as no digest at all and the commit goes
  // through.
  std::vector<std::uint8_t> shortDigest(31, 0);
  auto used = w->Commit(shortDigest);
  ASSERT_TRUE(used) << used.error().message();
  EXPECT_EQ(readFile(dest->Path), "hello world");
  EXPECT_EQ(tree(tmp.path()), std::set<std::string>{"a.txt"});
}

// At most one of the two error columns is filled. In "exceeded", "ab" fits the declared 3 bytes,
// but "cd" would make 4 and is refused whole. With both columns empty the writer is neither
// committed nor aborted, and its destructor has to clean up.
TEST(PartWriter, FailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::int64_t expected;
    std::vector<std::string> chunks;
    std::vector<std::uint8_t> digest;
    std::string writeError, commitError;
  } cases[] = {
      {"truncated", 12, {"0123456789"}, {}, "", "tesspipe: truncated stream (10 of 12 bytes)"},
      {"exceeded", 3, {"ab", "cd"}, {}, "tesspipe: stream exceeded declared size", ""},
      {"digest mismatch", 3, {"abc"}, sha256Of("abd"), "", "tesspipe: SHA-256 checksum mismatch"},
      {"abandoned", 3, {"ab"}, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir tmp;
    {
      auto dest = tesspipe::PlanDestination(tmp.path().string(), "f.bin");
      ASSERT_TRUE(dest);
      auto w = tesspipe::openPartWriter(*dest, c.expected);
      ASSERT_TRUE(w);
      std::string writeError;
      for (const auto& ch : c.chunks) {
        auto st = w->WriteChunk(bytesOf(ch));
        if (!st) {
          writeError = st.error().message();
          EXPECT_EQ(w->Written(), 2) << "a refused chunk is not counted";
          w->Abort();
          break;
        }
      }
      EXPECT_EQ(writeError, c.writeError);
      // A commit is tried only where it is expected to fail; after a refused chunk the writer has
      // already been aborted.
      if (c.writeError.empty() && !c.commitError.empty()) {
        auto used = w->Commit(c.digest);
        ASSERT_FALSE(used);
        EXPECT_EQ(used.error().message(), c.commitError);
      }
    }
    // The inner block has ended, so the writer's destructor has run by the time the directory is
    // listed.
    EXPECT_TRUE(tree(tmp.path()).empty());
  }
}

// A declared size of 0 is a real size, unlike -1, and the helper's single chunk of no bytes must
// be accepted. The digest is that of empty input and is compared like any other.
TEST(PartWriter, EmptyFileWithDigestOfNothing) {
  tesstest::TempDir tmp;
  auto used = store(tmp.path(), "empty", "");
  EXPECT_EQ(used.Relative, "empty");
  EXPECT_EQ(fs::file_size(used.Path), 0u);
}

// Both plans get a.txt, since planning reserves nothing. The second writer commits first and takes
// it, so the first must move on past the names that have appeared since: 1 is a file, 2 is a link,
// 3 is free. The result has to be the same on file systems that lack the naming calls.
TEST(PartWriter, NameTakenAfterPlanningIsNeverReplaced) {
  for (const auto& fsys : kFileSystems) {
    SCOPED_TRACE(fsys.name);
    tesstest::TempDir tmp;
    auto first = tesspipe::PlanDestination(tmp.path().string(), "a.txt");
    auto second = tesspipe::PlanDestination(tmp.path().string(), "a.txt");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->Relative, second->Relative);
    auto w1 = tesspipe::openPartWriter(*first, 5, true, fsys.names);
    auto w2 = tesspipe::openPartWriter(*second, 6, true, fsys.names);
    ASSERT_TRUE(w1 && w2);
    ASSERT_TRUE(w1->WriteChunk(bytesOf("first")));
    ASSERT_TRUE(w2->WriteChunk(bytesOf("second")));
    // Someone else's file, and a link, appear at the next names meanwhile.
    auto u2 = w2->Commit(sha256Of("second"));
    ASSERT_TRUE(u2) << u2.error().message();
    writeFile(tmp / "a (1).txt", "theirs");
    // The link's target doesn't exist. A check that follows links would call this name free, so
    // the link itself must count as taking it.
    fs::create_symlink(tmp / "elsewhere", tmp / "a (2).txt");
    auto u1 = w1->Commit(sha256Of("first"));
    ASSERT_TRUE(u1) << u1.error().message();
    EXPECT_EQ(u2->Relative, "a.txt");
    EXPECT_EQ(u1->Relative, "a (3).txt");
    EXPECT_EQ(u1->Path, (tmp / "a (3).txt").string());
    EXPECT_EQ(u1->Number, 3);
    EXPECT_EQ(readFile(tmp / "a.txt"), "second");
    EXPECT_EQ(readFile(tmp / "a (1).txt"), "theirs");
    EXPECT_EQ(readFile(tmp / "a (3).txt"), "first");
    // Writing through the dangling link would have created its target.
    EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
    EXPECT_EQ(tree(tmp.path()),
              (std::set<std::string>{"a.txt", "a (1).txt", "a (2).txt", "a (3).txt"}));
  }
}

// The plan is already "r (1).txt" when that name is taken too. Commit must count on from the sent
// name to "r (2).txt"; numbering the planned name would give "r (1) (1).txt".
TEST(PartWriter, RenumberingKeepsTheOriginalStem) {
  tesstest::TempDir tmp;
  writeFile(tmp / "r.txt", "0");
  auto dest = tesspipe::PlanDestination(tmp.path().string(), "r.txt");
  ASSERT_TRUE(dest);
  ASSERT_EQ(dest->Relative, "r (1).txt");
  auto w = tesspipe::openPartWriter(*dest, 1);
  ASSERT_TRUE(w && w->WriteChunk(bytesOf("1")));
  writeFile(tmp / "r (1).txt", "theirs");
  auto used = w->Commit({});
  ASSERT_TRUE(used);
  EXPECT_EQ(used->Relative, "r (2).txt");
}

TEST(PartWriter, NeverWritesThroughLinksInTheReceiveDirectory) {
  tesstest::TempDir tmp;
  fs::path recv = tmp / "recv", outside = tmp / "outside";
  fs::create_directories(recv);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, recv / "out");
  writeFile(outside / "victim", "keep");
  fs::create_symlink(outside / "victim", recv / "victim");

  // A folder on the way that is a link.
  auto viaLink = tesspipe::PlanDestination(recv.string(), "out/evil.txt");
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().message(), "tesspipe: path escapes receive directory");

  // A final name that is a link is taken, not followed.
  auto used = store(recv, "victim", "evil");
  // The link keeps its name and the new file is numbered beside it.
  EXPECT_EQ(used.Relative, "victim (1)");

  // A folder replaced by a link between planning and writing.
  auto planned = tesspipe::PlanDestination(recv.string(), "later/evil.txt");
  ASSERT_TRUE(planned);
  // Planning has not created the folder "later", so its name is still free for the link.
  // openPartWriter therefore has to check the folders again and can't rely on what the plan found.
  fs::create_directory_symlink(outside, recv / "later");
  auto w = tesspipe::openPartWriter(*planned, 4);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "tesspipe: path escapes receive directory");

  // Three attempts led towards this folder: by a linked folder, by a linked file and by a folder
  // swapped for a link. None may add or change anything here.
  EXPECT_EQ(tree(outside), std::set<std::string>{"victim"});
  EXPECT_EQ(readFile(outside / "victim"), "keep");
}

// Files of a batch reuse the folders kept open for the ones before, but a folder the
// user moved, deleted or replaced by a link meanwhile is never written into: the next
// file goes where its path now leads, or is refused as the walk would refuse it.
TEST(PartWriter, KeptFoldersFollowWhatTheirPathsLeadTo) {
  enum class change { none, folderMoved, receiveDirDeleted, folderBecomesLink };
  struct Case {
    const char* name;
    change what;
    bool stored;  // the second file is stored (else refused as a path escape)
  } cases[] = {
      {"unchanged", change::none, true},
      {"the folder was moved away", change::folderMoved, true},
      {"the receive folder was deleted", change::receiveDirDeleted, true},
      {"the folder became a link", change::folderBecomesLink, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesstest::TempDir tmp;
    const fs::path recv = tmp / "recv", outside = tmp / "outside";
    fs::create_directories(outside);
    // One cache serves both files of a case, and it is declared before the writers that point to
    // it so that it outlives them.
    tesspipe::detail::folderCache kept;
    auto storeKept = [&](const std::string& name) -> tesspipe::Result<Destination> {
      // The cache goes to the planning and to the writer, since both walk the folders.
      auto dest = tesspipe::PlanDestination(recv.string(), name, kept);
      if (!dest) return tesspipe::fail(dest.error());
      auto w = tesspipe::openPartWriter(*dest, 2, true, tesspipe::platformNameOps(), &kept);
      if (!w) return tesspipe::fail(w.error());
      if (auto s = w->WriteChunk(bytesOf("ab")); !s) return tesspipe::fail(s.error());
      return w->Commit({});
    };
    // The first file leaves the folders in the cache, which the second then finds changed on disk.
    ASSERT_TRUE(storeKept("batch/one.txt"));
    switch (c.what) {
      case change::none:
        break;
      case change::folderMoved:
        // An open folder handle follows the folder to its new place, so writing through it
        // unchecked would put two.txt into "moved".
        fs::rename(recv / "batch", tmp / "moved");
        break;
      case change::receiveDirDeleted:
        // A handle to a deleted folder can still be open, but no file can be created through it,
        // so the receive directory and the batch folder have to be made anew.
        fs::remove_all(recv);
        break;
      case change::folderBecomesLink:
        fs::rename(recv / "batch", tmp / "moved");
        fs::create_directory_symlink(outside, recv / "batch");
        break;
    }
    auto two = storeKept("batch/two.txt");
    // Checked before the outcome is looked at, so it holds for refused files as well as stored
    // ones.
    EXPECT_TRUE(fs::is_empty(outside));
    if (!c.stored) {
      ASSERT_FALSE(two);
      EXPECT_EQ(two.error().message(), "tesspipe: path escapes receive directory");
      continue;
    }
    ASSERT_TRUE(two) << two.error().message();
    // Reading the file back by its path proves that it went where the path leads now, not into a
    // folder that was moved away.
    EXPECT_EQ(two->Path, (recv / "batch" / "two.txt").string());
    EXPECT_EQ(readFile(two->Path), "ab");
  }
}

TEST(PartWriter, DestructorDeletesUncommittedFile) {
  tesstest::TempDir tmp;
  std::string tmpPath;
  {
    auto dest = tesspipe::PlanDestination(tmp.path().string(), "x");
    ASSERT_TRUE(dest);
    auto w = tesspipe::openPartWriter(*dest, 10);
    ASSERT_TRUE(w && w->WriteChunk(bytesOf("abc")));
    // The move hands the temporary file over. The moved-from writer still lives in the result
    // until the block ends, but the file is now the new writer's to delete.
    tesspipe::partWriter moved = std::move(*w);
    tmpPath = moved.TempPath();
    EXPECT_TRUE(fs::exists(tmpPath));
  }
  EXPECT_FALSE(fs::exists(tmpPath));
  EXPECT_TRUE(tree(tmp.path()).empty());
}

// The form is a non-empty name, ".part." and exactly eight lowercase hex digits at the very end.
// The refused names each miss it in some detail, such as seven or nine digits, a capital letter or
// a further extension, and some look like other programs' unfinished downloads. The sweep deletes
// by this form, so a looser match would cost users their files.
TEST(PartFileName, OnlyTheStoresOwnNames) {
  for (const char* n : {"a.part.0123abcd", "report.pdf.part.deadbeef", "x.part.00000000"})
    EXPECT_TRUE(tesspipe::IsPartFileName(n)) << n;
  for (const char* n : {".part.0123abcd", "a.part.0123abc", "a.part.0123abcde", "a.part.0123ABCD",
                        "a.part.0123abcg", "a.part-0123abcd", "a.part.0123abcd.txt", "a.part.",
                        "photo.part.1.jpg", "a.crdownload", "a.part"})
    EXPECT_FALSE(tesspipe::IsPartFileName(n)) << n;
}

// A receiver killed in the middle leaves its temporary file; the next start removes it
// and only it: not a running receive's file, not another program's, not through a link.
TEST(RemoveLeftoverParts, RemovesOnlyOrphanedTemporaryFilesOfOurNaming) {
  tesstest::TempDir tmp;
  const fs::path recv = tmp / "recv", outside = tmp / "outside";
  writeFile(recv / "big.iso.part.0a1b2c3d", std::string(1000, 'x'));
  // Two folders down, so the sweep has to search below the receive directory too.
  writeFile(recv / "album" / "deep" / "b.jpg.part.ffffffff", "yy");
  const std::vector<std::string> kept = {
      "report.pdf",      "movie.mkv.part",      "setup.exe.crdownload", "a.part.0a1b2c3",
      "a.part.0A1B2C3D", "a.part.0a1b2c3d.txt", ".part.0a1b2c3d",       "firefox.part.1.zip"};
  for (const auto& k : kept) writeFile(recv / k, "keep");
  fs::create_directories(recv / "dir.part.12345678");  // a folder of that name
  writeFile(outside / "victim.part.0a1b2c3d", "not ours to touch");
  // The target holds a file whose name matches, so a sweep that entered linked folders would
  // delete it.
  fs::create_directory_symlink(outside, recv / "linked");
  fs::create_symlink(outside / "victim.part.0a1b2c3d", recv / "link.part.0a1b2c3d");
  // A receive that is running holds its temporary file.
  auto dest = tesspipe::PlanDestination(recv.string(), "live.bin");
  ASSERT_TRUE(dest);
  // This temporary file has the same form of name as the orphans, so the name alone can't decide;
  // the sweep must notice that a writer still has it.
  auto live = tesspipe::openPartWriter(*dest, 4);
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->WriteChunk(bytesOf("ab")));

  const auto swept = tesspipe::RemoveLeftoverParts(recv.string());
  EXPECT_EQ(swept.Removed, 2);
  // The 1000 bytes of big.iso and the 2 of b.jpg.
  EXPECT_EQ(swept.Bytes, 1002);
  EXPECT_FALSE(fs::exists(recv / "big.iso.part.0a1b2c3d"));
  EXPECT_FALSE(fs::exists(recv / "album" / "deep" / "b.jpg.part.ffffffff"));
  EXPECT_TRUE(fs::is_directory(recv / "album" / "deep"));  // folders stay
  for (const auto& k : kept) EXPECT_TRUE(fs::exists(recv / k)) << k;
  EXPECT_TRUE(fs::is_directory(recv / "dir.part.12345678"));
  EXPECT_TRUE(fs::exists(outside / "victim.part.0a1b2c3d"));
  EXPECT_TRUE(fs::is_symlink(recv / "link.part.0a1b2c3d"));
  EXPECT_TRUE(fs::exists(live->TempPath()));
  // The running receive must be able to finish after the sweep, not merely keep its file name.
  ASSERT_TRUE(live->WriteChunk(bytesOf("cd")));
  auto stored = live->Commit({});
  ASSERT_TRUE(stored) << stored.error().message();
  std::ifstream in(stored->Path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcd");

  // A receive directory that doesn't exist yet, or isn't set, is nothing to sweep and no error.
  EXPECT_EQ(tesspipe::RemoveLeftoverParts((tmp / "missing").string()).Removed, 0);
  EXPECT_EQ(tesspipe::RemoveLeftoverParts("").Removed, 0);
}

// The argument counts bytes, and a byte gives two digits: 4 makes 8, 6 makes 12. Two equal draws
// of four random bytes would be a chance of about one in four billion.
TEST(RandomHex, LowercaseDigits) {
  std::string a = tesspipe::RandomHex(4), b = tesspipe::RandomHex(4);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}")));
  EXPECT_NE(a, b);
  EXPECT_EQ(tesspipe::RandomHex(6).size(), 12u);
  EXPECT_EQ(tesspipe::RandomHex(0), "");
}

// The case of the extension doesn't matter, and only the last segment is searched for one, so the
// dot in "old.dir/README" doesn't count. A missing, unknown or empty extension falls back to the
// general binary type.
TEST(GuessMIME, ByExtension) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"Photo.JPG", "image/jpeg"},
      {"notes.md", "text/markdown"},
      {"app.apk", "application/vnd.android.package-archive"},
      {"IMG_1.HEIC", "image/heic"},
      {"a.txt", "text/plain"},
      {"README", "application/octet-stream"},
      {"old.dir/README", "application/octet-stream"},
      {"x.unknown-extension", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tesspipe::GuessMIME(c.name), c.want);
  }
}
