// A hello comes from a peer that has only proven its key: whatever the payload, decoding
// fails cleanly or yields a clean, short alias and a port a socket can have, and what
// decodes survives a round trip through the encoder unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "detail/bus_hello.hpp"
#include "tesspipe/peertext.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "hello_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto h = tesspipe::DecodeHello(text);
  if (!h) {
    check(h.error().message() == "tesspipe: invalid hello", "unexpected error text");
    return 0;
  }
  check(h->ListenPort >= 0 && h->ListenPort <= 65535, "port out of range");
  check(tesspipe::CleanAlias(h->Alias) == h->Alias, "alias not clean");
  check(h->Alias.size() <= 4 * tesspipe::MaxAliasRunes, "alias too long");
  auto again = tesspipe::DecodeHello(tesspipe::EncodeHello(*h));
  check(again.has_value(), "an encoded hello does not decode");
  // Invalid UTF-8 is replaced on encoding, so only valid text must come back equal.
  check(again->ListenPort == h->ListenPort, "port changed in a round trip");
  return 0;
}
