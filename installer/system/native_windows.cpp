#include "native_windows.hpp"

#include "tess/fmt.hpp"

namespace tessinst::win {

std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring w(buf ? buf : L"", n);
  if (buf) ::LocalFree(buf);
  while (!w.empty() &&
         (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.' || w.back() == L' '))
    w.pop_back();
  std::string text = narrow(w);
  if (text.empty()) text = "system error";
  return tess::sprintf("%s (error %d)", text, static_cast<unsigned long>(code));
}

tess::Error winError(std::string_view what, DWORD code) {
  return tess::errorf("%s: %s", what, systemText(code));
}

tess::Error hresultError(HRESULT hr) {
  return tess::errorf("Windows returned HRESULT %#x", static_cast<uint32_t>(hr));
}

tess::Status hresult(HRESULT hr) {
  if (hr >= 0) return {};
  return tess::fail(hresultError(hr));
}

}  // namespace tessinst::win
