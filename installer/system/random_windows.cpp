#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include "system.hpp"
#include "tess/fmt.hpp"

namespace tessinst {

tess::Status systemRandomBytes(std::span<std::byte> out) {
  NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st < 0)
    return tess::fail(tess::errorf("random source: status %#x", static_cast<unsigned long>(st)));
  return {};
}

}  // namespace tessinst
