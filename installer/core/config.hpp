// The application manifest compiled into every build of the installer: what it
// installs, what it registers, and the rules that make it valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tess/error.hpp"

namespace tessinst {

using tess::Error;
using tess::Result;
using tess::Status;

// A file association: extensions are written without the leading dot ("txt").
struct FileType {
  std::string ProgID;
  std::string Name;
  std::vector<std::string> Extensions;
};

// A display name for one Windows language identifier (LANGID).
struct Name {
  uint16_t Language = 0;
  std::string Text;
};

struct Manifest {
  std::string ID;
  std::string Name;
  std::string Version;
  std::string Exe;
  std::string Publisher;
  bool ARM64 = false;
  bool Command = false;
  bool Uninstall = false;
  std::vector<std::string> Files;
  std::vector<std::string> Dirs;
  std::vector<std::string> BeforeUninstall;
  std::vector<std::string> RemoveOnUninstall;
  std::vector<FileType> FileTypes;
  std::vector<std::string> URLSchemes;
  std::vector<tessinst::Name> Names;
};

// Parses the manifest's JSON. Keys are the field names; null lists are empty; unknown
// keys are ignored. Fails on malformed JSON or a value of the wrong type.
Result<Manifest> DecodeManifest(std::string_view json);

// Checks identity and executable, uninstall data paths, files, folders, file types, then
// URL schemes, and reports only the first failure so the message names one clear fault.
Status Validate(const Manifest& m);

// A non-empty relative slash path without empty, "." or ".." elements and without
// backslash, colon or NUL.
bool ValidPath(std::string_view p);

// HKEY_CURRENT_USER\<this> holds the uninstall record.
std::string UninstallKey(const Manifest& m);

// The list of installed files that the installer leaves in the installation folder,
// so that an uninstaller without a record naming the folder removes only those.
inline constexpr std::string_view kInstalledListName = "WexoInstalled.json";

// Fails when an element of the slash path is a Windows reserved device name (CON,
// NUL, COM1, LPT1.txt ...), which Windows would open as the device.
Status localizePath(std::string_view p);

}  // namespace tessinst
