// Small helpers of the Windows files of the installer: UTF-16 at the API edge, system error texts,
// and owners for handles, registry keys and COM pointers.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "tess/error.hpp"
#include "tess/handle_windows.hpp"
#include "tess/wide_windows.hpp"

namespace tessinst::win {

// UTF-16 of UTF-8 text and back (the common pair).
inline std::wstring wide(std::string_view s) { return tess::widen(s); }
using tess::narrow;

// "<system text> (error N)" for a Windows error code.
std::string systemText(DWORD code);
// "<what>: <system text> (error N)".
tess::Error winError(std::string_view what, DWORD code);
// "Windows returned HRESULT %#x" for a failing HRESULT.
tess::Error hresultError(HRESULT hr);
// Success for a zero or positive HRESULT.
tess::Status hresult(HRESULT hr);

// Owns a kernel handle.
using handle = tess::uniqueWinHandle;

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
