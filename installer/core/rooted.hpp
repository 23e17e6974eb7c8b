// A directory opened once, beneath which every name is resolved. Names are relative
// slash paths; "..", absolute names and links (symbolic links, junctions, other
// reparse points) on the way are refused by the handle itself, not by string checks
// alone, so a link planted inside the directory never leads an operation outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// What a name is, read without following a link at its end.
struct FileIdentity {
  bool directory = false;
  bool link = false;  // a symbolic link, junction or other reparse point
  uint64_t volume = 0;
  uint64_t index = 0;  // with volume, names one file on the system

  bool sameFile(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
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
  // Removes a file at once, even a read-only one or one that another program holds
  // open for reading, so that its name is free again when the call returns.
  virtual Status removeFile(std::string_view name) = 0;
  // Removes an empty directory.
  virtual Status removeDir(std::string_view name) = 0;
  // Removes name with everything below it; a link is removed, never followed.
  virtual Status removeAll(std::string_view name) = 0;
  // What name is; errNotExist as the cause when it does not exist.
  virtual Result<FileIdentity> identity(std::string_view name) = 0;
  // What the directory of this handle is.
  virtual Result<FileIdentity> selfIdentity() = 0;
  // The directory name beneath this one, as a rooted directory of its own.
  virtual Result<std::unique_ptr<RootedDir>> openDir(std::string_view name) = 0;
  // The names in the directory name ("." for this one itself), without "." and "..".
  virtual Result<std::vector<std::string>> list(std::string_view name) = 0;
  // The content of the file name; fails when it holds more than limit bytes.
  virtual Result<std::string> readFile(std::string_view name, size_t limit) = 0;
};

// The checks every implementation applies first: a non-empty relative slash path
// without empty, "." or ".." elements, backslashes, colons or NUL.
Status checkRootedName(std::string_view name);

}  // namespace tessinst
