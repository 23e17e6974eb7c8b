// The receive store's moves that never replace a file, over whichever of the platform's
// naming calls the file system supports.
#include "detail/filestore_fs.hpp"

namespace tesspipe::detail {

std::error_code linkThenUnlink(const dirHandle& dir, const std::string& from, const std::string& to,
                               const nameOps& ops) {
  if (auto ec = ops.hardLink(dir, from, to)) return ec;
  ops.remove(dir, from);
  return {};
}

std::error_code moveNoReplace(const dirHandle& dir, const std::string& from, const std::string& to,
                              const nameOps& ops) {
  auto ec = ops.renameNoReplace(dir, from, to);
  if (!ec || !renameNoReplaceUnsupported(ec)) return ec;
  ec = linkThenUnlink(dir, from, to, ops);
  if (!ec || !hardLinkUnsupported(ec)) return ec;
  // Neither call exists here. Creating `to` exclusively claims the name (a taken one
  // fails like the rename would), and the plain rename then replaces only our own
  // empty claim. A claim left by a failed rename is removed again.
  auto claim = ops.createNew(dir, to);
  if (!claim) return claim.error();
  ec = claim->close();
  if (!ec) ec = ops.renameOver(dir, from, to);
  if (ec) ops.remove(dir, to);
  return ec;
}

}  // namespace tesspipe::detail
