// The identity's seed file with POSIX calls: a plain read that tells "absent" from
// "unreadable", and a write through a temporary file that a crash cannot tear.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "detail/identity_file.hpp"
#include "tess/fd_posix.hpp"

namespace tesspipe::detail {
namespace {

Error ioError(std::string_view what, const std::filesystem::path& p, int err) {
  return errorf("tesspipe: %s identity %s: %s", what, p.string(), std::strerror(err));
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> readSeedFile(const std::filesystem::path& p,
                                                              std::size_t limit) {
  tess::uniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>();
    return fail(ioError("read", p, errno));
  }
  std::vector<std::uint8_t> out(limit);
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd.get(), out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ioError("read", p, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return std::optional<std::vector<std::uint8_t>>(std::move(out));
}

Status writeSeedFile(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path dir = p.parent_path().empty() ? "." : p.parent_path();
  // mkostemp makes the file 0600 before the secret is in it.
  std::string tmpl = (dir / ("." + p.filename().string() + ".tmp-XXXXXX")).string();
  tess::uniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd) return fail(ioError("write", p, errno));
  tess::tempFile tmp(tmpl);
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ioError("write", p, errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(ioError("write", p, errno));
  if (::close(fd.release()) != 0) return fail(ioError("write", p, errno));
  if (::rename(tmp.path().c_str(), p.c_str()) != 0) return fail(ioError("write", p, errno));
  tmp.committed();
  // The new name lasts a crash only once the folder's entry is on disk. The seed is in
  // place either way, so a folder that cannot be flushed fails nothing.
  tess::uniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd) ::fsync(dirFd.get());
  return {};
}

}  // namespace tesspipe::detail
