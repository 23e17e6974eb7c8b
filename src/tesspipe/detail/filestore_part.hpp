// The receive store's parts below its public surface: segment rules, random names and the
// temporary ".part." file that only becomes visible under its final name once size and
// digest have been checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesspipe/filestore.hpp"

namespace tesspipe {

namespace detail {
class dirHandle;
class fileHandle;
class nameOps;
class sha256;

// The folders that a run of received files goes to, kept open, so that each file below
// them is planned and created from their handles instead of a walk of the whole path.
// A folder is taken again only while its path still leads to it (the user may have moved
// or deleted it meanwhile); otherwise it is opened anew. Holds at most kEntries folders,
// and lets go of those unused between two sweeps.
class folderCache {
 public:
  static constexpr std::size_t kEntries = 16;
  using handle = std::shared_ptr<const dirHandle>;

  folderCache();
  ~folderCache();

  // The folder `dirs` below `root` (made first when `create` is set); nullptr when it is
  // missing and `create` is not set. Fails as opening the folders one by one does.
  Result<handle> open(const std::filesystem::path& root, const std::vector<std::string>& dirs,
                      bool create);
  // Lets go of the folders not used since the last sweep.
  void sweep();

 private:
  struct entry {
    std::vector<handle> chain;  // the root, then each folder of the path below it
    bool used = true;
  };
  std::mutex mu_;
  std::map<std::string, entry> entries_;
};
}  // namespace detail

// One path segment made safe: the characters / \ : < > " | ? * become "_", control
// characters are dropped, trailing dots and spaces and surrounding white space go, at most
// 120 code points are kept (on Windows device names are defused). Never empty.
std::string cleanSegment(std::string_view segment);

// A segment that is a Windows reserved device name (tess/devicename.hpp) gets "_" after
// its stem ("con.txt" becomes "con_.txt"); others are returned unchanged. Pure, so that
// it is tested on every platform.
std::string avoidDeviceName(std::string_view segment);

// The temporary file of one received file. Its destructor deletes the temporary file
// unless Commit succeeded, so a stream that ends in any other way leaves nothing behind.
class partWriter {
 public:
  partWriter(partWriter&&) noexcept;
  partWriter& operator=(partWriter&&) noexcept;
  partWriter(const partWriter&) = delete;
  partWriter& operator=(const partWriter&) = delete;
  ~partWriter();

  // Appends a chunk. Fails with "tesspipe: stream exceeded declared size" (nothing
  // written) or the file system's error; the caller then aborts.
  Status WriteChunk(std::span<const std::uint8_t> bytes);

  // Checks the size ("tesspipe: truncated stream (%d of %d bytes)") and, when `digest`
  // is 32 bytes and the writer hashes, the SHA-256 ("tesspipe: SHA-256 checksum
  // mismatch"), flushes the file to
  // stable storage and moves it into place without ever replacing an existing file: if
  // the planned name was taken meanwhile, the next free number is used. Returns where the
  // file was stored. On any failure the temporary file is deleted.
  Result<Destination> Commit(std::span<const std::uint8_t> digest);

  // Closes and deletes the temporary file; never fails, safe to call twice.
  void Abort() noexcept;

  std::int64_t Written() const noexcept { return written_; }
  std::int64_t Expected() const noexcept { return expected_; }
  // The destination as planned (Commit reports the one actually used).
  const Destination& Planned() const noexcept { return dest_; }
  const std::string& TempPath() const noexcept { return tmpPath_; }

 private:
  friend Result<partWriter> openPartWriter(const Destination&, std::int64_t, bool,
                                           const detail::nameOps&, detail::folderCache*);
  partWriter();

  Destination dest_;
  std::string tmpPath_;
  std::string tmpName_;  // leaf name of the temporary file inside dir_
  std::shared_ptr<const detail::dirHandle> dir_;
  std::unique_ptr<detail::fileHandle> file_;
  std::unique_ptr<detail::sha256> hasher_;
  const detail::nameOps* names_ = nullptr;
  std::int64_t written_ = 0;
  std::int64_t expected_ = -1;
  bool committed_ = false;
};

// Creates the folders of `dest` below its receive directory (0755, never through a
// symbolic link) and a fresh temporary file "<final name>.part.<8 hex digits>" (0644)
// beside the final path. `expected` is the declared size; negative means unknown. With
// `hashed` false the writer keeps no digest and Commit compares none: for a caller that
// hashes the chunks itself (on another thread) and checks the digest before Commit.
Result<partWriter> openPartWriter(const Destination& dest, std::int64_t expected,
                                  bool hashed = true);

// The same with the calls that name the committed file taken from `names`, which must
// outlive the writer (tests: file systems that lack some of them), and the folders taken
// from `folders` when given.
Result<partWriter> openPartWriter(const Destination& dest, std::int64_t expected, bool hashed,
                                  const detail::nameOps& names,
                                  detail::folderCache* folders = nullptr);

// The platform's calls that name a committed file.
const detail::nameOps& platformNameOps();

// PlanDestination with the folders taken from `folders`.
Result<Destination> PlanDestination(std::string_view receiveDir, std::string_view name,
                                    detail::folderCache& folders);

}  // namespace tesspipe
