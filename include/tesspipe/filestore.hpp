// The receive store: turns a name chosen by a peer into a safe place below the receive
// directory, and stores content there the way received files are stored.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "tesspipe/error.hpp"

namespace tesspipe {

// Where a received file goes.
struct Destination {
  std::string Path;      // absolute final path, with the system's separators
  std::string Relative;  // the same path relative to Dir, "/" between segments
  std::string Dir;       // the absolute receive directory
  int Number = 0;        // the duplicate number in the name, 0 for the name as sent
};

// Sanitises a peer's name into a relative path with "/" between segments: backslashes
// count as separators, the text is normalised to NFC, "." and empty segments are dropped,
// ".." becomes "_" and every segment is made safe: the characters / \ : < > " | ? *
// become "_", control characters, format characters (bidi controls, zero-width ones) and
// line separators are dropped (IsHiddenRune), trailing dots and spaces and surrounding
// white space go, at most 120 code points are kept and, on Windows, a reserved device
// name gets "_" after its stem ("con.txt" becomes "con_.txt"). Fails with
// "tesspipe: empty file name" when nothing is left.
Result<std::string> SafeRelativePath(std::string_view name);

// Plans where `name` is stored below `receiveDir`, creating the directory (and its
// parents) if needed. A taken name is numbered "stem (n).ext" with n up to 9999; a name
// that sanitises to nothing becomes "received-" and 8 hex digits. Fails with
// "tesspipe: empty receive directory", "tesspipe: path escapes receive directory" (also
// when a folder on the way is a symbolic link), "tesspipe: too many duplicate file names",
// or the file system's error. The name is not reserved: a file stored there afterwards
// takes the next free number if the name was taken meanwhile.
Result<Destination> PlanDestination(std::string_view receiveDir, std::string_view name);

// Stores bytes as a received file named `name` below `receiveDir`: planned as
// PlanDestination does, written through a temporary ".part." file, flushed and moved into
// place without replacing any file. Returns where it was stored; on failure nothing is
// left behind.
Result<Destination> StoreReceivedBytes(std::string_view receiveDir, std::string_view name,
                                       std::span<const std::uint8_t> bytes);

// True when `leaf` is a name the receive store gives its temporary files: a name of its
// own, then ".part." and 8 lowercase hex digits ("report.pdf.part.0a1b2c3d").
bool IsPartFileName(std::string_view leaf);

// What RemoveLeftoverParts removed.
struct LeftoverParts {
  int Removed = 0;
  std::int64_t Bytes = 0;
};

// Removes the temporary files that receives interrupted by a crash or a kill left below
// `receiveDir`: regular files named as IsPartFileName says that no running receive (of
// this process or another) holds. Nothing else is touched, links are never followed, and
// the walk stops at 32 folders deep, after 100000 entries or when `stop` is requested.
// Never fails: what cannot be read or removed is left.
LeftoverParts RemoveLeftoverParts(std::string_view receiveDir, std::stop_token stop = {});

// The media type for a file name from its extension (after the last "." with no "/"
// after it, case-insensitive): a built-in table, then the system's table
// (/etc/mime.types) where there is one, then ".md", ".apk" and ".heic", else
// "application/octet-stream". Never empty.
std::string GuessMIME(std::string_view name);

// 2n lowercase hex digits from n bytes of the system's secure random source.
std::string RandomHex(std::size_t n);

}  // namespace tesspipe
