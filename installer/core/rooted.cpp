#include "rooted.hpp"

#include "config.hpp"
#include "tess/fmt.hpp"

namespace tessinst {

const Error errNotExist = Error::Fixed("file does not exist");

Status checkRootedName(std::string_view name) {
  if (!ValidPath(name))
    return tess::fail(tess::errorf("%q: name leaves the installation directory", name));
  return {};
}

}  // namespace tessinst
