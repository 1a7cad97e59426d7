/*
 * Stores secrets as text entries in the desktop keyring through libsecret, behind a replaceable
 * backend, and keeps copies of entries other than sessions in a process-wide map. Reads try the
 * map first and then the backend; writes and removals go to the backend first, so the map changes
 * only after the keyring has accepted. A session travels as JSON; a database key is kept as base64
 * and handed out as hex. Session and private entries carry the account's prefix, while a database
 * key is named after its path. The backend slot, the map and key creation each have their own
 * mutex.
 */
#include "client_core/secure_storage.hpp"

#include <array>
#include <charconv>
#include <map>
#include <mutex>
#include <vector>

#include <libsecret/secret.h>
#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "common/encoding.hpp"
#include "common/poisonable_mutex.hpp"
#include "common/sha256.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace client_core::secure_storage {
namespace {

constexpr std::string_view session_entry = "active-session";
constexpr std::string_view private_prefix = "private-";
constexpr std::string_view database_key_prefix = "database-key-";
// Raw length: the key takes 44 characters as padded base64 in the keyring and 64 as hex for the
// caller.
constexpr std::size_t database_key_bytes = 32;
// Half of the 64 hex digits of a SHA-256. Another value would rename the entries, and keys already
// stored would no longer be found.
constexpr std::size_t database_key_name_digits = 32;

constexpr std::string_view invalid_key_text = "the database key in secure storage is invalid";
constexpr std::string_view invalid_key_length_text =
    "the database key in secure storage has an invalid length";
constexpr std::string_view missing_key_text = "the database key in secure storage is missing";
constexpr std::string_view cache_unavailable_text = "secure storage cache is unavailable";
constexpr std::string_view invalid_session_text =
    "the authentication session in secure storage is invalid";
constexpr std::string_view encode_session_text = "could not encode the authentication session";

// Compares the ending because entry_name may put an account in front: "active-session" and
// "account-7:active-session" both match. Names that match bypass the cache in get and set.
bool is_session_name(std::string_view full_name) { return full_name.ends_with(session_entry); }

std::string with_reason(std::string_view prefix, std::string_view reason) {
  std::string text(prefix);
  text += reason;
  return text;
}

// ---- Secret Service backend ------------------------------------------------------------------

const SecretSchema item_schema = {"org.orvane.Velmora.Secret",
                                  SECRET_SCHEMA_DONT_MATCH_NAME,
                                  {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                  0,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};

// Part of every search, store and clear, so a new value would hide the items already stored. The
// application attribute below is written but not searched by.
constexpr const char *item_target = "default";
constexpr const char *item_application = "velmora";

// Frees the GError a library call may leave behind. Such calls expect a null error on entry, so an
// owner is used again only after its error was found null.
struct ErrorOwner {
  GError *error = nullptr;
  ~ErrorOwner() {
    if (error != nullptr) g_error_free(error);
  }
};

// libsecret reads an item whose unlock prompt failed or was dismissed as no item at all; a caller
// must not take a locked keyring for a missing secret (a database key would look lost).
constexpr std::string_view locked_text =
    "Platform secure storage is locked; unlock the keyring and try again";

// The error must not be null. D-Bus and GIO errors concern reaching the service and get the access
// wording; other domains are reported as a failure of the storage itself.
std::string describe(const GError *error) {
  const std::string message = error->message != nullptr ? error->message : "unknown error";
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
    return "Couldn't access platform secure storage: " + message;
  return "Platform secure storage failure: " + message;
}

// The items a search found; an entry is meant to match one.
class ItemList {
public:
  // Takes over the list and a reference to each item. Null is GLib's empty list: its size is 0,
  // nothing in it is locked and freeing it does nothing.
  explicit ItemList(GList *items) : items_(items) {}
  ItemList(const ItemList &) = delete;
  ItemList &operator=(const ItemList &) = delete;
  ~ItemList() { g_list_free_full(items_, g_object_unref); }

  std::size_t size() const { return g_list_length(items_); }
  // Needs a list with at least one item, since it reads through the head; callers check size()
  // first.
  SecretRetrievable *first() const { return SECRET_RETRIEVABLE(items_->data); }
  // Items the unlock prompt left locked (or that were searched without unlocking).
  bool any_locked() const {
    for (GList *item = items_; item != nullptr; item = item->next)
      if (secret_item_get_locked(SECRET_ITEM(item->data)) != FALSE) return true;
    return false;
  }

  // "Entry is matched by N credentials: …" with the items' labels.
  std::string ambiguity() const {
    std::string labels;
    for (GList *item = items_; item != nullptr; item = item->next) {
      // The label is a new string on each turn and has to be freed; a null label is shown as empty
      // quotes.
      gchar *label = secret_retrievable_get_label(SECRET_RETRIEVABLE(item->data));
      if (!labels.empty()) labels += ", ";
      labels += '"';
      labels += label != nullptr ? label : "";
      labels += '"';
      g_free(label);
    }
    return "Entry is matched by " + std::to_string(size()) + " credentials: " + labels;
  }

private:
  GList *items_;
};

// The caller owns the returned list. Null comes back both when nothing matches and when a call
// fails, so failure.error has to be looked at before the list is taken as empty.
GList *search(std::string_view service, std::string_view name, SecretSearchFlags flags,
              ErrorOwner &failure) {
  SecretService *secret_service =
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &failure.error);
  if (secret_service == nullptr) return nullptr;
  // The C functions need terminated strings, which a string_view does not promise.
  const std::string service_text(service), name_text(name);
  GHashTable *attributes =
      secret_attributes_build(&item_schema, "service", service_text.c_str(), "username",
                              name_text.c_str(), "target", item_target, nullptr);
  GList *items = secret_service_search_sync(secret_service, &item_schema, attributes, flags,
                                            nullptr, &failure.error);
  g_hash_table_unref(attributes);
  g_object_unref(secret_service);
  return items;
}

class SecretServiceBackend final : public KeyringBackend {
public:
  std::expected<void, std::string> open_entry(std::string_view service,
                                              std::string_view name) override {
    // Does not contact the keyring; it only checks that both texts can pass through the C calls. A
    // zero byte would end the name early at c_str(), so "a", zero, "b" would address the entry
    // "a".
    for (const auto &[attribute, value] : {std::pair{"service", service}, {"username", name}}) {
      if (value.find('\0') != std::string_view::npos ||
          !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
        return std::unexpected(std::string("Attribute ") + attribute +
                               " is invalid: not a UTF-8 text");
    }
    return {};
  }

  // An empty result tells the caller that there is no secret, and database_key_hex may then create
  // a new key. Locked, ambiguous and unreadable entries therefore come back as errors.
  std::expected<std::optional<std::string>, std::string>
  read_password(std::string_view service, std::string_view name) override {
    ErrorOwner failure;
    // SECRET_SEARCH_ALL returns all matches instead of the first, which is what makes duplicates
    // visible below. SECRET_SEARCH_UNLOCK may show a prompt, so this call can block on the user.
    ItemList items(search(service, name,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                          failure));
    if (failure.error != nullptr) {
      // A failed unlock prompt may come back as an error: a locked item still reads as locked.
      ErrorOwner again;
      // Searches without the unlock flag, so no second prompt appears. It has its own error owner
      // because the first error is still needed if the items turn out not to be locked.
      ItemList plain(search(service, name, SECRET_SEARCH_ALL, again));
      if (again.error == nullptr && plain.any_locked())
        return std::unexpected(std::string(locked_text));
      return std::unexpected(describe(failure.error));
    }
    if (items.size() == 0) return std::optional<std::string>{};
    // Two matches give no way to tell which secret is right, so neither is used. This comes before
    // the lock check: a duplicate entry is reported as ambiguous even when one of its items is
    // locked.
    if (items.size() > 1) return std::unexpected(items.ambiguity());
    if (items.any_locked()) return std::unexpected(std::string(locked_text));
    SecretValue *secret =
        secret_retrievable_retrieve_secret_sync(items.first(), nullptr, &failure.error);
    if (failure.error != nullptr) return std::unexpected(describe(failure.error));
    if (secret == nullptr) return std::optional<std::string>{};
    gsize length = 0;
    // The bytes belong to secret, so the text is copied out before the unref below. They are
    // checked by length, without relying on a terminator.
    const gchar *bytes = secret_value_get(secret, &length);
    std::optional<std::string> value;
    if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
      value = std::string(bytes, length);
    secret_value_unref(secret); // the library wipes its copy
    if (!value) return std::unexpected(std::string("Data is not UTF-8 encoded"));
    return value;
  }

  std::expected<void, std::string> write_password(std::string_view service, std::string_view name,
                                                  std::string_view value) override {
    const std::string service_text(service), name_text(name);
    std::string secret(value);
    const std::string label = "Velmora " + name_text;
    ErrorOwner failure;
    // An item in the default collection with the same attributes is updated instead of being
    // stored a second time.
    const gboolean stored = secret_password_store_sync(
        &item_schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
        &failure.error, "service", service_text.c_str(), "username", name_text.c_str(), "target",
        item_target, "application", item_application, nullptr);
    // Comes before the checks, so their early returns cannot skip it.
    crypto::wipe(secret);
    if (failure.error != nullptr) return std::unexpected(describe(failure.error));
    if (!stored) return std::unexpected(std::string("Platform secure storage failure: not stored"));
    return {};
  }

  // Returns whether something was removed; an entry that does not exist gives false, not an error.
  std::expected<bool, std::string> delete_credential(std::string_view service,
                                                     std::string_view name) override {
    {
      ErrorOwner failure;
      // Only counts the matches: the clear call below deletes every unlocked item that fits, so an
      // ambiguous entry has to be refused first. There is no unlock flag, so the search raises no
      // prompt.
      ItemList items(search(service, name, SECRET_SEARCH_ALL, failure));
      if (failure.error != nullptr) return std::unexpected(describe(failure.error));
      if (items.size() > 1) return std::unexpected(items.ambiguity());
    }
    const std::string service_text(service), name_text(name);
    ErrorOwner failure;
    const gboolean removed = secret_password_clear_sync(
        &item_schema, nullptr, &failure.error, "service", service_text.c_str(), "username",
        name_text.c_str(), "target", item_target, nullptr);
    if (failure.error != nullptr) return std::unexpected(describe(failure.error));
    return removed != FALSE;
  }
};

struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<KeyringBackend> backend;
};

BackendSlot &backend_slot() {
  static BackendSlot slot;
  return slot;
}

// ---- cache ------------------------------------------------------------------------------------

struct SecretCache {
  // Poisoned when a map operation fails midway: nothing in the map can be trusted any more.
  common::PoisonableMutex mutex;
  // std::less<> lets a string_view be looked up without building a string. The values are plain
  // strings, so the code that replaces or erases one wipes it first.
  std::map<std::string, std::string, std::less<>> values;
};

SecretCache &secret_cache() {
  static SecretCache cache;
  return cache;
}

using CacheMap = std::map<std::string, std::string, std::less<>>;

// Runs one map operation under the cache lock. An operation that fails midway (allocation)
// leaves the map in doubt, so the cache is marked broken for the rest of the process.
template <class Result, class Operation> Result with_cache(Operation &&operation) {
  SecretCache &cache = secret_cache();
  auto lock = cache.mutex.lock();
  // Result has to be a std::expected with a string error, because both failures are built in place
  // through std::unexpect.
  if (!lock) return Result(std::unexpect, std::string(cache_unavailable_text));
  try {
    // The result is built while the lock is held, so an operation must not return a view into the
    // map: another thread could change the value right after.
    return operation(cache.values);
  } catch (...) {
    lock->poison();
    return Result(std::unexpect, std::string(cache_unavailable_text));
  }
}

std::expected<void, std::string> forget_cached(std::string_view name) {
  return with_cache<std::expected<void, std::string>>(
      [&](CacheMap &values) -> std::expected<void, std::string> {
        if (auto found = values.find(name); found != values.end()) {
          // Erasing alone would free the memory with the secret still in it. A name that is not
          // cached counts as success.
          crypto::wipe(found->second);
          values.erase(found);
        }
        return {};
      });
}

// ---- text helpers -----------------------------------------------------------------------------

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // Both positions are indexes, hence the + 1: for " ab " first is 1, last is 2 and the length is
  // 2.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Strict standard base64 (canonical padding, zero unused bits); the stored key, as hex.
std::expected<crypto::SecretText, std::string> key_hex_from_entry(std::string_view stored) {
  const std::string_view text = trim_ascii_space(stored);
  // 44 characters give 44 / 4 * 3 + 3 = 36 bytes, enough for the 32 of a key. The extra 3 cover a
  // length that is not a multiple of four and keep the vector from being empty.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  const auto decoded = common::encoding::decode_base64_into(text, bytes);
  const std::size_t length = decoded.value_or(0);
  // Filled in by one of three branches instead of returning from them, so the wipe below runs for
  // each outcome.
  std::expected<crypto::SecretText, std::string> result;
  if (!decoded)
    result = std::unexpected(std::string(invalid_key_text));
  else if (length != database_key_bytes)
    result = std::unexpected(std::string(invalid_key_length_text));
  else
    result = crypto::SecretText(common::encoding::hex(std::span(bytes.data(), length)));
  crypto::wipe(bytes.data(), bytes.size());
  return result;
}

// Accepts a positive decimal number that fits int64_t: "7", "+7" and "007" all give 7. "", "0",
// "-7", "12a" and a number above 9223372036854775807 give none.
std::optional<int64_t> account_folder_id(const std::string &name) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
  std::string_view digits = name;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // from_chars would accept a minus of its own, so "+-7" has to be stopped here.
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative || value <= 0) return std::nullopt;
  return value;
}

} // namespace

