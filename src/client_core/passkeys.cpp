/*
 * Runs a passkey registration or sign-in against one USB security key and collects the key's PIN
 * from a separate prompt program. Both ceremonies take the same path: check origin and options,
 * open the key, hash the client data, run the command inside with_pin, then build the JSON through
 * encoded. with_pin reaches the prompt through a callback in CeremonyDevices, which on Linux leads
 * to a pinentry read line by line through BufferedReader, or to a dialog program whose whole
 * output is the PIN. Ceremonies report failures as text; the prompt code returns an empty
 * optional, so with_pin cannot tell a cancelled prompt from a broken one.
 */
#include "client_core/passkeys.hpp"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <unistd.h>
#include <vector>

#include "common/json.hpp"

#include "client_core/child_process.hpp"
#include "client_core/fido2_usb.hpp"
#include "common/utf8.hpp"

namespace client_core::passkeys {
namespace {

// Moves to a larger buffer by hand so no copy of a secret is left in freed memory.
void append_wiping(std::string &out, std::string_view bytes) {
  // Letting std::string grow by itself would free the old block with its contents intact. The new
  // block at least doubles: with capacity 256 and 250 bytes held, adding 10 needs 260, so max(512,
  // 260) + 1 = 513 bytes are reserved.
  if (out.size() + bytes.size() > out.capacity()) {
    std::string bigger;
    bigger.reserve(std::max<std::size_t>(2 * out.capacity(), out.size() + bytes.size()) + 1);
    bigger.append(out);
    crypto::wipe(out.data(), out.capacity());
    out.swap(bigger);
  }
  out.append(bytes);
}

// Trailing carriage returns and line feeds, all of them.
std::string_view without_line_end(std::string_view line) {
  // Spaces are kept, since they may belong to a PIN. Input made only of line ends gives an empty
  // view.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// Accepts both letter cases; -1 lets decode_pinentry_data reject a malformed escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- the pinentry dialogue --------------------------------------------------------------------

bool command(child_process::Child &child, BufferedReader &reader, std::string_view line) {
  // The text must hold no line feed of its own, or the program would see two commands and its
  // responses would fall out of step with the reads. Data in the response is dropped here, which
  // is why GETPIN is sent separately.
  std::string text(line);
  text += '\n';
  return child.write_all(text) && read_pinentry_response(reader).has_value();
}

std::optional<crypto::SecretText> pinentry_dialogue(child_process::Child &child) {
  if (child.input_fd() < 0 || child.output_fd() < 0) return std::nullopt;
  BufferedReader reader(child.output_fd(), pinentry_buffer_bytes);
  // The first response read is the greeting a pinentry sends unasked. Each command then waits for
  // its own OK, and the chain stops at the first failure, so GETPIN is never sent after a refused
  // command.
  const bool ready = read_pinentry_response(reader).has_value() &&
                     command(child, reader, "SETTITLE Velmora") &&
                     command(child, reader, "SETDESC " + std::string(pin_description)) &&
                     command(child, reader, "SETPROMPT " + std::string(pin_prompt));
  if (!ready) {
    // Ends at once: the pipes close and a pinentry still running is stopped and reaped.
    child.abandon();
    return std::nullopt;
  }
  // Starts as broken, so a GETPIN that could not be written ends like an answer that never came.
  std::expected<std::optional<crypto::SecretText>, PinentryFailure> answer =
      std::unexpected(PinentryFailure::broken);
  if (child.write_all("GETPIN\n")) answer = read_pinentry_response(reader);
  (void)child.write_all("BYE\n");
  // Both pipes close before the wait, so a program that ignores BYE still sees the end of its
  // input instead of both sides waiting for each other.
  child.close_input();
  child.close_output();
  (void)child.wait();
  // The outer test catches an ERR line or a lost connection, the inner one an OK that came without
  // a data line.
  if (!answer || !*answer) return std::nullopt;
  return decode_pinentry_data((*answer)->view());
}

// ---- the dialog programs ----------------------------------------------------------------------

std::optional<crypto::SecretText> dialog_outcome(child_process::Child &child) {
  std::string output;
  output.reserve(256);
  char chunk[512];
  bool read_failed = false;
  for (;;) {
    const ssize_t n = ::read(child.output_fd(), chunk, sizeof chunk);
    // An interrupted read has delivered nothing and is repeated. Any other error ends the loop and
    // sets read_failed, so a partly read PIN is not returned.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    append_wiping(output, std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  crypto::wipe(chunk, sizeof chunk);
  child.close_output();
  // The output is drained to its end before this wait, because a child blocked on a full pipe
  // would never exit.
  const std::optional<int> status = child.wait();
  std::optional<crypto::SecretText> pin;
  // Both dialog programs exit with a non-zero status on cancel. An empty optional from wait() also
  // compares unequal to 0. Empty output with status 0 gives an empty PIN, not a missing one.
  if (!read_failed && status == 0 && common::utf8::valid(output))
    pin = crypto::SecretText(without_line_end(output));
  crypto::wipe(output);
  return pin;
}

std::optional<crypto::SecretText> ask_dialog_programs() {
  const std::vector<std::vector<std::string>> programs = {
      {"zenity", "--password", "--title=" + std::string(pin_title)},
      {"kdialog", "--title", std::string(pin_title), "--password", std::string(pin_description)},
  };
  // Only a failed spawn moves on to the next program. Once Zenity has started its outcome is
  // final, so cancelling it does not bring up KDialog.
  for (const auto &argv : programs) {
    auto child =
        child_process::spawn(argv, {child_process::Stream::null, child_process::Stream::pipe});
    if (child) return dialog_outcome(*child);
  }
  return std::nullopt;
}

std::vector<std::string> pinentry_candidates() {
  const char *configured = std::getenv("ORVANE_PINENTRY");
  // A usable setting replaces the default list instead of leading it: if that program does not
  // start, request_pin goes on to the dialog programs. The value becomes a single argument, so
  // options written after a space are not split off.
  if (configured != nullptr && common::utf8::valid(configured) &&
      !common::utf8::is_blank(configured))
    return {configured};
  return {default_pinentries.begin(), default_pinentries.end()};
}

// ---- ceremonies ---------------------------------------------------------------------------------

constexpr int max_pin_prompts = 3;

// The wording that differs between the two ceremonies. The views own nothing, so they must point
// at text that lasts as long as the program, as the literals below do.
struct CeremonyTexts {
  std::string_view options;
  std::string_view failed;
  std::string_view advice;
};

constexpr CeremonyTexts registration_texts{
    "invalid passkey registration options: ", "FIDO2 security-key registration failed: ",
    ". Connect one CTAP2-compatible USB key, make sure Linux grants access to /dev/hidraw and a "
    "PIN prompt (pinentry, Zenity or KDialog) is available, then touch the key when it flashes"};
constexpr CeremonyTexts authentication_texts{
    "invalid passkey authentication options: ", "FIDO2 security-key authentication failed: ",
    ". Connect the USB key that holds this passkey, make sure Linux grants access to /dev/hidraw "
    "and a PIN prompt (pinentry, Zenity or KDialog) is available, then touch the key when it "
    "flashes"};

// Used only for errors that come out of with_pin. Failures in the origin, the options or the
// search for the key return their own text without this advice.
std::string ceremony_failure(const CeremonyTexts &texts, std::string_view description) {
  std::string out(texts.failed);
  out += description;
  out += texts.advice;
  return out;
}

// Runs one authenticator command, asking for the PIN when the key needs one. A missing PIN is a
// cancellation; a wrong PIN asks again a few times (the key counts the tries itself too).
template <class Result, class Call>
std::expected<Result, std::string> with_pin(webauthn::Authenticator &authenticator,
                                            webauthn::UserVerification verification,
                                            const CeremonyDevices &devices, Call call) {
  // With verification discouraged the first attempt goes out without a PIN, even on a key that has
  // one; the key can still demand it through pin_required.
  bool need_pin =
      authenticator.has_pin() && verification != webauthn::UserVerification::discouraged;
  std::optional<crypto::SecretText> pin;
  for (int prompts = 0;;) {
    if (need_pin) {
      // Drops the rejected PIN before the next prompt opens. If no request_pin callback is set,
      // the PIN stays empty and the ceremony counts as cancelled.
      pin.reset();
      if (devices.request_pin) pin = devices.request_pin();
      ++prompts;
      if (!pin) return std::unexpected(std::string(cancelled_text));
    }
    // A null pointer means no PIN. Otherwise it points at the local above, which the next round
    // resets, so the call must not keep it.
    std::expected<Result, webauthn::AuthenticatorError> result = call(pin ? &*pin : nullptr);
    if (result) return std::move(*result);
    using Kind = webauthn::AuthenticatorError::Kind;
    const Kind kind = result.error().kind;
    // Three wrong PINs end the loop: after the first and second, prompts is 1 and 2, both below 3,
    // so it asks again; after the third, 3 < 3 fails and the error is returned. A pin_required
    // that arrives although a PIN was given is returned too, which keeps the loop from running
    // forever.
    if ((kind == Kind::pin_required && !pin) ||
        (kind == Kind::pin_invalid && pin && prompts < max_pin_prompts)) {
      need_pin = true;
      continue;
    }
    return std::unexpected(std::move(result.error().description));
  }
}

// Ceremonies report errors by value, so an exception thrown while the JSON is built becomes text
// here instead of reaching the caller.
template <class Build> std::expected<nlohmann::ordered_json, std::string> encoded(Build build) {
  try {
    return build();
  } catch (const std::exception &ex) {
    return std::unexpected("could not encode passkey credential: " + std::string(ex.what()));
  }
}

} // namespace

// ---- PIN prompt ---------------------------------------------------------------------------------

BufferedReader::BufferedReader(int fd, std::size_t capacity) : fd_(fd) {
  // A read of zero bytes returns 0, which read_line would take for the end of the stream, so the
  // buffer holds at least one byte.
  buffer_.resize(capacity == 0 ? 1 : capacity);
  line_.reserve(256);
}

// The descriptor stays open; closing it is left to the code that passed it in.
BufferedReader::~BufferedReader() {
  crypto::wipe(buffer_);
  crypto::wipe(line_);
}

std::optional<std::string_view> BufferedReader::read_line() {
  // The new line is appended to line_, so the wipe has to leave it empty as well as overwritten.
  crypto::wipe(line_);
  for (;;) {
    // Refills only when every buffered byte has been handed out. If one read brings "OK\nD 12",
    // the first call takes 3 bytes and returns "OK\n"; the next takes the remaining 4, then reads
    // again for the rest of that line.
    if (start_ == end_) {
      ssize_t n;
      do {
        n = ::read(fd_, buffer_.data(), buffer_.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::nullopt;
      if (n == 0) {
        // The stream ended in the middle of a line, which is still handed over. The following call
        // meets the end with nothing collected and returns none.
        if (line_.empty()) return std::nullopt;
        return std::string_view(line_);
      }
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::string_view available(buffer_.data() + start_, end_ - start_);
    const std::size_t feed = available.find('\n');
    const std::size_t take = feed == std::string_view::npos ? available.size() : feed + 1;
    append_wiping(line_, available.substr(0, take));
    // Wiped as soon as it is copied, so a PIN does not stay in the buffer until a later read
    // happens to overwrite it.
    crypto::wipe(buffer_.data() + start_, take);
    start_ += take;
    if (feed != std::string_view::npos) return std::string_view(line_);
  }
}

std::expected<std::optional<crypto::SecretText>, PinentryFailure>
read_pinentry_response(BufferedReader &reader) {
  std::optional<crypto::SecretText> data;
  for (;;) {
    const std::optional<std::string_view> read = reader.read_line();
    if (!read) return std::unexpected(PinentryFailure::broken);
    const std::string_view line = without_line_end(*read);
    if (line.empty()) continue;
    if (line.starts_with("D ")) {
      // Copied because the next read_line wipes the text behind this view. The data is held until
      // an OK confirms it; an ERR or a lost stream discards it.
      data = crypto::SecretText(line.substr(2));
    } else if (line == "OK" || line.starts_with("OK ")) {
      return data;
    } else if (line == "ERR" || line.starts_with("ERR ")) {
      return std::unexpected(PinentryFailure::error);
    }
    // Status lines, comments and anything else are skipped.
  }
}

std::optional<crypto::SecretText> decode_pinentry_data(std::string_view data) {
  std::string out;
  // Decoding never lengthens the text, so this one reservation is enough and no reallocation
  // leaves part of a PIN behind in freed memory.
  out.reserve(data.size());
  bool ok = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '%') {
      out += data[i];
      continue;
    }
    // Both digits must lie inside the data: "%41" has size 3 and passes with 0 + 2 < 3, while "%4"
    // has size 2 and is rejected.
    if (i + 2 >= data.size()) {
      ok = false;
      break;
    }
    const int high = hex_digit(data[i + 1]);
    const int low = hex_digit(data[i + 2]);
    if (high < 0 || low < 0) {
      ok = false;
      break;
    }
    // For "%25" the digits are 2 and 5, giving 2 * 16 + 5 = 37, a literal percent sign. It is not
    // examined again, so "%2541" decodes to "%41".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  std::optional<crypto::SecretText> pin;
  if (ok && common::utf8::valid(out)) pin = crypto::SecretText(std::string_view(out));
  crypto::wipe(out);
  return pin;
}

std::optional<crypto::SecretText> LinuxFidoUi::request_pin() const {
  for (const std::string &candidate : pinentry_candidates()) {
    auto child = child_process::spawn({candidate},
                                      {child_process::Stream::pipe, child_process::Stream::pipe});
    // The first pinentry that starts decides, whatever its dialogue gives.
    if (child) return pinentry_dialogue(*child);
  }
  // Reached only when no pinentry candidate could be started.
  return ask_dialog_programs();
}

// ---- ceremonies ---------------------------------------------------------------------------------

CeremonyDevices linux_devices() {
  return CeremonyDevices{
      [] { return fido2_usb::open_usb_hid(); },
      [] { return LinuxFidoUi{}.request_pin(); },
  };
}

std::expected<std::unique_ptr<webauthn::Authenticator>, std::string>
usb_authenticator(const CeremonyDevices &devices) {
  // Calling an empty std::function would throw, so a missing callback is turned into an error text
  // first.
  if (!devices.open_usb_hid)
    return std::unexpected(std::string("could not initialize Linux USB HID access: no access"));
  auto access = devices.open_usb_hid();
  if (!access)
    return std::unexpected("could not initialize Linux USB HID access: " + access.error());
  auto keys = (*access)->list();
  if (!keys) return std::unexpected("could not enumerate FIDO2 USB keys: " + keys.error());
  // After these two checks exactly one key is left, so front() is valid and no key is chosen on
  // the user's behalf.
  if (keys->empty()) return std::unexpected(std::string(no_key_text));
  if (keys->size() > 1) return std::unexpected(std::string(several_keys_text));
  // `access` is destroyed when this function returns, so the authenticator has to work without it.
  auto authenticator = (*access)->open(keys->front());
  // The key's own initialisation error says nothing more useful to the user.
  if (!authenticator) return std::unexpected(std::string(not_ctap2_text));
  return std::move(*authenticator);
}

std::expected<std::unique_ptr<webauthn::Authenticator>, std::string> linux_usb_authenticator() {
  return usb_authenticator(linux_devices());
}

std::expected<nlohmann::ordered_json, std::string> register_passkey(const CeremonyDevices &devices,
                                                                    std::string_view api_url,
                                                                    std::string_view origin_text,
                                                                    const nlohmann::json &options) {
  auto origin = webauthn::check_origin(api_url, origin_text);
  if (!origin) return std::unexpected("invalid passkey origin: " + origin.error());
  auto creation = webauthn::read_creation_options(options, *origin);
  if (!creation) return std::unexpected(std::string(registration_texts.options) + creation.error());

  auto authenticator = usb_authenticator(devices);
  if (!authenticator) return std::unexpected(std::move(authenticator.error()));

  // The same bytes are used twice: hashed into the request and returned in the JSON. The server
  // hashes the text it receives, so serialising it anew for the result could break the match.
  const std::string client_data =
      webauthn::client_data_json("webauthn.create", creation->challenge, *origin);
  // Only the request is moved out; the attestation in `creation` is still read when the result is
  // encoded.
  webauthn::MakeCredentialRequest request = std::move(creation->request);
  request.client_data_hash = crypto::sha256(crypto::bytes_of(client_data));
  // The lambda can run once per PIN attempt, so it must leave `request` usable for another round.
  auto made = with_pin<webauthn::MadeCredential>(
      **authenticator, request.user_verification, devices, [&](const crypto::SecretText *pin) {
        return (*authenticator)->make_credential(request, pin);
      });
  if (!made) return std::unexpected(ceremony_failure(registration_texts, made.error()));
  return encoded(
      [&] { return webauthn::registration_json(*made, client_data, creation->attestation); });
}

std::expected<nlohmann::ordered_json, std::string> authenticate(const CeremonyDevices &devices,
                                                                std::string_view api_url,
                                                                std::string_view origin_text,
                                                                const nlohmann::json &options) {
  auto origin = webauthn::check_origin(api_url, origin_text);
  if (!origin) return std::unexpected("invalid passkey origin: " + origin.error());
  auto requested = webauthn::read_request_options(options, *origin);
  if (!requested)
    return std::unexpected(std::string(authentication_texts.options) + requested.error());

  auto authenticator = usb_authenticator(devices);
  if (!authenticator) return std::unexpected(std::move(authenticator.error()));

  // The key's signature covers the hash of this text, so assertion_json must get the same string.
  // The type differs from the one used for registration, which keeps the two kinds of answer
  // apart.
  const std::string client_data =
      webauthn::client_data_json("webauthn.get", requested->challenge, *origin);
  webauthn::GetAssertionRequest request = std::move(requested->request);
  request.client_data_hash = crypto::sha256(crypto::bytes_of(client_data));
  auto assertion = with_pin<webauthn::Assertion>(
      **authenticator, request.user_verification, devices,
      [&](const crypto::SecretText *pin) { return (*authenticator)->get_assertion(request, pin); });
  if (!assertion) return std::unexpected(ceremony_failure(authentication_texts, assertion.error()));
  return encoded([&] { return webauthn::assertion_json(*assertion, client_data); });
}

std::expected<nlohmann::ordered_json, std::string>
register_passkey(std::string_view api_url, std::string_view origin, nlohmann::json options) {
  // The call blocks until the ceremony is over, so the by-value options outlive the reference
  // passed on.
  return register_passkey(linux_devices(), api_url, origin, options);
}

std::expected<nlohmann::ordered_json, std::string>
authenticate(std::string_view api_url, std::string_view origin, nlohmann::json options) {
  return authenticate(linux_devices(), api_url, origin, options);
}

} // namespace client_core::passkeys
