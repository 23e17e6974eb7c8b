/*
 * Reads and writes zip archives held in memory, in a file or in a range inside a larger file.
 * Reading starts at the end record, loads and checks the whole central directory, then hands out
 * one streaming reader per entry, which draws its bytes from a shared ByteSource and checks size
 * and CRC-32 as it goes. Writing runs strictly forward into a sink: entries are added one after
 * another while a running offset is kept, and finish must come last because it writes the
 * directory that refers back to them. Both directions support zip64.
 */
#include "archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "tess/fmt.hpp"
#include "text.hpp"

namespace tessinst {

using tess::errorf;

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
// These three sizes cover only the fixed part of each record; names, extra fields and comments
// follow it and are counted separately.
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr size_t kChunk = 64 * 1024;

// Zip numbers are little-endian, so the bytes 50 4b give 0x4b50. Assembling them byte by byte
// works at unaligned addresses and on hosts of either byte order.
uint16_t le16(const std::byte* p) {
  return static_cast<uint16_t>(std::to_integer<unsigned>(p[0]) | std::to_integer<unsigned>(p[1])
                                                                     << 8);
}
uint32_t le32(const std::byte* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const std::byte* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

Error malformed(std::string_view what) { return errorf("zip: not a valid zip file: %s", what); }

// Every readAt seeks for itself, so several entry readers can take turns on one source. They share
// the stream's position and state, so calls must not overlap in time.
class FileSource final : public ByteSource {
 public:
  FileSource(std::ifstream in, uint64_t size) : in_(std::move(in)), size_(size) {}
  uint64_t size() const override { return size_; }
  Status readAt(uint64_t offset, std::span<std::byte> out) override {
    // Comparing with the space left avoids adding offset and length, a sum that could wrap. With
    // size 100 and offset 90, a request for 20 bytes fails because only 10 are left.
    if (offset > size_ || out.size() > size_ - offset)
      return tess::fail("read past the end of the file");
    // A failed read leaves the stream's fail bit set, and without this reset every later seek and
    // read would fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // The size was taken when the file was opened, so a file that has shrunk since passes the
    // range check and is caught here.
    if (!in_ || static_cast<size_t>(in_.gcount()) != out.size()) return tess::fail("read error");
    return {};
  }

 private:
  std::ifstream in_;
  uint64_t size_;
};

// Reads the zip64 extended information field for the values that are 0xFFFFFFFF in
// the fixed record, in the order the format defines.
Status zip64Extra(std::span<const std::byte> extra, ZipEntry& e, bool usize, bool csize,
                  bool offset) {
  while (extra.size() >= 4) {
    uint16_t id = le16(extra.data());
    uint16_t len = le16(extra.data() + 2);
    if (len > extra.size() - 4) return tess::fail(malformed("truncated extra field"));
    auto body = extra.subspan(4, len);
    if (id == 0x0001) {
      size_t at = 0;
      // Only values flagged by the caller occupy space in the field. If just the offset is
      // flagged, the first 8 bytes of the body are the offset, not a size.
      auto take = [&](uint64_t& v) -> bool {
        if (at + 8 > body.size()) return false;
        v = le64(body.data() + at);
        at += 8;
        return true;
      };
      if ((usize && !take(e.uncompressedSize)) || (csize && !take(e.compressedSize)) ||
          (offset && !take(e.localHeaderOffset)))
        return tess::fail(malformed("short zip64 field"));
      return {};
    }
    extra = extra.subspan(4 + len);
  }
  // A flagged value with no zip64 field to replace it would leave the marker 0xFFFFFFFF standing
  // as a real size or offset, so the entry is refused.
  if (usize || csize || offset) return tess::fail(malformed("missing zip64 field"));
  return {};
}

class Crc {
 public:
  void add(std::span<const std::byte> b) { v_ = crc32Of(b, v_); }
  uint32_t value() const { return v_; }

 private:
  uint32_t v_ = 0;
};

// Serves an uncompressed entry straight from the source. The checksum is tested in the same call
// that delivers the last bytes, so a mismatch turns that call into an error instead of a count.
class StoredReader final : public EntryReader {
 public:
  StoredReader(std::shared_ptr<ByteSource> src, uint64_t at, const ZipEntry& e)
      : src_(std::move(src)), at_(at), left_(e.uncompressedSize), e_(e) {}
  Result<size_t> read(std::span<std::byte> out) override {
    // An empty entry gets here on its first read, so its recorded checksum is still tested,
    // against 0, the CRC of no bytes.
    if (left_ == 0) return finish();
    size_t n = static_cast<size_t>(std::min<uint64_t>(left_, out.size()));
    if (auto s = src_->readAt(at_, out.first(n)); !s) return tess::fail(s.error());
    crc_.add(out.first(n));
    at_ += n;
    left_ -= n;
    if (left_ == 0) {
      if (auto s = finish(); !s) return s;
    }
    return n;
  }

 private:
  Result<size_t> finish() {
    if (crc_.value() != e_.crc32) return tess::fail(errorf("zip: checksum error in %q", e_.name));
    return 0;
  }
  std::shared_ptr<ByteSource> src_;
  uint64_t at_;
  uint64_t left_;
  ZipEntry e_;
  Crc crc_;
};

// Inflates an entry piece by piece through a 64 KiB input buffer. A read may return fewer bytes
// than asked for; for a non-empty buffer, 0 means the end. The final size and checksum are tested
// only when zlib reports the end of the stream, which can take one more call after the last byte,
// so a caller must read until 0 before relying on the content.
class InflateReader final : public EntryReader {
 public:
  InflateReader(std::shared_ptr<ByteSource> src, uint64_t at, const ZipEntry& e)
      : src_(std::move(src)), at_(at), inLeft_(e.compressedSize), e_(e), in_(kChunk) {
    // Negative window bits select raw deflate data without a zlib header or trailer, which is how
    // zip stores it. A constructor cannot return an error, so a failure is kept in ok_ and
    // reported by the first read.
    ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  ~InflateReader() override {
    if (ok_) inflateEnd(&z_);
  }
  // A copy would share zlib's internal state, and both destructors would then end it.
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  Result<size_t> read(std::span<std::byte> out) override {
    if (!ok_) return tess::fail("zip: cannot start inflate");
    if (done_ || out.empty()) return 0;
    const size_t want = std::min<size_t>(out.size(), kChunk);
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(want);
    // The loop runs only until some output appears. It goes round again when zlib has taken input
    // without yet yielding a byte, since returning 0 then would look like the end of the entry.
    while (z_.avail_out == want) {
      if (z_.avail_in == 0 && inLeft_ > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(inLeft_, in_.size()));
        if (auto s = src_->readAt(at_, std::span(in_).first(n)); !s) return tess::fail(s.error());
        at_ += n;
        inLeft_ -= n;
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(n);
      }
      // zlib may hold output back after taking the last input byte, so inflate runs
      // again with no input; only a call that moves nothing means the data ended.
      const uInt inBefore = z_.avail_in;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return tess::fail(errorf("zip: corrupt deflate data in %q", e_.name));
      if (z_.avail_in == inBefore && z_.avail_out == want) {
        if (z_.avail_in == 0 && inLeft_ == 0)
          return tess::fail(errorf("zip: entry %q ends early", e_.name));
        return tess::fail(errorf("zip: corrupt deflate data in %q", e_.name));
      }
    }
    size_t n = std::min<size_t>(out.size(), kChunk) - z_.avail_out;
    produced_ += n;
    // Testing after every piece stops an entry that expands beyond its recorded size within one
    // read of at most 64 KiB, instead of after inflating all of it.
    if (produced_ > e_.uncompressedSize)
      return tess::fail(errorf("zip: entry %q is larger than recorded", e_.name));
    crc_.add(out.first(n));
    if (done_) {
      if (produced_ != e_.uncompressedSize)
        return tess::fail(errorf("zip: entry %q is smaller than recorded", e_.name));
      if (crc_.value() != e_.crc32) return tess::fail(errorf("zip: checksum error in %q", e_.name));
    }
    return n;
  }

 private:
  std::shared_ptr<ByteSource> src_;
  uint64_t at_;
  uint64_t inLeft_;
  ZipEntry e_;
  std::vector<std::byte> in_;
  z_stream z_{};
  bool ok_ = false;
  bool done_ = false;
  uint64_t produced_ = 0;
  Crc crc_;
};

// Low byte first, the mirror of le16: 0x0506 is appended as 06 05. The wider versions build on
// this one and keep the same order.
void put16(std::vector<std::byte>& b, uint16_t v) {
  b.push_back(static_cast<std::byte>(v));
  b.push_back(static_cast<std::byte>(v >> 8));
}
void put32(std::vector<std::byte>& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}
void put64(std::vector<std::byte>& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v));
  put32(b, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// Passing an earlier result as crc continues the checksum, so feeding data in pieces gives the
// same value as feeding it whole. Slices of at most 1 GiB are used because zlib takes a 32-bit
// length.
uint32_t crc32Of(std::span<const std::byte> b, uint32_t crc) {
  while (!b.empty()) {
    auto n = static_cast<uInt>(std::min<size_t>(b.size(), 1u << 30));
    crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(b.data()), n));
    b = b.subspan(n);
  }
  return crc;
}

