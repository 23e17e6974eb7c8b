#include "cli/trust.hpp"

#include "store/sysinfo.hpp"
#include "tess/fmt.hpp"
#include "tess/utf8.hpp"

namespace tesscli {

std::set<tesspipe::NodeID> parseTrustFile(std::string_view text,
                                          std::vector<std::string>& warnings) {
  std::set<tesspipe::NodeID> ids;
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line = line.substr(0, line.find('#'));
    line = tess::trimSpace(line);
    if (line.empty()) continue;
    auto id = tesspipe::ParseNodeID(line);
    if (!id || id->IsZero()) {
      warnings.push_back(tess::sprintf("%s:%d: not a node ID %q", TrustFileName, lineNo, line));
      continue;
    }
    ids.insert(*id);
  }
  return ids;
}

tesspipe::Result<bool> addToTrustFile(const std::filesystem::path& path,
                                      const tesspipe::NodeID& id) {
  std::vector<std::string> ignored;
  auto have = readTrustFile(path, ignored);
  if (!have) return tesspipe::fail(have.error());
  if (have->contains(id)) return false;

  const auto dir = path.parent_path();
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec)
      return tesspipe::fail(tess::sprintf("creating %s: %s", tessivo::toUtf8(dir), ec.message()));
    closeToOthers(dir);
  }
  if (auto s = appendTrustLine(path, id.Hex()); !s) return tesspipe::fail(s.error());
  return true;
}

}  // namespace tesscli
