// Key-value storage for the records that survive a restart: string keys, string
// values. The desktop form keeps one JSON document per key in the user's configuration
// folder for the program and replaces each one atomically.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tess/error.hpp"

namespace tessivo {

class KeyValueStorage {
 public:
  virtual ~KeyValueStorage() = default;
  // The value stored under key, or nothing when there is none. A value that exists
  // but cannot be read, wholly, is an error, so that a caller can tell it from a first
  // start and leave it in place.
  virtual tess::Result<std::optional<std::string>> read(std::string_view key) = 0;
  // Stores value under key, replacing what was there. Fails without touching the old
  // value.
  virtual tess::Status write(std::string_view key, std::string_view value) = 0;
};

// Storage held in memory, for tests and for runs without a writable folder.
class MemoryStorage final : public KeyValueStorage {
 public:
  tess::Result<std::optional<std::string>> read(std::string_view key) override;
  tess::Status write(std::string_view key, std::string_view value) override;

  std::map<std::string, std::string, std::less<>> values;
  int writes = 0;
  std::optional<tess::Error> readError;   // tests: every read of a stored value fails with it
  std::optional<tess::Error> writeError;  // tests: every write fails with it
};

// One file per key, "<key>.json", in dir. A write goes to a temporary file in the same
// folder, is flushed to stable storage and renamed over the old file, so a crash or
// power loss leaves either the old or the new value, never a torn one.
class FileStorage final : public KeyValueStorage {
 public:
  explicit FileStorage(std::filesystem::path dir);

  // The storage in the user's configuration folder for the program
  // ($XDG_CONFIG_HOME/Tessivo or ~/.config/Tessivo; %APPDATA%\io.tessivo.Tessivo, the product ID,
  // on Windows). Fails when the platform names no such folder.
  static tess::Result<FileStorage> OpenDefault();

  tess::Result<std::optional<std::string>> read(std::string_view key) override;
  tess::Status write(std::string_view key, std::string_view value) override;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  tess::Result<std::filesystem::path> fileFor(std::string_view key) const;
  std::filesystem::path dir_;
};

// The whole content of the file at path; nothing when it does not exist. Fails with
// "storage: read \"<path>\": <reason>" when it exists and cannot be read to its end.
tess::Result<std::optional<std::string>> readFileWhole(const std::filesystem::path& path);

// Writes data to target through a temporary file in target's folder (created with its
// parents when missing): write, flush to disk, rename over target. The temporary file
// is removed on failure.
tess::Status writeFileAtomic(const std::filesystem::path& target, std::string_view data);

// The folder of target, created with its parents when missing.
tess::Result<std::filesystem::path> targetFolder(const std::filesystem::path& target);

// Removes temporary files that an interrupted writeFileAtomic left in dir, when they are
// older than a minute (a younger one may belong to a writer still at work).
void removeStaleTempFiles(const std::filesystem::path& dir);

}  // namespace tessivo
