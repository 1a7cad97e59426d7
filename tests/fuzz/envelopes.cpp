// Key envelopes, prekey bundles, device key bundles and stored session states: what a key
// directory or a peer sends is refused cleanly, and an accepted record reads back from the text
// it writes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "client_core/crypto.hpp"
#include "fuzz_support.hpp"

namespace crypto = client_core::crypto;
using velmora::fuzz::check;

namespace {
// Fixed X25519 private keys (32 bytes 0x42 and 0x43), so every run is the same.
constexpr std::string_view own_private_key = "QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI=";
constexpr std::string_view prekey_private_key = "Q0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0M=";

std::span<const uint8_t> plaintext() { return crypto::bytes_of("chat key"); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);

  if (const auto envelope = crypto::parse_signal_key_envelope(text)) {
    const auto written = crypto::to_text(*envelope);
    check(written.has_value(), "an envelope that was read is written");
    const auto again = crypto::parse_signal_key_envelope(*written);
    check(again && *again == *envelope, "an envelope reads back from its own text");
    const crypto::SignalResponderKeys keys{crypto::SecretText(std::string(own_private_key)),
                                           crypto::SecretText(std::string(prekey_private_key)),
                                           std::nullopt};
    (void)crypto::accept_signal_session(*envelope, keys);
  }

  if (const auto bundle = crypto::signal_prekey_bundle_from_json(text)) {
    const auto written = crypto::to_json(*bundle);
    check(written.has_value(), "a prekey bundle that was read is written");
    const auto again = crypto::signal_prekey_bundle_from_json(*written);
    check(again && *again == *bundle, "a prekey bundle reads back from its own text");
  }
  // The server's bundle goes straight into the session set-up.
  (void)crypto::initiate_signal_session(own_private_key, text, plaintext());

  if (const auto identity = crypto::device_public_key_bundle_from_json(text)) {
    const auto written = crypto::to_json(*identity);
    check(written.has_value(), "a device key bundle that was read is written");
    const auto again = crypto::device_public_key_bundle_from_json(*written);
    check(again && *again == *identity, "a device key bundle reads back from its own text");
  }
  (void)crypto::decode_public_key(text);

  if (auto state = crypto::signal_session_state_from_json(text)) {
    const auto written = crypto::to_json(*state);
    check(written.has_value(), "a session state that was read is written");
    const auto again = crypto::signal_session_state_from_json(written->view());
    check(again && *again == *state, "a session state reads back from its own text");
  }
  (void)crypto::open_chat_key(own_private_key, text);
  return 0;
}
