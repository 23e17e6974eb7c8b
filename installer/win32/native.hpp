// Small helpers of the Win32 layer: UTF-16 at the API edge, system error texts, and
// owners for handles, registry keys and COM pointers.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "tess/error.hpp"

namespace tessinst::win {

// A NUL-terminated UTF-16 copy of UTF-8 text.
std::wstring wide(std::string_view s);
std::string narrow(std::wstring_view w);

// "<system text> (error N)" for a Windows error code.
std::string systemText(DWORD code);
// "<what>: <system text> (error N)".
tess::Error winError(std::string_view what, DWORD code);
// "Windows returned HRESULT %#x" for a failing HRESULT.
tess::Error hresultError(HRESULT hr);
// Success for a zero or positive HRESULT.
tess::Status hresult(HRESULT hr);

// Owns a kernel handle; INVALID_HANDLE_VALUE and null both mean none.
class handle {
 public:
  explicit handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~handle() { reset(); }
  handle(handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  handle& operator=(handle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// Owns a COM interface pointer.
template <class T>
class comPtr {
 public:
  comPtr() = default;
  ~comPtr() {
    if (p_) p_->Release();
  }
  comPtr(const comPtr&) = delete;
  comPtr& operator=(const comPtr&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** put() { return &p_; }
  void** putVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

}  // namespace tessinst::win
