// Helpers shared by the fuzz targets: a failing check that aborts (so libFuzzer keeps
// the input), and a receive directory with a symbolic link inside that points out of it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessfuzz {

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// <tmp>/recv holding the link recv/out -> <tmp>/outside. On tmpfs where there is one:
// commits flush to stable storage, which costs nothing there. Removed at exit.
class receiveSandbox {
 public:
  explicit receiveSandbox(const char* name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / (std::string("tessivo-") + name + "-XXXXXX")).string();
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    root_ = tmpl;
    recv = root_ / "recv";
    outside = root_ / "outside";
    link = recv / "out";
    fs::create_directories(outside);
    reset();
  }
  ~receiveSandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  receiveSandbox(const receiveSandbox&) = delete;
  receiveSandbox& operator=(const receiveSandbox&) = delete;

  // Back to the receive directory holding only the link.
  void reset() {
    std::error_code ec;
    std::filesystem::remove_all(recv, ec);
    std::filesystem::create_directories(recv);
    std::filesystem::create_directory_symlink(outside, link);
  }

  void checkNothingOutside() const {
    check(std::filesystem::is_empty(outside), "a file appeared outside the receive directory");
  }

  std::filesystem::path recv, outside, link;

 private:
  std::filesystem::path root_;
};

}  // namespace tessfuzz