Status MemorySource::readAt(uint64_t offset, std::span<std::byte> out) {
  if (offset > data_.size() || out.size() > data_.size() - offset)
    return tess::fail("read past the end of the data");
  if (!out.empty()) std::memcpy(out.data(), data_.data() + offset, out.size());
  return {};
}

Result<std::shared_ptr<ByteSource>> OpenFileSource(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(fsPath(path), ec);
  if (ec) return tess::fail(errorf("open %s: %s", path, ec.message()));
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) return tess::fail(errorf("open %s: cannot read the file", path));
  return std::make_shared<FileSource>(std::move(in), size);
}

// The Unix mode sits in the upper 16 bits of the attributes when the creator is 3. A symbolic link
// with mode 0120777 has type 0120000 and is refused; a type of 0 means none was recorded and is
// accepted.
bool ZipEntry::isRegular() const {
  if (name.empty() || name.back() == '/') return false;
  if (externalAttrs & 0x10) return false;  // MS-DOS directory attribute
  if (creator == 3) {
    uint32_t type = (externalAttrs >> 16) & 0170000;
    if (type != 0 && type != 0100000) return false;  // a link, a device, a FIFO ...
  }
  return true;
}

// All positions inside the archive are relative to offset, so an archive embedded in a larger file
// works unchanged. One bad directory entry fails the whole open, so callers never see a partial
// list.
Result<ZipReader> ZipReader::Open(std::shared_ptr<ByteSource> src, uint64_t offset, uint64_t size) {
  if (offset > src->size() || size > src->size() - offset)
    return tess::fail(malformed("range past the file"));
  if (size < kEndSize) return tess::fail(malformed("too short"));
  // The end record sits in the last 22 + 65535 bytes; its comment must reach the end.
  size_t tail = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + 0xFFFF));
  std::vector<std::byte> buf(tail);
  if (auto s = src->readAt(offset + size - tail, buf); !s) return tess::fail(s.error());
  size_t endAt = SIZE_MAX;
  for (size_t i = tail - kEndSize + 1; i-- > 0;) {
    // Requiring the comment to end exactly at the end of the range keeps signature bytes that
    // merely occur in data or in a comment from being taken for the record. The search goes
    // backwards from the last possible position.
    if (le32(&buf[i]) == kEndSig && i + kEndSize + le16(&buf[i + 20]) == tail) {
      endAt = i;
      break;
    }
  }
  if (endAt == SIZE_MAX) return tess::fail(malformed("no end of central directory"));
  const std::byte* end = &buf[endAt];
  // Converts the index in the buffer to a position in the archive. For 100000 bytes without a
  // comment, the tail is 65557 bytes and endAt 65535, giving 100000 - 65557 + 65535 = 99978, which
  // is 22 bytes before the end.
  uint64_t endPos = size - tail + endAt;
  if (le16(end + 4) != 0 || le16(end + 6) != 0) return tess::fail(malformed("multi-disk archive"));
  uint64_t count = le16(end + 10);
  uint64_t cdSize = le32(end + 12);
  uint64_t cdOffset = le32(end + 16);
  uint64_t cdLimit = endPos;

  // A zip64 locator, if there is one, takes the 20 bytes directly before the end record. The zip64
  // record it points to then replaces the count, size and offset read above, which may be mere
  // markers.
  if (endPos >= 20) {
    std::byte loc[20];
    if (auto s = src->readAt(offset + endPos - 20, loc); !s) return tess::fail(s.error());
    if (le32(loc) == kEnd64LocatorSig) {
      uint64_t at = le64(loc + 8);
      // The 56-byte zip64 record must fit before the locator; the first comparison keeps the
      // subtraction in the second from wrapping.
      if (at > endPos - 20 || endPos - 20 - at < 56)
        return tess::fail(malformed("bad zip64 locator"));
      std::byte rec[56];
      if (auto s = src->readAt(offset + at, rec); !s) return tess::fail(s.error());
      if (le32(rec) != kEnd64Sig) return tess::fail(malformed("bad zip64 end record"));
      if (le32(rec + 16) != 0 || le32(rec + 20) != 0)
        return tess::fail(malformed("multi-disk archive"));
      count = le64(rec + 32);
      cdSize = le64(rec + 40);
      cdOffset = le64(rec + 48);
      cdLimit = at;
    }
  }
  // The directory must end exactly where the end records begin. An offset of 1000 and a limit of
  // 1200 therefore demand a size of 200, which also bounds the allocation below by the archive's
  // real size.
  if (cdOffset > cdLimit || cdSize != cdLimit - cdOffset)
    return tess::fail(malformed("central directory out of place"));
  if (count > cdSize / kCentralSize) return tess::fail(malformed("entry count too large"));

  std::vector<std::byte> cd(static_cast<size_t>(cdSize));
  if (auto s = src->readAt(offset + cdOffset, cd); !s) return tess::fail(s.error());
  ZipReader z;
  z.src_ = std::move(src);
  z.base_ = offset;
  z.size_ = size;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (cd.size() - at < kCentralSize || le32(&cd[at]) != kCentralSig)
      return tess::fail(malformed("bad central directory entry"));
    const std::byte* h = &cd[at];
    ZipEntry e;
    e.creator = static_cast<uint16_t>(le16(h + 4) >> 8);
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc32 = le32(h + 16);
    e.compressedSize = le32(h + 20);
    e.uncompressedSize = le32(h + 24);
    size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    e.externalAttrs = le32(h + 38);
    e.localHeaderOffset = le32(h + 42);
    if (cd.size() - at - kCentralSize < nameLen + extraLen + commentLen)
      return tess::fail(malformed("truncated central directory entry"));
    e.name.assign(reinterpret_cast<const char*>(h + kCentralSize), nameLen);
    auto extra = std::span<const std::byte>(h + kCentralSize + nameLen, extraLen);
    if (auto s = zip64Extra(extra, e, e.uncompressedSize == kMax32, e.compressedSize == kMax32,
                            e.localHeaderOffset == kMax32);
        !s)
      return tess::fail(s.error());
    at += kCentralSize + nameLen + extraLen + commentLen;

    if (e.flags & 0x41) return tess::fail(errorf("zip: entry %q is encrypted", e.name));
    if (e.method != 0 && e.method != 8)
      return tess::fail(errorf("zip: entry %q uses unsupported method %d", e.name, e.method));
    // The stored reader counts by the uncompressed size while the bounds check below uses the
    // compressed one, so the two must agree.
    if (e.method == 0 && e.compressedSize != e.uncompressedSize)
      return tess::fail(errorf("zip: stored entry %q has two sizes", e.name));
    // The local header's fixed part and the data must both fit before the directory. The tests run
    // in this order so that neither subtraction can wrap.
    if (e.localHeaderOffset > cdOffset || cdOffset - e.localHeaderOffset < kLocalSize ||
        e.compressedSize > cdOffset - e.localHeaderOffset - kLocalSize)
      return tess::fail(errorf("zip: entry %q lies outside the archive", e.name));
    z.entries_.push_back(std::move(e));
  }
  if (at != cd.size()) return tess::fail(malformed("central directory size mismatch"));
  return z;
}

