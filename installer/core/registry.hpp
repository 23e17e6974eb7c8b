// What the installation registers below HKEY_CURRENT_USER: the uninstall record with
// the installed lists, file types and URL schemes (with the proof that they are still
// ours), the user's Path, and the application's run-at-login entry. Built on the
// registry primitives of Platform; the text and multi-string codings live here.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "platform.hpp"

namespace tessinst {

// UTF-16 little-endian with one terminating zero unit. Fails for a text with NUL.
Result<std::vector<std::byte>> encodeText(std::string_view text);
// UTF-16 little-endian units up to the first zero unit (or the end); invalid UTF-16
// becomes U+FFFD.
std::string decodeText(std::span<const std::byte> data);

// Each entry as UTF-16 with a zero unit, then one more zero unit. Fails with
// "invalid multi-string entry %q" for an empty entry or one holding NUL.
Result<std::vector<std::byte>> encodeMultiString(const std::vector<std::string>& list);
// Entries up to the first empty one; data of odd length or shorter than 2 bytes is
// empty; a last entry without its zero unit is dropped.
std::vector<std::string> decodeMultiString(std::span<const std::byte> data);

// A REG_SZ or REG_EXPAND_SZ value as text (not expanded); empty when it is missing,
// unreadable, of another type or of odd length.
std::string readString(Platform& p, const std::string& key, const std::string& name);
Status writeText(Platform& p, const std::string& key, const std::string& name,
                 std::string_view text, uint32_t type = kRegSz);
// A REG_MULTI_SZ value; empty unless it reads as one.
std::vector<std::string> readMultiString(Platform& p, const std::string& key,
                                         const std::string& name);
// An empty list deletes the value.
Status writeMultiString(Platform& p, const std::string& key, const std::string& name,
                        const std::vector<std::string>& list);

// Writes the uninstall record of an installation in dir.
Status registerUninstall(Platform& p, const std::string& dir, const std::string& pathAddedDir,
                         const Manifest& m);

struct installedRecord {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
};
// The lists of the recorded installation; empty when absent or unreadable.
installedRecord readInstalledRecord(Platform& p, const Manifest& m);

// Registers the manifest's file types and URL schemes for dir, skipping a class that
// another program owns, after removing this installation's earlier declarations.
Status registerDeclarations(Platform& p, const std::string& dir, const Manifest& m);
// Undoes the file-type and URL declarations this installation recorded. If another
// program has since taken over a class's open command, that class is left alone and
// only our record of it is dropped.
Status removeDeclarations(Platform& p, const Manifest& m);
// Whether classKey exists with an open command other than command (ignoring case).
Result<bool> foreignDeclaration(Platform& p, const std::string& classKey,
                                const std::string& command);

// Adds dir to, or removes it from, the user's Path. Returns whether the value changed.
// Fails with "the user Path is not a string registry value" for a Path of another type.
Result<bool> updatePath(Platform& p, const std::string& dir, bool remove);

// Removes the application's run-at-login entry when it starts the installed
// executable; an entry that starts another program is left alone.
Status removeLoginEntry(Platform& p, const std::string& dir, const Manifest& m);
// The program path of a command line: the quoted text, or the text up to white space.
std::string commandProgram(std::string_view command);
// Whether two paths name one file: equal cleaned ignoring case, or both existing with
// the same volume and file index.
bool sameFile(Platform& p, const std::string& a, const std::string& b);

// Key paths below HKEY_CURRENT_USER.
inline constexpr std::string_view kClassesKey = "Software\\Classes";
inline constexpr std::string_view kEnvironmentKey = "Environment";
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// dir joined with name by one backslash.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace tessinst
