// A connection that passes everything to another one, for tests that change one call
// (a slow reader, a buffering writer) and keep the rest.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "detail/conn.hpp"

namespace tesstest {

class wrappedConn : public tesspipe::Conn {
 public:
  explicit wrappedConn(std::unique_ptr<tesspipe::Conn> c) : c_(std::move(c)) {}
  tesspipe::Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return c_->Read(buf); }
  tesspipe::Status Write(std::span<const std::uint8_t> buf) override { return c_->Write(buf); }
  void SetReadDeadline(tesspipe::Deadline d) override { c_->SetReadDeadline(d); }
  void SetWriteDeadline(tesspipe::Deadline d) override { c_->SetWriteDeadline(d); }
  void Close() override { c_->Close(); }
  std::string RemoteAddr() const override { return c_->RemoteAddr(); }

 protected:
  std::unique_ptr<tesspipe::Conn> c_;
};

}  // namespace tesstest
