#include "native_windows.hpp"

#include "tess/fmt.hpp"
#include "tess/syserror_windows.hpp"

namespace tessinst::win {

std::string systemText(DWORD code) { return tess::systemText(code); }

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