// The returned reader shares the source and keeps its own copy of the entry, so it can outlive
// this ZipReader.
Result<std::unique_ptr<EntryReader>> ZipReader::open(const ZipEntry& e) const {
  std::byte h[kLocalSize];
  if (auto s = src_->readAt(base_ + e.localHeaderOffset, h); !s) return tess::fail(s.error());
  if (le32(h) != kLocalSig) return tess::fail(errorf("zip: bad local header of %q", e.name));
  // The local header's own name and extra lengths are used because its extra field may differ in
  // length from the directory's. With the header at 0, a 5-byte name and a 20-byte extra field,
  // the data starts at 55. Sizes and checksum still come from the directory.
  uint64_t data = e.localHeaderOffset + kLocalSize + le16(h + 26) + le16(h + 28);
  if (data > size_ || e.compressedSize > size_ - data)
    return tess::fail(errorf("zip: entry %q lies outside the archive", e.name));
  if (e.method == 0) return std::make_unique<StoredReader>(src_, base_ + data, e);
  return std::make_unique<InflateReader>(src_, base_ + data, e);
}

// All output passes through here, so offset_ is the archive position of the next byte; local
// header offsets and the directory offset are taken from it.
Status ZipWriter::put(std::span<const std::byte> b) {
  offset_ += b.size();
  return sink_(b);
}

