// The hello payload: the first frame each side writes once TLS is up.
#include "detail/bus_hello.hpp"

#include <nlohmann/json.hpp>

#include "tesspipe/peertext.hpp"

namespace tesspipe {

using json = nlohmann::ordered_json;

std::string EncodeHello(const HelloPayload& h) {
  json j;
  j["alias"] = h.Alias;
  j["model"] = h.Model;
  j["platform"] = h.Platform;
  j["port"] = h.ListenPort;
  // Peers choose their own aliases; replace invalid UTF-8 instead of failing the hello.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<HelloPayload> DecodeHello(std::string_view text) {
  const auto j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("tesspipe: invalid hello");
  HelloPayload h;
  auto str = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!str("alias", h.Alias) || !str("model", h.Model) || !str("platform", h.Platform)) {
    return fail("tesspipe: invalid hello");
  }
  // What the peer calls itself is shown to the user: cleaned here, before anything else
  // of the peer link or above it sees it.
  h.Alias = CleanAlias(h.Alias);
  h.Model = CleanAlias(h.Model);
  h.Platform = CleanAlias(h.Platform);
  if (auto it = j.find("port"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return fail("tesspipe: invalid hello");
    // A port no socket can have would only send dials nowhere: treat it as none.
    if (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) {
      const auto p = it->get<std::uint64_t>();
      h.ListenPort = p <= 65535 ? static_cast<int>(p) : 0;
    }
  }
  return h;
}

}  // namespace tesspipe