// ---- backend slot -----------------------------------------------------------------------------

std::shared_ptr<KeyringBackend> secret_service_backend() {
  return std::make_shared<SecretServiceBackend>();
}

// Null brings the default back at the next keyring_backend(). The cache is left as it is, so
// values already cached are still served after a change of backend.
void use_keyring_backend(std::shared_ptr<KeyringBackend> backend) {
  BackendSlot &slot = backend_slot();
  std::lock_guard lock(slot.mutex);
  slot.backend = std::move(backend);
}

std::shared_ptr<KeyringBackend> keyring_backend() {
  BackendSlot &slot = backend_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.backend) slot.backend = secret_service_backend();
  // Callers get a shared owner, so a call in progress keeps its backend alive while another thread
  // replaces it.
  return slot.backend;
}

// ---- cache ------------------------------------------------------------------------------------

std::expected<void, std::string> cache_secret(std::string_view name, std::string_view value) {
  return with_cache<std::expected<void, std::string>>(
      [&](CacheMap &values) -> std::expected<void, std::string> {
        auto found = values.find(name);
        if (found == values.end()) {
          values.emplace(std::string(name), std::string(value));
        } else {
          // Wiped first because assign may keep the buffer, where a shorter value would leave the
          // tail of the old one, or free it for a larger one.
          crypto::wipe(found->second);
          found->second.assign(value);
        }
        return {};
      });
}

