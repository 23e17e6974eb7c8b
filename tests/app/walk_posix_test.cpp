// A folder being sent: what the walk finds, and that each file opens only while it is
// the file the walk found, whatever was swapped in at its name since.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "app/walk.hpp"
#include "app_fixture.hpp"

namespace apptest {
namespace {

namespace fs = std::filesystem;

std::string readAll(tesspipe::ByteSource& src) {
  std::string out;
  std::uint8_t buf[7];
  for (;;) {
    auto n = src.Read(buf);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

TEST(WalkFolder, FindsRegularFilesOnlyAndOpensOnlyWhatItFound) {
  tesstest::TempDir dir;
  const fs::path root = dir / "album", outside = dir / "outside";
  writeFile(root / "a.txt", "alpha");
  writeFile(root / ".hidden", "h");
  writeFile(root / "sub" / "b.txt", "beta");
  writeFile(root / "sub" / "c.txt", "gamma");
  writeFile(root / "sub" / "d.txt", "delta");
  writeFile(root / "e.txt", "epsilon");
  writeFile(outside / "secret", "the secret");
  writeFile(outside / "b.txt", "not beta");
  fs::create_symlink(outside / "secret", root / "link-to-file");
  fs::create_directory_symlink(outside, root / "link-to-folder");

  auto walked = tessivo::walkFolderFiles(root);
  std::vector<std::string> names;
  for (const auto& w : walked) names.push_back(w.relative);
  ASSERT_EQ(names,
            (std::vector<std::string>{"a.txt", "e.txt", "sub/b.txt", "sub/c.txt", "sub/d.txt"}));
  EXPECT_EQ(walked[0].size, 5);
  auto find = [&](const std::string& rel) {
    for (const auto& w : walked) {
      if (w.relative == rel) return w;
    }
    return tessivo::walkedFile{};
  };

  struct Case {
    const char* name;
    std::string file;
    std::function<void()> swap;  // what happens at the name between the walk and the open
    std::string want;            // the content, or the error's text
  };
  const Case cases[] = {
      {"unchanged", "e.txt", [] {}, "epsilon"},
      {"a link to a secret", "a.txt",
       [&] {
         fs::remove(root / "a.txt");
         fs::create_symlink(outside / "secret", root / "a.txt");
       },
       "error: a.txt changed since it was chosen"},
      {"another file", "sub/c.txt",
       [&] {
         fs::rename(root / "sub" / "c.txt", dir / "c-kept");  // its inode stays taken
         writeFile(root / "sub" / "c.txt", "gamma, other");
       },
       "error: sub/c.txt changed since it was chosen"},
      {"its folder swapped for a link", "sub/b.txt",
       [&] {
         fs::rename(root / "sub", dir / "sub-moved");
         fs::create_directory_symlink(outside, root / "sub");
       },
       "error: sub/b.txt changed since it was chosen"},
      {"a fifo, which must not block the open", "sub/d.txt",
       [&] {
         fs::remove(dir / "sub-moved" / "d.txt");
         ::mkfifo((dir / "sub-moved" / "d.txt").c_str(), 0600);
         fs::remove(root / "sub");
         fs::rename(dir / "sub-moved", root / "sub");
       },
       "error: sub/d.txt changed since it was chosen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.swap();
    auto src = tessivo::openWalkedFile(find(c.file));
    EXPECT_EQ(src ? readAll(**src) : "error: " + src.error().message(), c.want);
  }
}

}  // namespace
}  // namespace apptest
