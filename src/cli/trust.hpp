// The devices tessivo-cli accepts content from and sends to: --trust, --trust-all and the
// identity folder's trusted.txt (one hex NodeID a line, "#" starts a comment). Without
// any of these it trusts nobody.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tesspipe/error.hpp"
#include "tesspipe/nodeid.hpp"

namespace tesscli {

inline constexpr const char* TrustFileName = "trusted.txt";

struct trustList {
  std::set<tesspipe::NodeID> ids;
  bool all = false;

  bool trusts(const tesspipe::NodeID& id) const { return all || ids.contains(id); }
};

// The NodeIDs in the text of a trust file. Lines that are neither blank, a comment nor
// a NodeID are skipped and named in `warnings` ("trusted.txt:3: not a node ID \"x\"").
std::set<tesspipe::NodeID> parseTrustFile(std::string_view text,
                                          std::vector<std::string>& warnings);

// The NodeIDs of the trust file at `path`; a missing file holds none. Any other read
// failure is an error naming the file, so that a bad moment never looks like an empty
// list.
tesspipe::Result<std::set<tesspipe::NodeID>> readTrustFile(const std::filesystem::path& path,
                                                           std::vector<std::string>& warnings);

// Appends `id` to the trust file at `path` unless it is listed already, creating the file
// (0600) and its folder (0700) when needed. True when it was added.
tesspipe::Result<bool> addToTrustFile(const std::filesystem::path& path,
                                      const tesspipe::NodeID& id);

// The platform's part (trust_posix.cpp, trust_windows.cpp): a new folder of the trust
// file closed to other users, and a line appended to the file (created owner-only) and
// flushed to disk, after a line break when the last line lacks one. Failures name the
// file ("writing <path>: <reason>").
void closeToOthers(const std::filesystem::path& dir);
tesspipe::Status appendTrustLine(const std::filesystem::path& path, const std::string& hex);

}  // namespace tesscli
