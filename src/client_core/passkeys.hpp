// Passkey registration and sign-in with one USB FIDO2 key, and the key's PIN prompt.
//
// A ceremony is one blocking call on a background thread: check the server's origin against the
// API host and read its options (nothing touches a key before both pass), find the single
// connected key, run the CTAP2 command (asking for the PIN when the key needs one), and encode
// the credential JSON the caller forwards to the server. Nothing lives between two calls: the
// key is opened for one ceremony and closed when it returns, and no thread is started.
//
// The PIN prompt is always a separate desktop program, started with an argument vector: a
// pinentry spoken to over its line protocol (`ORVANE_PINENTRY`, else the usual pinentry names),
// else Zenity, else KDialog. The PIN only ever sits in wiping buffers and is never logged.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "client_core/crypto.hpp"
#include "client_core/webauthn.hpp"

namespace client_core::passkeys {

// ---- PIN prompt ---------------------------------------------------------------------------------

inline constexpr std::string_view pin_title = "Velmora \u2014 FIDO2 PIN";
inline constexpr std::string_view pin_description = "Enter the PIN for your FIDO2 security key";
inline constexpr std::string_view pin_prompt = "FIDO2 PIN:";
inline constexpr std::array<std::string_view, 4> default_pinentries = {
    "pinentry-gnome3", "pinentry-qt", "pinentry-gtk-2", "pinentry"};
inline constexpr std::size_t pinentry_buffer_bytes = 8192;

// Lines from a descriptor through a fixed buffer; everything it held is wiped when it goes.
class BufferedReader {
public:
  explicit BufferedReader(int fd, std::size_t capacity = pinentry_buffer_bytes);
  BufferedReader(const BufferedReader &) = delete;
  BufferedReader &operator=(const BufferedReader &) = delete;
  ~BufferedReader();

  // One line up to and including its line feed (the last line may lack one), valid until the
  // next call; none at the end of the stream or when reading fails.
  std::optional<std::string_view> read_line();

private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string line_;
};

enum class PinentryFailure {
  broken, // reading failed, or the pinentry closed its output
  error,  // an "ERR" line: every code counts as a cancellation
};

// Reads lines until one response ends: its "D " data (still percent-escaped) or none.
std::expected<std::optional<crypto::SecretText>, PinentryFailure>
read_pinentry_response(BufferedReader &reader);

// Undoes the percent escapes of a "D " line; none when an escape is malformed or the result is
// not UTF-8.
std::optional<crypto::SecretText> decode_pinentry_data(std::string_view data);

// The callback the WebAuthn client asks for a PIN.
struct LinuxFidoUi {
  // The PIN from the first prompt program that starts; none for any failure or a cancel.
  std::optional<crypto::SecretText> request_pin() const;
};

// ---- ceremonies ---------------------------------------------------------------------------------

// What a ceremony talks to; tests put a software authenticator and their own PIN source here.
struct CeremonyDevices {
  std::function<std::expected<std::unique_ptr<webauthn::UsbHidAccess>, std::string>()> open_usb_hid;
  std::function<std::optional<crypto::SecretText>()> request_pin;
};

// USB keys through libfido2, PINs through `LinuxFidoUi`.
CeremonyDevices linux_devices();

// The authenticator of the one connected key.
std::expected<std::unique_ptr<webauthn::Authenticator>, std::string>
usb_authenticator(const CeremonyDevices &devices);
std::expected<std::unique_ptr<webauthn::Authenticator>, std::string> linux_usb_authenticator();

// `api_url` is the endpoint the options came from: the origin must be https on its host.
// "register" is a C++ keyword.
std::expected<nlohmann::ordered_json, std::string>
register_passkey(std::string_view api_url, std::string_view origin, nlohmann::json options);
std::expected<nlohmann::ordered_json, std::string>
authenticate(std::string_view api_url, std::string_view origin, nlohmann::json options);

std::expected<nlohmann::ordered_json, std::string> register_passkey(const CeremonyDevices &devices,
                                                                    std::string_view api_url,
                                                                    std::string_view origin,
                                                                    const nlohmann::json &options);
std::expected<nlohmann::ordered_json, std::string> authenticate(const CeremonyDevices &devices,
                                                                std::string_view api_url,
                                                                std::string_view origin,
                                                                const nlohmann::json &options);

// Texts of the ceremonies' failures.
inline constexpr std::string_view no_key_text =
    "no accessible FIDO2 USB key found; connect the key and check /dev/hidraw permissions";
inline constexpr std::string_view several_keys_text =
    "multiple FIDO2 USB keys are connected; leave only the key you want to use";
inline constexpr std::string_view not_ctap2_text =
    "the connected USB key does not support CTAP2/FIDO2";
inline constexpr std::string_view cancelled_text = "Cancelled";

} // namespace client_core::passkeys