std::expected<std::optional<crypto::SecretText>, std::string> cached_secret(std::string_view name) {
  using Result = std::expected<std::optional<crypto::SecretText>, std::string>;
  return with_cache<Result>([&](CacheMap &values) -> Result {
    auto found = values.find(name);
    // Empty means not cached, while an error means that the cache is broken; get goes on to the
    // keyring only for the first.
    if (found == values.end()) return std::optional<crypto::SecretText>{};
    return std::optional<crypto::SecretText>(std::string_view(found->second));
  });
}

// ---- session JSON -----------------------------------------------------------------------------

std::expected<std::string, std::string> to_json(const SecureSession &session) {
  // dump() throws when a string is not valid UTF-8; the catch turns that into an ordinary error.
  try {
    nlohmann::ordered_json object;
    object["server_user_id"] = session.server_user_id;
    object["access_token"] = session.access_token;
    object["refresh_token"] = session.refresh_token;
    object["access_expires_at"] = session.access_expires_at;
    // A session without an id is written with an explicit null, so the key is present either way.
    object["session_id"] =
        session.session_id ? nlohmann::ordered_json(*session.session_id) : nullptr;
    return object.dump();
  } catch (const std::exception &) {
    return std::unexpected(std::string(encode_session_text));
  }
}

std::expected<SecureSession, std::string> session_from_json(std::string_view text) {
  // All failures share one text, so no part of the stored tokens gets into an error message.
  const auto invalid = [] { return std::unexpected(std::string(invalid_session_text)); };
  auto value = common::strict_json::parse(text);
  if (!value) return invalid();
  auto reader = common::strict_json::ObjectReader::of(*value);
  if (!reader) return invalid();
  auto server_user_id = reader->required<int64_t>("server_user_id");
  auto access_token = reader->required<std::string>("access_token");
  auto refresh_token = reader->required<std::string>("refresh_token");
  auto access_expires_at = reader->required<int64_t>("access_expires_at");
  auto session_id = reader->optional<std::string>("session_id");
  // session_id is tested for having been read, not for holding an id: its value is itself an
  // optional and may be empty.
  if (!server_user_id || !access_token || !refresh_token || !access_expires_at || !session_id)
    return invalid();
  return SecureSession{*server_user_id, std::move(*access_token), std::move(*refresh_token),
                       *access_expires_at, std::move(*session_id)};
}

