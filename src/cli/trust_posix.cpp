// The trust file with POSIX calls: created owner-only, appended to and flushed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/trust.hpp"
#include "tess/fmt.hpp"

namespace tesscli {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

}  // namespace

tesspipe::Result<std::set<tesspipe::NodeID>> readTrustFile(const std::filesystem::path& path,
                                                           std::vector<std::string>& warnings) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::set<tesspipe::NodeID>{};
    return tesspipe::fail(tess::sprintf("reading %s: %s", path.string(), errnoText(errno)));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return tesspipe::fail(tess::sprintf("reading %s: %s", path.string(), errnoText(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parseTrustFile(text, warnings);
}

void closeToOthers(const std::filesystem::path& dir) { ::chmod(dir.c_str(), 0700); }

tesspipe::Status appendTrustLine(const std::filesystem::path& path, const std::string& hex) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return tesspipe::fail(tess::sprintf("writing %s: %s", path.string(), errnoText(errno)));
  // A last line without its line break would run into the new one.
  std::string line = hex + "\n";
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(0, "\n");
  }
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      return tesspipe::fail(tess::sprintf("writing %s: %s", path.string(), errnoText(err)));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0)
    return tesspipe::fail(
        tess::sprintf("writing %s: %s", path.string(), errnoText(synced != 0 ? synced : closed)));
  return {};
}

}  // namespace tesscli
