#include "store/storage.hpp"

#include <chrono>
#include <system_error>

#include "store/sysinfo.hpp"
#include "tess/fmt.hpp"

namespace tessivo {

tess::Result<std::optional<std::string>> MemoryStorage::read(std::string_view key) {
  auto it = values.find(key);
  if (it == values.end()) return std::optional<std::string>();
  if (readError) return tess::fail(*readError);
  return std::optional<std::string>(it->second);
}

tess::Status MemoryStorage::write(std::string_view key, std::string_view value) {
  if (writeError) return tess::fail(*writeError);
  values.insert_or_assign(std::string(key), std::string(value));
  ++writes;
  return {};
}

FileStorage::FileStorage(std::filesystem::path dir) : dir_(std::move(dir)) {
  removeStaleTempFiles(dir_);
}

tess::Result<FileStorage> FileStorage::OpenDefault() {
  auto dir = userConfigDir();
  if (!dir) return tess::fail(tess::Error::Wrap("storage", std::move(dir.error())));
  return FileStorage(fromUtf8(*dir));
}

// Keys are the program's own constants; anything that could leave the folder or name a
// hidden file is refused rather than mapped.
tess::Result<std::filesystem::path> FileStorage::fileFor(std::string_view key) const {
  bool ok = !key.empty() && key.size() <= 64 && key.front() != '.';
  for (char c : key) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-' || c == '.');
  }
  if (!ok) return tess::fail(tess::errorf("storage: invalid key %q", key));
  return dir_ / fromUtf8(std::string(key) + ".json");
}

tess::Result<std::optional<std::string>> FileStorage::read(std::string_view key) {
  auto path = fileFor(key);
  if (!path) return tess::fail(std::move(path.error()));
  return readFileWhole(*path);
}

tess::Status FileStorage::write(std::string_view key, std::string_view value) {
  auto path = fileFor(key);
  if (!path) return tess::fail(std::move(path.error()));
  return writeFileAtomic(*path, value);
}

tess::Result<std::filesystem::path> targetFolder(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return tess::fail(tess::errorf("storage: create %q: %s", toUtf8(dir), ec.message()));
  return dir;
}

void removeStaleTempFiles(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = toUtf8(it->path().filename());
    if (name.empty() || name.front() != '.' || name.find(".tmp-") == std::string::npos) continue;
    std::error_code tec;
    auto mod = it->last_write_time(tec);
    if (tec || now - mod < std::chrono::minutes(1)) continue;
    std::filesystem::remove(it->path(), tec);
  }
}

}  // namespace tessivo