// ---- SecureStorage ----------------------------------------------------------------------------

SecureStorage SecureStorage::for_database(const std::filesystem::path &path) {
  const std::filesystem::path folder = path.parent_path();
  // "x/accounts/7/main.db" has the folder "x/accounts/7", whose parent is named "accounts", so the
  // id is 7. A folder name that is not a valid id gives an empty one.
  if (folder.empty() || folder.parent_path().filename() != "accounts") return SecureStorage();
  return SecureStorage(account_folder_id(folder.filename().string()));
}

std::string SecureStorage::entry_name(std::string_view base_name) const {
  // Storages without an account use the bare name and so share their entries.
  if (!account_id_) return std::string(base_name);
  return "account-" + std::to_string(*account_id_) + ":" + std::string(base_name);
}

std::expected<std::optional<crypto::SecretText>, std::string>
SecureStorage::get(std::string_view full_name) const {
  // Sessions are read from the keyring each time, so a read sees what the keyring holds at that
  // moment.
  const bool cacheable = !is_session_name(full_name);
  if (cacheable) {
    auto cached = cached_secret(full_name);
    // Returns on an error and on a hit; only a miss goes on.
    if (!cached || *cached) return cached;
  }
  const auto backend = keyring_backend();
  if (auto opened = backend->open_entry(service_name, full_name); !opened)
    return std::unexpected(with_reason("could not open system secure storage: ", opened.error()));
  auto value = backend->read_password(service_name, full_name);
  if (!value)
    return std::unexpected(with_reason("could not read system secure storage: ", value.error()));
  // A missing entry is not remembered, so the next read asks the keyring again.
  if (!*value) return std::optional<crypto::SecretText>{};
  std::optional<crypto::SecretText> secret(std::in_place, std::string_view(**value));
  crypto::wipe(**value);
  if (cacheable) {
    // A broken cache fails the read even though the keyring has delivered the secret.
    if (auto stored = cache_secret(full_name, secret->view()); !stored)
      return std::unexpected(std::move(stored.error()));
  }
  return secret;
}

