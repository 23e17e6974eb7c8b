// Linux: every name resolves beneath the directory's descriptor. The parent of the
// last element is opened with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the
// kernel has it, otherwise component by component with O_NOFOLLOW; the last element
// is then used through the *at calls, none of which follows a link there.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "system.hpp"
#include "tess/fd_posix.hpp"
#include "tess/fmt.hpp"

namespace tessinst {

namespace {

using Fd = tess::uniqueFd;

Error sysError(std::string_view op, std::string_view name, int err) {
  if (err == ENOENT) return tess::errorf("%s %q: %w", op, name, errNotExist);
  if (err == ELOOP || err == EXDEV)
    return tess::errorf("%s %q: a link leads out of the installation directory", op, name);
  return tess::errorf("%s %q: %s", op, name, std::strerror(err));
}

std::atomic<bool> haveOpenat2{true};

// Opens the directory `path` (relative, may be empty for the root) beneath root.
Result<Fd> openBeneath(int root, std::string_view path, std::string_view op,
                       std::string_view full) {
  if (path.empty()) {
    int fd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return tess::fail(sysError(op, full, errno));
    return Fd(fd);
  }
  std::string p(path);
  if (haveOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root, p.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    // Old kernels and some sandboxes lack the call; the component walk does the same.
    if (errno != ENOSYS && errno != EPERM) return tess::fail(sysError(op, full, errno));
    haveOpenat2.store(false, std::memory_order_relaxed);
  }
  Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (cur.get() < 0) return tess::fail(sysError(op, full, errno));
  size_t start = 0;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    std::string comp =
        p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    Fd next(::openat(cur.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      // O_NOFOLLOW on a link gives ENOTDIR together with O_DIRECTORY; name the cause.
      struct stat st;
      int err = errno;
      if (::fstatat(cur.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
      return tess::fail(sysError(op, full, err));
    }
    cur = std::move(next);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return cur;
}

struct Split {
  std::string_view parent;
  std::string leaf;
};

Split split(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {{}, std::string(name)};
  return {name.substr(0, slash), std::string(name.substr(slash + 1))};
}

FileIdentity identityOf(const struct stat& st) {
  return {.directory = S_ISDIR(st.st_mode),
          .link = S_ISLNK(st.st_mode),
          .volume = static_cast<uint64_t>(st.st_dev),
          .index = static_cast<uint64_t>(st.st_ino)};
}

// Removes leaf beneath dir with everything below it, never following a link.
Status removeTree(int dir, const std::string& leaf, std::string_view name) {
  if (::unlinkat(dir, leaf.c_str(), 0) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return tess::fail(sysError("remove", name, errno));
  Fd sub(::openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.get() < 0) return tess::fail(sysError("remove", name, errno));
  int walk = ::fcntl(sub.get(), F_DUPFD_CLOEXEC, 0);
  if (walk < 0) return tess::fail(sysError("remove", name, errno));
  DIR* d = ::fdopendir(walk);
  if (!d) {
    ::close(walk);
    return tess::fail(sysError("remove", name, errno));
  }
  std::vector<std::string> children;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") children.push_back(std::move(n));
  }
  ::closedir(d);
  for (const auto& c : children) {
    if (auto s = removeTree(sub.get(), c, name); !s) return s;
  }
  if (::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) != 0)
    return tess::fail(sysError("remove", name, errno));
  return {};
}

class LinuxFile final : public RootedFile {
 public:
  LinuxFile(Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  Status write(std::span<const std::byte> data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return tess::fail(sysError("write", name_, errno));
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  }
  Status close() override {
    if (::close(fd_.release()) != 0) return tess::fail(sysError("close", name_, errno));
    return {};
  }

 private:
  Fd fd_;
  std::string name_;
};

class LinuxDir final : public RootedDir {
 public:
  explicit LinuxDir(Fd root) : root_(std::move(root)) {}

  Result<bool> exists(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto [parent, leaf] = split(name);
    auto dir = openBeneath(root_.get(), parent, "stat", name);
    if (!dir) {
      if (dir.error().is(errNotExist)) return false;
      return tess::fail(dir.error());
    }
    struct stat st;
    if (::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    return tess::fail(sysError("stat", name, errno));
  }

  Status makeDirs(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return s;
    Fd cur(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (cur.get() < 0) return tess::fail(sysError("mkdir", name, errno));
    size_t start = 0;
    for (;;) {
      size_t slash = name.find('/', start);
      std::string comp(name.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (::mkdirat(cur.get(), comp.c_str(), 0755) != 0 && errno != EEXIST)
        return tess::fail(sysError("mkdir", name, errno));
      Fd next(::openat(cur.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) {
        int err = errno;
        struct stat st;
        if (::fstatat(cur.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
          err = ELOOP;
        return tess::fail(sysError("mkdir", name, err));
      }
      cur = std::move(next);
      if (slash == std::string_view::npos) return {};
      start = slash + 1;
    }
  }

  Result<std::unique_ptr<RootedFile>> createExclusive(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto [parent, leaf] = split(name);
    auto dir = openBeneath(root_.get(), parent, "create", name);
    if (!dir) return tess::fail(dir.error());
    Fd fd(::openat(dir->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
    if (fd.get() < 0) return tess::fail(sysError("create", name, errno));
    return std::make_unique<LinuxFile>(std::move(fd), std::string(name));
  }

  Status rename(std::string_view from, std::string_view to) override {
    if (auto s = checkRootedName(from); !s) return s;
    if (auto s = checkRootedName(to); !s) return s;
    auto [fp, fl] = split(from);
    auto [tp, tl] = split(to);
    auto fdir = openBeneath(root_.get(), fp, "rename", from);
    if (!fdir) return tess::fail(fdir.error());
    auto tdir = openBeneath(root_.get(), tp, "rename", to);
    if (!tdir) return tess::fail(tdir.error());
    long rc = ::syscall(SYS_renameat2, fdir->get(), fl.c_str(), tdir->get(), tl.c_str(),
                        RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: check, then rename.
      struct stat st;
      if (::fstatat(tdir->get(), tl.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return tess::fail(sysError("rename", from, EEXIST));
      rc = ::renameat(fdir->get(), fl.c_str(), tdir->get(), tl.c_str());
    }
    if (rc != 0) return tess::fail(sysError("rename", from, errno));
    return {};
  }

  Status removeFile(std::string_view name) override { return unlink(name, 0); }
  Status removeDir(std::string_view name) override { return unlink(name, AT_REMOVEDIR); }

  Status removeAll(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return s;
    auto [parent, leaf] = split(name);
    auto dir = openBeneath(root_.get(), parent, "remove", name);
    if (!dir) return tess::fail(dir.error());
    return removeTree(dir->get(), leaf, name);
  }

  Result<FileIdentity> identity(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto [parent, leaf] = split(name);
    auto dir = openBeneath(root_.get(), parent, "stat", name);
    if (!dir) return tess::fail(dir.error());
    struct stat st;
    if (::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return tess::fail(sysError("stat", name, errno));
    return identityOf(st);
  }

  Result<FileIdentity> selfIdentity() override {
    struct stat st;
    if (::fstat(root_.get(), &st) != 0) return tess::fail(sysError("stat", ".", errno));
    return identityOf(st);
  }

  Result<std::unique_ptr<RootedDir>> openDir(std::string_view name) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto dir = openBeneath(root_.get(), name, "open", name);
    if (!dir) return tess::fail(dir.error());
    return std::make_unique<LinuxDir>(std::move(*dir));
  }

  Result<std::vector<std::string>> list(std::string_view name) override {
    if (name != ".") {
      if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    }
    auto dir = openBeneath(root_.get(), name == "." ? std::string_view() : name, "list", name);
    if (!dir) return tess::fail(dir.error());
    // O_PATH descriptors cannot be read: reopen the directory itself for reading.
    int fd = ::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return tess::fail(sysError("list", name, errno));
    DIR* d = ::fdopendir(fd);
    if (!d) {
      int err = errno;
      ::close(fd);
      return tess::fail(sysError("list", name, err));
    }
    std::vector<std::string> out;
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(std::move(n));
    }
    ::closedir(d);
    return out;
  }

  Result<std::string> readFile(std::string_view name, size_t limit) override {
    if (auto s = checkRootedName(name); !s) return tess::fail(s.error());
    auto [parent, leaf] = split(name);
    auto dir = openBeneath(root_.get(), parent, "read", name);
    if (!dir) return tess::fail(dir.error());
    Fd fd(::openat(dir->get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return tess::fail(sysError("read", name, errno));
    std::string out;
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return tess::fail(sysError("read", name, errno));
      if (n == 0) return out;
      if (out.size() + static_cast<size_t>(n) > limit)
        return tess::fail(tess::errorf("read %q: larger than %d bytes", name, limit));
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  Status unlink(std::string_view name, int flags) {
    if (auto s = checkRootedName(name); !s) return s;
    auto [parent, leaf] = split(name);
    auto dir = openBeneath(root_.get(), parent, "remove", name);
    if (!dir) return tess::fail(dir.error());
    if (::unlinkat(dir->get(), leaf.c_str(), flags) != 0)
      return tess::fail(sysError("remove", name, errno));
    return {};
  }

  Fd root_;
};

}  // namespace

void rootedUseOpenat2(bool use) { haveOpenat2.store(use, std::memory_order_relaxed); }

Status systemMakeDirectories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir), ec);
  if (ec) return tess::fail(tess::errorf("cannot create the folder \"%s\": %s", dir, ec.message()));
  return {};
}

bool systemSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

Result<std::unique_ptr<RootedDir>> OpenRootedDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return tess::fail(sysError("open", dir, errno));
  return std::make_unique<LinuxDir>(std::move(fd));
}

}  // namespace tessinst
