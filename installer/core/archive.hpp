// A zip reader over a byte range of a file (the installer's payload sits between the
// executable image and its footer) and the matching writer used by tessivo-pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tess/error.hpp"

namespace tessinst {

using tess::Error;
using tess::Result;
using tess::Status;

// Random-access bytes: a file or, in tests and fuzzers, memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Fills out completely from offset or fails.
  virtual Status readAt(uint64_t offset, std::span<std::byte> out) = 0;
};

// Opens a file for reading (UTF-8 path). Fails with the system's reason.
Result<std::shared_ptr<ByteSource>> OpenFileSource(const std::string& path);

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::byte> data) : data_(std::move(data)) {}
  uint64_t size() const override { return data_.size(); }
  Status readAt(uint64_t offset, std::span<std::byte> out) override;

 private:
  std::vector<std::byte> data_;
};

struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
  uint16_t creator = 0;  // high byte of "version made by": 3 is Unix
  uint32_t externalAttrs = 0;

  // A plain file: not a directory, a link or another special entry.
  bool isRegular() const;
};

// Streams one entry's decompressed bytes. The CRC-32 and the size are checked when
// the entry has been read to its end; a mismatch is an error of that read.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Returns the number of bytes read; 0 at the end of the entry.
  virtual Result<size_t> read(std::span<std::byte> out) = 0;
};

class ZipReader {
 public:
  // Reads the central directory of the zip at [offset, offset + size) of src, whose
  // internal offsets count from offset. Anything malformed is refused.
  static Result<ZipReader> Open(std::shared_ptr<ByteSource> src, uint64_t offset, uint64_t size);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  Result<std::unique_ptr<EntryReader>> open(const ZipEntry& e) const;

 private:
  std::shared_ptr<ByteSource> src_;
  uint64_t base_ = 0;
  uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
};

// Writes a zip archive to a sink; every offset counts from the first byte written.
class ZipWriter {
 public:
  using Sink = std::function<Status(std::span<const std::byte>)>;
  // zip64 forces the zip64 records even for small archives (tests use it).
  explicit ZipWriter(Sink sink, bool zip64 = false) : sink_(std::move(sink)), zip64_(zip64) {}

  // Adds one file, deflated or stored. Sizes past 4 GiB switch to zip64 records.
  Status add(const std::string& name, std::span<const std::byte> content, bool deflate = true);
  // Writes the central directory; the writer is done afterwards.
  Status finish();
  uint64_t written() const { return offset_; }

 private:
  Status put(std::span<const std::byte> b);
  Sink sink_;
  bool zip64_;
  uint64_t offset_ = 0;
  std::vector<ZipEntry> entries_;
};

uint32_t crc32Of(std::span<const std::byte> b, uint32_t crc = 0);

}  // namespace tessinst
