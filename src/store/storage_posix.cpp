#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "store/storage.hpp"
#include "tess/fd_posix.hpp"
#include "tess/fmt.hpp"

namespace tessivo {
namespace {

tess::Error sysError(std::string_view what, const std::filesystem::path& p, int err) {
  return tess::errorf("storage: %s %q: %s", what, p.string(), std::strerror(err));
}

}  // namespace

tess::Result<std::optional<std::string>> readFileWhole(const std::filesystem::path& path) {
  tess::uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return tess::fail(sysError("read", path, errno));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Part of a record is no record: the caller must not take it for one.
    if (n < 0) return tess::fail(sysError("read", path, errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

tess::Status writeFileAtomic(const std::filesystem::path& target, std::string_view data) {
  auto folder = targetFolder(target);
  if (!folder) return tess::fail(std::move(folder.error()));
  const std::filesystem::path& dir = *folder;

  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  tess::uniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd) return tess::fail(sysError("create temporary file in", dir, errno));
  tess::tempFile tmp(tmpl);

  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tess::fail(sysError("write", tmp.path(), errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), 0600) != 0) return tess::fail(sysError("chmod", tmp.path(), errno));
  if (::fsync(fd.get()) != 0) return tess::fail(sysError("flush", tmp.path(), errno));
  if (::close(fd.release()) != 0) return tess::fail(sysError("close", tmp.path(), errno));
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) {
    return tess::fail(sysError("replace", target, errno));
  }
  tmp.committed();
  // The rename itself reaches the disk only with the folder's entry.
  tess::uniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd) ::fsync(dirFd.get());
  return {};
}

}  // namespace tessivo
