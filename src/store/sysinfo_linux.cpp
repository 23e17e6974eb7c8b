#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "store/sysinfo.hpp"
#include "tess/fd_posix.hpp"
#include "tess/fmt.hpp"
#include "tess/utf8.hpp"

namespace tessivo {
namespace {

std::string envOr(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string homeDir() {
  std::string home = envOr("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr &&
      out->pw_dir != nullptr) {
    return out->pw_dir;
  }
  return {};
}

// An XDG base folder: the variable when it holds an absolute path, else home/fallback.
std::string xdgBase(const char* var, const std::string& home, const char* fallback) {
  std::string v = envOr(var);
  if (!v.empty() && v.front() == '/') return v;
  if (home.empty()) return {};
  return home + "/" + fallback;
}

// The value of XDG_DOWNLOAD_DIR from user-dirs.dirs: "$HOME/rest" or "/absolute",
// in double quotes. A value equal to home is how xdg-user-dirs marks the folder unset.
std::optional<std::string> userDirsDownload(const std::string& configHome,
                                            const std::string& home) {
  std::ifstream in(configHome + "/user-dirs.dirs");
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string_view l = tess::trimSpace(line);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!l.starts_with(kKey)) continue;
    l.remove_prefix(kKey.size());
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    l = l.substr(1, l.size() - 2);
    std::string value;
    if (l.starts_with("$HOME")) {
      value = home + std::string(l.substr(5));
    } else if (l.starts_with("/")) {
      value = l;
    } else {
      continue;
    }
    found = value;  // the last assignment wins, as in the shell
  }
  return found;
}

bool sameFolder(std::string a, std::string b) {
  while (a.size() > 1 && a.back() == '/') a.pop_back();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  return a == b;
}

// PRETTY_HOSTNAME of /etc/machine-info: the name the desktop shows as the device name.
std::string prettyHostName() {
  std::ifstream in("/etc/machine-info");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = tess::trimSpace(line);
    if (!l.starts_with("PRETTY_HOSTNAME=")) continue;
    l.remove_prefix(16);
    if (l.size() >= 2 && (l.front() == '"' || l.front() == '\'') && l.back() == l.front()) {
      l = l.substr(1, l.size() - 2);
    }
    return std::string(l);
  }
  return {};
}

// Makes dir (0700) when it is missing. True when it is then a folder of this user's and
// not a link, closed to everyone else (made so when it was open).
bool ownPrivateFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  tess::uniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::fchmod(fd.get(), 0700) == 0;
}

}  // namespace

std::filesystem::path fromUtf8(const std::string& s) { return std::filesystem::path(s); }
std::string toUtf8(const std::filesystem::path& p) { return p.string(); }

deviceFacts currentDeviceFacts() {
  deviceFacts f;
  f.deviceName = prettyHostName();
  f.osName = "linux";
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0) {
    f.hostName = std::string(buf);
  } else {
    f.hostName = tess::fail("host name unavailable");
  }
  return f;
}

folderFacts currentFolders() {
  folderFacts f;
  f.home = homeDir();
  std::string downloads = envOr("XDG_DOWNLOAD_DIR");
  if (downloads.empty() || downloads.front() != '/') {
    downloads =
        userDirsDownload(xdgBase("XDG_CONFIG_HOME", f.home, ".config"), f.home).value_or("");
  }
  if (downloads.empty() || (!f.home.empty() && sameFolder(downloads, f.home))) {
    f.downloads = tess::fail("no Downloads folder configured");
  } else {
    f.downloads = downloads;
  }
  std::string data = xdgBase("XDG_DATA_HOME", f.home, ".local/share");
  f.dataDir = data.empty() ? std::string() : data + "/Tessivo";
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  f.tempDir = ec ? std::string("/tmp") : tmp.string();
  return f;
}

tess::Result<std::string> userConfigDir() {
  std::string base = xdgBase("XDG_CONFIG_HOME", homeDir(), ".config");
  if (base.empty()) return tess::fail("no home folder for the configuration");
  return base + "/Tessivo";
}

tess::Result<std::string> privateTempDir(const std::string& tempDir) {
  static std::mutex mu;
  static std::map<std::string, std::string> made;
  std::lock_guard l(mu);
  if (auto it = made.find(tempDir); it != made.end()) return it->second;
  std::string base = tempDir.empty() ? std::string("/tmp") : tempDir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // One folder per user across runs, as long as nobody else took the name first.
  std::string dir = base + "/tessivo-" + std::to_string(::geteuid());
  if (!ownPrivateFolder(dir)) {
    std::string tmpl = base + "/tessivo-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return tess::fail(
          tess::errorf("private temporary folder in %q: %s", base, std::strerror(errno)));
    }
    dir = tmpl;
  }
  made.emplace(tempDir, dir);
  return dir;
}

}  // namespace tessivo
