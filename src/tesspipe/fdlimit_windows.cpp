// Windows has no per-process limit of open handles to raise or to plan streams by: the
// limit stays unknown (0), so the budget counts streams and image bytes alone.
#include "detail/fdlimit.hpp"

namespace tesspipe::detail {

openFileLimit raiseOpenFileLimit() { return {}; }

}  // namespace tesspipe::detail
