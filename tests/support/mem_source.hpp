// A file source that reads from a string held in memory.
#pragma once

#include <algorithm>
#include <string>

#include "tesspipe/busapi.hpp"

namespace tesstest {

class memSource final : public tesspipe::ByteSource {
 public:
  explicit memSource(std::string s) : s_(std::move(s)) {}
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min(buf.size(), s_.size() - off_);
    std::copy_n(s_.data() + off_, n, reinterpret_cast<char*>(buf.data()));
    off_ += n;
    return n;
  }

 private:
  std::string s_;
  std::size_t off_ = 0;
};

}  // namespace tesstest
