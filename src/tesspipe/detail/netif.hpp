// The system's interface and address listing. Portable declaration; netif_linux.cpp
// reads getifaddrs, netif_windows.cpp GetAdaptersAddresses.
#pragma once

#include <vector>

#include "detail/netaddr.hpp"
#include "tesspipe/error.hpp"

namespace tesspipe::detail {

// Every address of every interface, interfaces in index order and each one's addresses
// in the system's order. IPv6 addresses are listed with no IPv4 form.
Result<std::vector<InterfaceAddress>> listInterfaceAddresses();

}  // namespace tesspipe::detail
