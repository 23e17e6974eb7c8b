// Network endpoints as text: "host:port", "[v6]:port" or ":port".
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "tesspipe/error.hpp"

namespace tesspipe {

// Splits "host:port", "[v6]:port" or ":port"; the port must be a decimal 0..65535.
Result<std::pair<std::string, int>> splitHostPort(std::string_view addr);
// "host:port", or "[host]:port" when host contains a colon.
std::string joinHostPort(std::string_view host, int port);

}  // namespace tesspipe