std::expected<void, std::string> SecureStorage::set(std::string_view full_name,
                                                    std::string_view value) const {
  const bool cacheable = !is_session_name(full_name);
  if (cacheable) {
    auto cached = cached_secret(full_name);
    if (!cached) return std::unexpected(std::move(cached.error()));
    // An unchanged value costs no keyring write. This relies on the cache holding only what was
    // read from the keyring or written to it.
    if (*cached && (*cached)->view() == value) return {};
  }
  const auto backend = keyring_backend();
  if (auto opened = backend->open_entry(service_name, full_name); !opened)
    return std::unexpected(with_reason("could not open system secure storage: ", opened.error()));
  if (auto written = backend->write_password(service_name, full_name, value); !written)
    return std::unexpected(with_reason("could not write system secure storage: ", written.error()));
  // Cached only after the keyring took the value, so a failed write leaves the old pair in step.
  // An error from this line means that the keyring already has the new value.
  if (cacheable) return cache_secret(full_name, value);
  return {};
}

std::expected<void, std::string> SecureStorage::remove(std::string_view full_name) const {
  const auto backend = keyring_backend();
  if (auto opened = backend->open_entry(service_name, full_name); !opened)
    return std::unexpected(with_reason("could not open system secure storage: ", opened.error()));
  if (auto removed = backend->delete_credential(service_name, full_name); !removed)
    return std::unexpected(with_reason("could not clear system secure storage: ", removed.error()));
  // Reached also when there was nothing to delete. If the deletion fails, the cached copy stays,
  // as the entry does.
  return forget_cached(full_name);
}

