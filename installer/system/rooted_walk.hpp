// The component walk beneath an open directory, with its two guards against a link
// on the way: what the opened handle reports, and what the name reports in its parent
// directory. Windows reports a link both ways; Wine reports a link to a Unix folder
// only by name, so either report refuses. Generic over the handles and the system
// calls (ops), so that the tests drive it with a fake file system.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "rooted.hpp"

namespace tessinst {

// ops provides, for handles H and component names N:
//   Result<H> open(const H& dir, const N& comp, bool create)  the component, itself
//   Result<bool> linkByHandle(const H& h)                     h is a reparse point
//   Result<bool> linkByName(const H& dir, const N& comp)      comp in dir is one
//   Error linkError()                                          the refusal
// walkBeneath opens comps[0, n) one after another beneath start, refusing a link at
// any of them, and returns the handle of the last (start itself when n is 0).
template <class H, class N, class Ops>
Result<H> walkBeneath(Ops& ops, H start, const std::vector<N>& comps, size_t n, bool create) {
  H cur = std::move(start);
  for (size_t i = 0; i < n; ++i) {
    auto next = ops.open(cur, comps[i], create);
    if (!next) return tess::fail(next.error());
    auto byHandle = ops.linkByHandle(*next);
    if (!byHandle) return tess::fail(byHandle.error());
    if (*byHandle) return tess::fail(ops.linkError());
    auto byName = ops.linkByName(cur, comps[i]);
    if (!byName) return tess::fail(byName.error());
    if (*byName) return tess::fail(ops.linkError());
    cur = std::move(*next);
  }
  return cur;
}

}  // namespace tessinst
