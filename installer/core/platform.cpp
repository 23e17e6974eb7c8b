#include "platform.hpp"

namespace tessinst {

const Error errRegistryNotFound = Error::Fixed("the registry key or value does not exist");

}  // namespace tessinst