// The content is compressed in memory first, because the header written ahead of it already
// carries the compressed size and checksum. The sink thus never has to go back. The entry is
// listed for finish only after header and data were both accepted.
Status ZipWriter::add(const std::string& name, std::span<const std::byte> content, bool deflate) {
  std::vector<std::byte> data;
  if (deflate) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return tess::fail("zip: cannot start deflate");
    std::vector<std::byte> chunk(kChunk);
    size_t fed = 0;
    int rc = Z_OK;
    while (rc == Z_OK || rc == Z_BUF_ERROR) {
      // zlib counts in 32-bit pieces; large inputs go in slices.
      if (z.avail_in == 0 && fed < content.size()) {
        size_t n = std::min<size_t>(content.size() - fed, 1u << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(content.data() + fed));
        z.avail_in = static_cast<uInt>(n);
        fed += n;
      }
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      // fed already includes the slice just handed over, so Z_FINISH goes with the last one and
      // stays set until zlib reports the end. Content of 2.5 GiB is fed as 1, 1 and 0.5 GiB,
      // finishing from the third; empty content finishes at once.
      rc = ::deflate(&z, fed == content.size() ? Z_FINISH : Z_NO_FLUSH);
      data.insert(data.end(), chunk.begin(), chunk.end() - z.avail_out);
    }
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return tess::fail("zip: deflate failed");
  }
  ZipEntry e;
  e.name = name;
  e.method = deflate ? 8 : 0;
  e.flags = 0x0800;  // names are UTF-8
  e.crc32 = crc32Of(content);
  e.uncompressedSize = content.size();
  e.compressedSize = deflate ? data.size() : content.size();
  e.localHeaderOffset = offset_;
  e.creator = 3;
  e.externalAttrs = 0100644u << 16;
  // A size of exactly 0xFFFFFFFF needs zip64 as well, since that value is the marker. The entry's
  // offset does not matter here, as a local header has no field for it.
  bool big = zip64_ || e.uncompressedSize >= kMax32 || e.compressedSize >= kMax32;

  std::vector<std::byte> h;
  put32(h, kLocalSig);
  put16(h, big ? 45 : 20);
  put16(h, e.flags);
  put16(h, e.method);
  put16(h, 0);       // time
  put16(h, 0x0021);  // 1980-01-01: reproducible archives
  put32(h, e.crc32);
  put32(h, big ? kMax32 : static_cast<uint32_t>(e.compressedSize));
  put32(h, big ? kMax32 : static_cast<uint32_t>(e.uncompressedSize));
  put16(h, static_cast<uint16_t>(name.size()));
  // 20 is the 4-byte field header plus two 8-byte sizes. The zip64 field puts the uncompressed
  // size first, the reverse of the fixed header.
  put16(h, big ? 20 : 0);
  for (char c : name) h.push_back(static_cast<std::byte>(c));
  if (big) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, e.uncompressedSize);
    put64(h, e.compressedSize);
  }
  if (auto s = put(h); !s) return s;
  if (auto s = put(deflate ? std::span<const std::byte>(data) : content); !s) return s;
  entries_.push_back(std::move(e));
  return {};
}

