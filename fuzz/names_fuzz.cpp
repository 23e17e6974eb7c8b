// Names chosen by a peer: whatever the bytes, the sanitised path has only clean segments,
// and storing a file under it never writes outside the receive directory, even with a
// symbolic link inside that points out of it.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "detail/utf8.hpp"
#include "tesspipe/filestore.hpp"

namespace fs = std::filesystem;

namespace {

fs::path sandbox, recv, outside;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "names_fuzz: %s\n", what);
    std::abort();
  }
}

void checkSegment(const std::string& seg) {
  check(!seg.empty() && seg != "." && seg != "..", "empty or dot segment");
  check(seg.find_first_of("/\\:<>\"|?*") == std::string::npos, "forbidden character kept");
  size_t runes = 0;
  for (size_t i = 0; i < seg.size(); ++runes) {
    char32_t c = tesspipe::detail::decodeRune(seg, i);
    check(!(c <= 0x1F || (c >= 0x7F && c <= 0x9F)), "control character kept");
  }
  check(runes <= 120, "segment longer than 120 code points");
  // The 120-code-point cut comes after trimming and may end on a space.
  std::string_view trimmed = tesspipe::detail::trimSpace(seg);
  check(!trimmed.empty() && trimmed.data() == seg.data(), "leading white space kept");
  check(runes == 120 || trimmed.size() == seg.size(), "trailing white space kept");
  std::string safe = tesspipe::avoidDeviceName(seg);
  check(tesspipe::avoidDeviceName(safe) == safe, "device name left reserved");
}

// Resets the receive directory to one entry: a link that points outside.
void resetReceiveDirectory() {
  std::error_code ec;
  fs::remove_all(recv, ec);
  fs::create_directories(recv);
  fs::create_directory_symlink(outside, recv / "out");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Commits flush to stable storage; on tmpfs that costs nothing.
  std::error_code ec;
  fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string tmpl = (base / "tessivo-names-fuzz-XXXXXX").string();
  check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  sandbox = tmpl;
  recv = sandbox / "recv";
  outside = sandbox / "outside";
  fs::create_directories(outside);
  resetReceiveDirectory();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(sandbox, ec);
  });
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

  auto dest = tesspipe::PlanDestination(recv.string(), name);
  if (!dest) return 0;
  check(dest->Dir == recv.string(), "receive directory changed");
  check(dest->Path == (recv / dest->Relative).string(), "path and relative path disagree");
  if (store) {
    auto w = tesspipe::openPartWriter(*dest, 1);
    if (w && w->WriteChunk(std::span<const std::uint8_t>(data, size > 0 ? 1 : 0))) {
      if (size > 0) (void)w->Commit({});
    }
  }
  check(fs::is_empty(outside), "a file appeared outside the receive directory");
  if (store) {
    // Remove what this input created: everything lives under its first segment.
    std::string first = dest->Relative.substr(0, dest->Relative.find('/'));
    if (first == "out") {
      resetReceiveDirectory();
    } else {
      std::error_code ec;
      fs::remove_all(recv / first, ec);
    }
  }
  return 0;
}
