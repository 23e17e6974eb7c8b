// Names chosen by a peer: whatever the bytes, the sanitised path has only clean segments,
// and storing a file under it never writes outside the receive directory, even with a
// symbolic link inside that points out of it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "detail/filestore_part.hpp"
#include "fuzz_support.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/peertext.hpp"

namespace fs = std::filesystem;

namespace {

tessfuzz::receiveSandbox* box = nullptr;
using tessfuzz::check;

void checkSegment(const std::string& seg) {
  check(!seg.empty() && seg != "." && seg != "..", "empty or dot segment");
  check(seg.find_first_of("/\\:<>\"|?*") == std::string::npos, "forbidden character kept");
  size_t runes = 0;
  for (size_t i = 0; i < seg.size(); ++runes) {
    char32_t c = tess::decodeRune(seg, i);
    check(!tesspipe::IsHiddenRune(c), "control or format character kept");
  }
  check(runes <= 120, "segment longer than 120 code points");
  // The 120-code-point cut comes after trimming and may end on a space.
  std::string_view trimmed = tess::trimSpace(seg);
  check(!trimmed.empty() && trimmed.data() == seg.data(), "leading white space kept");
  check(runes == 120 || trimmed.size() == seg.size(), "trailing white space kept");
  std::string safe = tesspipe::avoidDeviceName(seg);
  check(tesspipe::avoidDeviceName(safe) == safe, "device name left reserved");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tessfuzz::receiveSandbox sandbox("names-fuzz");
  box = &sandbox;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  bool store = in.ConsumeBool();
  std::string name = in.ConsumeRemainingBytesAsString();

  auto rel = tesspipe::SafeRelativePath(name);
  if (rel) {
    size_t start = 0;
    while (true) {
      size_t slash = rel->find('/', start);
      checkSegment(rel->substr(start, slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }

  auto dest = tesspipe::PlanDestination(box->recv.string(), name);
  if (!dest) return 0;
  check(dest->Dir == box->recv.string(), "receive directory changed");
  check(dest->Path == (box->recv / dest->Relative).string(), "path and relative path disagree");
  if (store) {
    auto w = tesspipe::openPartWriter(*dest, 1);
    if (w && w->WriteChunk(std::span<const std::uint8_t>(data, size > 0 ? 1 : 0))) {
      if (size > 0) (void)w->Commit({});
    }
  }
  box->checkNothingOutside();
  if (store) {
    // Remove what this input created: everything lives under its first segment.
    std::string first = dest->Relative.substr(0, dest->Relative.find('/'));
    if (box->recv / first == box->link) {
      box->reset();
    } else {
      std::error_code ec;
      fs::remove_all(box->recv / first, ec);
    }
  }
  return 0;
}
