#include <algorithm>
#include <system_error>

#include "app/walk.hpp"
#include "store/sysinfo.hpp"
#include "tess/fmt.hpp"

namespace tessivo {

namespace fs = std::filesystem;

namespace {

std::int64_t unixSeconds(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::vector<fs::directory_entry> listFolder(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(*it);
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return out;
}

}  // namespace

// Windows names no inode here: the walk keeps off links and junctions by their status,
// and the open checks again that the name is a regular file and no link.
std::vector<walkedFile> walkFolderFiles(const fs::path& root) {
  std::vector<walkedFile> out;
  struct level {
    std::vector<fs::directory_entry> entries;
    std::size_t next = 0;
  };
  std::vector<level> stack;
  stack.push_back({listFolder(root)});
  while (!stack.empty()) {
    if (stack.back().next == stack.back().entries.size()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = stack.back().entries[stack.back().next++];
    std::error_code ec;
    auto own = entry.symlink_status(ec);
    if (ec || fs::is_symlink(own)) continue;
    if (fs::is_directory(own)) {
      stack.push_back({listFolder(entry.path())});
      continue;
    }
    if (toUtf8(entry.path().filename()).starts_with(".") || !fs::is_regular_file(own)) continue;
    std::string rel = toUtf8(entry.path().lexically_relative(root));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    auto size = fs::file_size(entry.path(), ec);
    if (ec) continue;
    auto mod = fs::last_write_time(entry.path(), ec);
    out.push_back({.path = entry.path(),
                   .relative = rel,
                   .size = static_cast<std::int64_t>(size),
                   .modUnix = ec ? 0 : unixSeconds(mod)});
  }
  return out;
}

tess::Result<std::unique_ptr<tesspipe::ByteSource>> openWalkedFile(const walkedFile& f) {
  std::error_code ec;
  auto own = fs::symlink_status(f.path, ec);
  if (ec || !fs::is_regular_file(own)) {
    return tess::fail(tess::errorf("%s changed since it was chosen", f.relative));
  }
  return tesspipe::OpenFileSource(toUtf8(f.path));
}

}  // namespace tessivo
