// A directory opened once, beneath which every name is resolved. Names are relative
// slash paths; "..", absolute names and links (symbolic links, junctions, other
// reparse points) on the way are refused by the handle itself, not by string checks
// alone, so a link planted inside the directory never leads an operation outside it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tess/error.hpp"

namespace tessinst {

using tess::Error;
using tess::Result;
using tess::Status;

// The cause of every error about a name that does not exist, recognised with `is`.
extern const Error errNotExist;

class RootedFile {
 public:
  virtual ~RootedFile() = default;
  virtual Status write(std::span<const std::byte> data) = 0;
  // Closes the file; an error means the data may not have arrived.
  virtual Status close() = 0;
};

class RootedDir {
 public:
  virtual ~RootedDir() = default;
  // Whether name exists, without following a link at its end.
  virtual Result<bool> exists(std::string_view name) = 0;
  // Creates the directory name and its missing parents.
  virtual Status makeDirs(std::string_view name) = 0;
  // Creates a new file (fails when the name exists), write-only, owner-only.
  virtual Result<std::unique_ptr<RootedFile>> createExclusive(std::string_view name) = 0;
  // Moves from to to; fails when to exists.
  virtual Status rename(std::string_view from, std::string_view to) = 0;
  virtual Status removeFile(std::string_view name) = 0;
  // Removes an empty directory.
  virtual Status removeDir(std::string_view name) = 0;
};

// Opens the existing directory dir (absolute, UTF-8). Fails with errNotExist as the
// cause when it does not exist.
Result<std::unique_ptr<RootedDir>> OpenRootedDir(const std::string& dir);

#ifdef __linux__
// Whether to try openat2 before walking components with O_NOFOLLOW; tests turn it off
// to cover the walk that older kernels get.
void rootedUseOpenat2(bool use);
#endif

// The checks every implementation applies first: a non-empty relative slash path
// without empty, "." or ".." elements, backslashes, colons or NUL.
Status checkRootedName(std::string_view name);

}  // namespace tessinst
