// The payload search of the installer: a PE image, its footer and the zip behind it,
// over arbitrary bytes. Whatever it finds must lie inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config.hpp"
#include "payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = reinterpret_cast<const std::byte*>(data);
  auto src = std::make_shared<tessinst::MemorySource>(std::vector<std::byte>(bytes, bytes + size));
  auto z = tessinst::payloadReader(src);
  if (!z) return 0;
  tessinst::Manifest m;
  m.ID = "io.tessivo.Fuzz";
  m.Name = "Tessivo";
  m.Exe = "Tessivo.exe";
  m.Files = {"Tessivo.exe", "THIRD_PARTY_NOTICES.txt"};
  (void)tessinst::checkPayloadEntries(z->entries(), m);
  for (const auto& e : z->entries()) {
    if (e.localHeaderOffset + e.compressedSize > size) {
      std::fprintf(stderr, "fuzz check failed: an entry lies beyond the file\n");
      std::abort();
    }
  }
  return 0;
}
