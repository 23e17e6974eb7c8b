// The hello that both sides of a new connection send after TLS.
#pragma once

#include <string>
#include <string_view>

#include "tesspipe/error.hpp"
#include "tesspipe/peer.hpp"

namespace tesspipe {

// JSON with the keys "alias", "model", "platform", "port", always all four, in order.
std::string EncodeHello(const HelloPayload& h);
// Missing keys leave empty text and port 0; alias, model and platform come cleaned
// (CleanAlias). Text that is not such an object fails with "tesspipe: invalid hello".
Result<HelloPayload> DecodeHello(std::string_view json);

}  // namespace tesspipe
