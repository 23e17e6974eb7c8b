// The manifest's JSON decoding and its validity rules over arbitrary text: decoding
// never throws, and a manifest that passes the rules keeps passing the helpers that
// later code relies on (every file a valid path, the executable among them).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = tessinst::DecodeManifest(text);
  if (!m || !tessinst::Validate(*m)) return 0;
  bool exe = false;
  for (const auto& f : m->Files) {
    if (!tessinst::ValidPath(f) || tessinst::equalFold(f, "Uninstall.exe")) {
      std::fprintf(stderr, "fuzz check failed: a valid manifest lists an invalid file\n");
      std::abort();
    }
    exe = exe || tessinst::equalFold(f, m->Exe);
  }
  if (!exe) {
    std::fprintf(stderr, "fuzz check failed: a valid manifest lacks its executable\n");
    std::abort();
  }
  (void)tessinst::UninstallKey(*m);
  return 0;
}