// Builds the directory and the end records in one buffer and sends them with a single put.
Status ZipWriter::finish() {
  uint64_t cdOffset = offset_;
  std::vector<std::byte> cd;
  for (const auto& e : entries_) {
    // Decided anew because the offset counts here: a small entry beyond 4 GiB has a plain local
    // header but a zip64 directory entry. All three values are then marked, so all three follow,
    // making 4 + 24 = 28 bytes.
    bool big = zip64_ || e.uncompressedSize >= kMax32 || e.compressedSize >= kMax32 ||
               e.localHeaderOffset >= kMax32;
    put32(cd, kCentralSig);
    put16(cd, static_cast<uint16_t>(3 << 8 | 45));
    put16(cd, big ? 45 : 20);
    put16(cd, e.flags);
    put16(cd, e.method);
    put16(cd, 0);
    put16(cd, 0x0021);
    put32(cd, e.crc32);
    put32(cd, big ? kMax32 : static_cast<uint32_t>(e.compressedSize));
    put32(cd, big ? kMax32 : static_cast<uint32_t>(e.uncompressedSize));
    put16(cd, static_cast<uint16_t>(e.name.size()));
    put16(cd, big ? 28 : 0);
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, e.externalAttrs);
    put32(cd, big ? kMax32 : static_cast<uint32_t>(e.localHeaderOffset));
    for (char c : e.name) cd.push_back(static_cast<std::byte>(c));
    if (big) {
      put16(cd, 0x0001);
      put16(cd, 24);
      put64(cd, e.uncompressedSize);
      put64(cd, e.compressedSize);
      put64(cd, e.localHeaderOffset);
    }
  }
  // Taken before the end records are appended to the same buffer, as they are not part of the
  // directory.
  uint64_t cdSize = cd.size();
  bool big = zip64_ || entries_.size() >= 0xFFFF || cdOffset >= kMax32 || cdSize >= kMax32;
  if (big) {
    uint64_t end64 = cdOffset + cdSize;
    put32(cd, kEnd64Sig);
    // The record's size leaves out its signature and this field itself: 56 - 12 = 44.
    put64(cd, 44);
    put16(cd, 45);
    put16(cd, 45);
    put32(cd, 0);
    put32(cd, 0);
    put64(cd, entries_.size());
    put64(cd, entries_.size());
    put64(cd, cdSize);
    put64(cd, cdOffset);
    put32(cd, kEnd64LocatorSig);
    put32(cd, 0);
    put64(cd, end64);
    put32(cd, 1);
  }
  put32(cd, kEndSig);
  put16(cd, 0);
  put16(cd, 0);
  // With zip64 records present, these fields hold only markers. The three end records follow each
  // other without a gap, which is where ZipReader::Open looks for the locator.
  put16(cd, big ? 0xFFFF : static_cast<uint16_t>(entries_.size()));
  put16(cd, big ? 0xFFFF : static_cast<uint16_t>(entries_.size()));
  put32(cd, big ? kMax32 : static_cast<uint32_t>(cdSize));
  put32(cd, big ? kMax32 : static_cast<uint32_t>(cdOffset));
  put16(cd, 0);
  return put(cd);
}

}  // namespace tessinst
