// Passkey ceremony options from the server and the origins they name: options are read or
// refused with a reason, and base64url has one spelling per byte string.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.hpp"

#include "client_core/webauthn.hpp"
#include "common/strict_json.hpp"
#include "fuzz_support.hpp"

namespace wa = client_core::webauthn;
using velmora::fuzz::check;

namespace {
constexpr std::string_view api_url = "https://api.example.com";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  if (const auto bytes = wa::base64url_decode(text)) {
    std::string_view unpadded = text;
    while (unpadded.ends_with('='))
      unpadded.remove_suffix(1);
    check(wa::base64url_encode(*bytes) == unpadded, "base64url is canonical");
  }
  if (const auto origin = wa::check_origin(api_url, text))
    check(wa::check_origin(api_url, origin->serialised).has_value(),
          "a checked origin passes again in its serialised form");

  const auto options = common::strict_json::parse(text);
  if (!options) return 0;
  const auto origin = wa::check_origin(api_url, "https://api.example.com:8443/");
  check(origin.has_value(), "the API host on another port is its origin");
  (void)wa::read_creation_options(*options, *origin);
  (void)wa::read_request_options(*options, *origin);
  return 0;
}
