// What the certificate hook leaves for the connection whose handshake it judged: OpenSSL
// only learns "verification failed", the connection reports our own message.
#pragma once

#include <optional>

#include "tesspipe/error.hpp"

namespace tesspipe::detail {

// Attached to each SSL object with SSL_set_app_data.
struct handshakeNotes {
  std::optional<Error> hookError;
};

}  // namespace tesspipe::detail
