/*
 * Builds the errors every client core operation returns, opens a `ClientCore` on a database, and
 * describes this computer and time zones as text or seconds. Opening pairs a store with an
 * endpoint: `open_database` takes the endpoint from the environment, while `open_account_database`
 * reuses that of the object it is called on. The computer's descriptions come from environment
 * variables, which pass a UTF-8 check before `first_chars` cuts them, since that function relies
 * on well-formed text.
 */
#include "client_core/service/client_core.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/clock.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

constexpr std::string_view fallback_device_name = "Velmora Desktop";
// Both limits count characters, not bytes: 191 characters of four bytes each take 764 bytes.
constexpr std::size_t device_name_chars = 191;
constexpr std::size_t time_zone_chars = 160;

// The first `count` characters of well-formed UTF-8.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  while (i < text.size() && count > 0) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the character's length, so the cut never falls inside one. For
    // "aé" and a count of 2, `i` goes 0, 1, 3. A stray continuation byte would be misread as a
    // lead, which is why the text must be valid.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    i += length;
    --count;
  }
  return text.substr(0, std::min(i, text.size()));
}

// An environment variable that is set and holds UTF-8 text.
std::optional<std::string_view> env_text(const char *name) {
  const char *value = std::getenv(name);
  // The null test has to come first, because a null pointer must not be turned into a string view.
  // The returned view points into the environment's own storage, so the callers copy what they
  // keep.
  if (value == nullptr || !common::utf8::valid(value)) return std::nullopt;
  return std::string_view(value);
}

// Two decimal digits; a sign in their place is refused (it would turn "+-5:30" into -4:30).
std::optional<int64_t> two_digits(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
    return std::nullopt;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

} // namespace

// ---- CoreError ------------------------------------------------------------------------------

CoreError CoreError::database(storage::StoreError error) {
  // The store's error is kept whole beside an empty `text_`, so callers can inspect it through
  // `database_error()`; its wording is added only in `to_string`.
  CoreError out(Kind::database, {});
  out.database_ = std::move(error);
  return out;
}

CoreError CoreError::chat_missing(int64_t chat_id) {
  CoreError out(Kind::chat_missing, {});
  out.chat_id_ = chat_id;
  return out;
}

CoreError CoreError::empty_body() { return CoreError(Kind::empty_body, {}); }
CoreError CoreError::message(std::string text) { return CoreError(Kind::message, std::move(text)); }
CoreError CoreError::invalid(std::string text) { return CoreError(Kind::invalid, std::move(text)); }
CoreError CoreError::file(std::string text) { return CoreError(Kind::file, std::move(text)); }
CoreError CoreError::crypto(std::string text) { return CoreError(Kind::crypto, std::move(text)); }

std::string CoreError::to_string() const {
  switch (kind_) {
  case Kind::database:
    return "database error: " + (database_ ? database_->message() : text_);
  case Kind::chat_missing:
    return "chat " + std::to_string(chat_id_) + " does not exist";
  case Kind::empty_body:
    return "message body is empty";
  case Kind::message:
  case Kind::invalid:
  case Kind::file:
  case Kind::crypto:
    return text_;
  }
  return text_;
}

// ---- constructors ---------------------------------------------------------------------------

ClientCore::ClientCore(storage::SqliteStore store,
                       protocol::server_endpoint::ServerEndpoint endpoint)
    : store_(std::move(store)), endpoint_(std::move(endpoint)) {}

CoreResult<ClientCore> ClientCore::open_database(std::filesystem::path path) {
  auto store = storage::SqliteStore::open(std::move(path));
  if (!store) return std::unexpected(CoreError::database(std::move(store.error())));
  ClientCore core(std::move(*store),
                  protocol::server_endpoint::ServerEndpoint::from_env_or_default());
  // Best effort here: a failure is tried again before the first file send or edit.
  (void)core.recover_interrupted_writes();
  return core;
}

// This object is left as it is: its endpoint is copied, and the new object has its own store
// connection.
CoreResult<ClientCore>
ClientCore::open_account_database(const std::filesystem::path &data_folder,
                                  storage::account_storage::Selection selection) const {
  auto store = storage::SqliteStore::open(
      storage::account_storage::database(data_folder, selection.legacy, selection.active));
  if (!store) return std::unexpected(CoreError::database(std::move(store.error())));
  return ClientCore(std::move(*store), endpoint_);
}

// ---- clock and this computer ----------------------------------------------------------------

int64_t unix_now() { return common::clock::now_unix(); }

std::optional<int64_t> parse_timezone_offset(std::string_view zone) {
  const std::string_view text = common::utf8::trim(zone);
  // An empty zone counts as UTC, the same as "Z".
  if (text.empty() || text.back() == 'Z') return 0;
  // The first sign found is taken as the zone's, so the input must be the zone text alone. In a
  // full timestamp a hyphen of the date would be found first and the parse would fail.
  const std::size_t sign_at = text.find_first_of("+-");
  if (sign_at == std::string_view::npos) return std::nullopt;
  const int64_t sign = text[sign_at] == '-' ? -1 : 1;
  const std::string_view rest = text.substr(sign_at + 1);
  if (rest.size() < 5 || rest[2] != ':') return std::nullopt;
  const auto hours = two_digits(rest.substr(0, 2));
  const auto minutes = two_digits(rest.substr(3, 2));
  if (!hours || !minutes || *hours >= 24 || *minutes >= 60) return std::nullopt;
  // The sign covers hours and minutes together: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
  return sign * (*hours * 3600 + *minutes * 60);
}

std::string local_device_name() {
  std::optional<std::string_view> name = env_text("COMPUTERNAME");
  // HOSTNAME is asked only when COMPUTERNAME is unset or not UTF-8; a blank COMPUTERNAME leads to
  // the fallback name.
  if (!name) name = env_text("HOSTNAME");
  if (name) {
    const std::string_view trimmed = first_chars(common::utf8::trim(*name), device_name_chars);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback_device_name);
}

std::optional<std::string> local_location_hint() {
  const auto zone = env_text("TZ");
  if (!zone) return std::nullopt;
  const std::string_view trimmed = common::utf8::trim(*zone);
  if (trimmed.empty()) return std::nullopt;
  // The limit applies to the zone alone; the 11 characters of the prefix come on top.
  return "Time zone: " + std::string(first_chars(trimmed, time_zone_chars));
}

} // namespace client_core::service
