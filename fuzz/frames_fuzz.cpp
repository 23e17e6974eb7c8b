// Frame sequences from a peer, delivered in reads of any size: readFrame never crashes
// or over-reads, never returns a payload over the limit, consumes exactly one header and
// payload per frame, and writing a read frame back gives exactly the bytes it came from.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detail/wire.hpp"
#include "fuzz_support.hpp"

namespace {

using tessfuzz::check;

// Serves the input in reads whose sizes the input chooses too; records what is written.
class feedConn final : public tesspipe::Conn {
 public:
  feedConn(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> sizes)
      : bytes_(std::move(bytes)), sizes_(std::move(sizes)) {}

  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (pos_ == bytes_.size()) return std::unexpected(tesspipe::ErrEOF());
    std::size_t want = sizes_.empty() ? buf.size() : 1 + sizes_[reads_++ % sizes_.size()] * 97u;
    std::size_t n = std::min({want, buf.size(), bytes_.size() - pos_});
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  tesspipe::Status Write(std::span<const std::uint8_t> buf) override {
    written.insert(written.end(), buf.begin(), buf.end());
    return {};
  }
  void SetReadDeadline(tesspipe::Deadline) override {}
  void SetWriteDeadline(tesspipe::Deadline) override {}
  void Close() override {}
  std::string RemoteAddr() const override { return ""; }

  std::size_t pos() const { return pos_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> written;

 private:
  std::vector<std::uint8_t> bytes_, sizes_;
  std::size_t pos_ = 0, reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto sizes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 8));
  feedConn conn(in.ConsumeRemainingBytes<std::uint8_t>(), std::move(sizes));
  for (int frames = 0; frames < 1000; ++frames) {
    std::size_t before = conn.pos();
    auto f = tesspipe::readFrame(conn);
    if (!f) break;
    check(f->Payload.size() <= tesspipe::MaxFramePayload, "payload over the limit");
    check(conn.pos() - before == tesspipe::FrameHeaderSize + f->Payload.size(),
          "consumed more or less than one frame");
    conn.written.clear();
    check(bool(tesspipe::writeFrame(conn, *f)), "a frame read could not be written");
    std::vector<std::uint8_t> original(
        conn.bytes().begin() + static_cast<std::ptrdiff_t>(before),
        conn.bytes().begin() + static_cast<std::ptrdiff_t>(conn.pos()));
    check(conn.written == original, "re-encoded bytes differ");
  }
  return 0;
}