std::expected<std::optional<SecureSession>, std::string> SecureStorage::session() const {
  auto stored = get(entry_name(session_entry));
  if (!stored) return std::unexpected(std::move(stored.error()));
  // No entry means signed out and is not an error; an entry that cannot be parsed is one.
  if (!*stored) return std::optional<SecureSession>{};
  auto session = session_from_json((*stored)->view());
  if (!session) return std::unexpected(std::move(session.error()));
  return std::optional<SecureSession>(std::move(*session));
}

std::expected<void, std::string> SecureStorage::set_session(const SecureSession &session) const {
  auto text = to_json(session);
  if (!text) return std::unexpected(std::move(text.error()));
  // The result is held back so that the JSON, which contains both tokens, is wiped on success and
  // failure alike.
  auto result = set(entry_name(session_entry), *text);
  crypto::wipe(*text);
  return result;
}

std::expected<void, std::string> SecureStorage::clear_session() const {
  return remove(entry_name(session_entry));
}

std::expected<std::optional<crypto::SecretText>, std::string>
SecureStorage::private_secret(std::string_view name) const {
  // For account 7 and the name "pin" the entry is "account-7:private-pin". The three private
  // methods must build the name alike, or a stored secret would not be found or deleted.
  return get(entry_name(std::string(private_prefix) + std::string(name)));
}

std::expected<void, std::string> SecureStorage::set_private_secret(std::string_view name,
                                                                   std::string_view value) const {
  return set(entry_name(std::string(private_prefix) + std::string(name)), value);
}

std::expected<void, std::string> SecureStorage::delete_private_secret(std::string_view name) const {
  return remove(entry_name(std::string(private_prefix) + std::string(name)));
}

// Hashes the path as it is spelled, so "a/b.db" and "a/./b.db" have different keys, and a database
// that is moved no longer finds its own. The name is 45 characters long whatever the path.
std::string database_key_entry_name(const std::filesystem::path &path) {
  std::string text;
  common::utf8::append_valid(text, path.native());
  return std::string(database_key_prefix) +
         common::encoding::hex(common::sha256::of(text)).substr(0, database_key_name_digits);
}

std::expected<crypto::SecretText, std::string>
SecureStorage::database_key_hex(const std::filesystem::path &path, KeyCreation creation) const {
  // One creator at a time: two threads that both found no key would otherwise each store their
  // own, and the database would be keyed with the one that lost.
  static std::mutex creation_mutex;
  // Held until the return, through the keyring calls and a possible unlock prompt. The mutex is
  // shared by all storages and paths, so key lookups in this process wait for each other.
  std::lock_guard lock(creation_mutex);

  // Used without entry_name: the key belongs to the path, whichever account the storage is for.
  const std::string name = database_key_entry_name(path);
  auto stored = get(name);
  // A failed read must not lead on to creation, because storing a new key would replace the one
  // that could not be read. An entry that does not decode is likewise returned as an error and
  // left in place.
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return key_hex_from_entry((*stored)->view());
  // Lets a caller that expects an existing key learn that it is gone; a new one could not open
  // data encrypted with the old.
  if (creation == KeyCreation::refused) return std::unexpected(std::string(missing_key_text));

  std::array<uint8_t, database_key_bytes> key{};
  crypto::random_bytes(key);
  // Both texts come from the same bytes and have to be made before those are wiped.
  const crypto::SecretText encoded(common::encoding::base64(key));
  crypto::SecretText key_hex(common::encoding::hex(key));
  crypto::wipe(key.data(), key.size());

  if (auto written = set(name, encoded.view()); !written)
    return std::unexpected(std::move(written.error()));
  // Read the entry back from the keyring itself: what it holds now is the key, even if another
  // process stored one at the same moment.
  const auto backend = keyring_backend();
  // Goes to the backend directly because get would answer from the cache, which set has just
  // filled with this process's own key.
  auto kept = backend->read_password(service_name, name);
  if (!kept)
    return std::unexpected(with_reason("could not read system secure storage: ", kept.error()));
  if (!*kept) return key_hex;
  const crypto::WipeOnExit wipe_kept(**kept);
  if (**kept == encoded.view()) return key_hex;
  auto other = key_hex_from_entry(**kept);
  // Another process's key won: it replaces ours in the cache, so later calls return the same key
  // as this one. A text that does not decode is not cached.
  if (other) (void)cache_secret(name, **kept);
  return other;
}

} // namespace client_core::secure_storage
