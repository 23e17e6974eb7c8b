#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/walk.hpp"
#include "tess/fd_posix.hpp"
#include "tess/fmt.hpp"

namespace tessivo {

namespace {

// The names in an open folder, sorted; the folder's descriptor stays with the caller.
std::vector<std::string> namesIn(int dirFd) {
  std::vector<std::string> out;
  int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return out;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

class fdSource final : public tesspipe::ByteSource {
 public:
  explicit fdSource(tess::uniqueFd fd) : fd_(std::move(fd)) {}
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (!fd_) return tess::fail("the file was closed");
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return tess::fail(tess::errorf("read failed: %s", std::strerror(errno)));
    }
  }
  void Close() override { fd_.reset(); }

 private:
  tess::uniqueFd fd_;
};

}  // namespace

std::vector<walkedFile> walkFolderFiles(const std::filesystem::path& root) {
  std::vector<walkedFile> out;
  struct level {
    tess::uniqueFd fd;
    std::string prefix;  // "" or "a/b/"
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<level> stack;
  tess::uniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return out;
  auto names = namesIn(top.get());
  stack.push_back({std::move(top), "", std::move(names)});
  while (!stack.empty()) {
    level& at = stack.back();
    if (at.next == at.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string name = at.names[at.next++];
    struct stat st {};
    if (::fstatat(at.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      tess::uniqueFd sub(
          ::openat(at.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened {};
      if (!sub || ::fstat(sub.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
          opened.st_ino != st.st_ino) {
        continue;  // replaced between the look and the open
      }
      auto inner = namesIn(sub.get());
      std::string prefix = at.prefix + name + "/";
      stack.push_back({std::move(sub), std::move(prefix), std::move(inner)});
      continue;
    }
    if (name.starts_with(".") || !S_ISREG(st.st_mode)) continue;
    const std::string rel = at.prefix + name;
    out.push_back({.path = root / rel,
                   .relative = rel,
                   .size = static_cast<std::int64_t>(st.st_size),
                   .modUnix = static_cast<std::int64_t>(st.st_mtime),
                   .device = static_cast<std::uint64_t>(st.st_dev),
                   .inode = static_cast<std::uint64_t>(st.st_ino)});
  }
  return out;
}

tess::Result<std::unique_ptr<tesspipe::ByteSource>> openWalkedFile(const walkedFile& f) {
  tess::uniqueFd fd(::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP)
      return tess::fail(tess::errorf("%s changed since it was chosen", f.relative));
    return tess::fail(tess::errorf("open %q: %s", f.relative, std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_dev) != f.device ||
      static_cast<std::uint64_t>(st.st_ino) != f.inode) {
    return tess::fail(tess::errorf("%s changed since it was chosen", f.relative));
  }
  // Opened without waiting (a fifo swapped in would block); reads block as usual.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<fdSource>(std::move(fd));
}

}  // namespace tessivo
