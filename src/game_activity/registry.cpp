/*
 * Fetches a signed list of games, keeps the accepted envelope on disk and answers lookups from a
 * copy in memory. A download and a cache read both go through `authenticate`, which checks the
 * signature before it parses the payload and then checks the entries one by one. `refresh` starts
 * the download on a detached thread that hands its result over only through the cache file;
 * `with_registry` picks that file up when its copy is old enough. The time of the last attempt and
 * the loaded copy have a mutex each, so starting a download does not wait for a load.
 */
#include "game_activity/registry.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <sodium.h>

#include "app/update_manifest.hpp"
#include "client_core/protocol/http_client.hpp"
#include "common/atomic_file.hpp"
#include "common/encoding.hpp"
#include "common/services.hpp"
#include "common/sha256.hpp"
#include "common/strict_json.hpp"
#include "common/update_signature.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "records/game_activity.hpp"

namespace game_activity::registry {
namespace {

namespace sj = common::strict_json;
namespace http = client_core::protocol::http_client;
using client_core::game_activity::GameActivity;

// ---- reading ----------------------------------------------------------------------------------

std::optional<std::vector<std::string>> strings(const nlohmann::json *value) {
  // A missing key arrives as null and is refused like a wrong type, so a required list must be
  // present even when it is empty.
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto &item : *value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Checks only the shape of an entry: keys and types. The limits and the meaning of the values are
// left to `valid_entry`.
std::optional<Entry> read_entry(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::nullopt;
  Entry entry;
  auto id = reader->required<std::string>("id");
  auto name = reader->required<std::string>("name");
  auto executables = strings(reader->raw("executables"));
  auto folders = strings(reader->raw("folders"));
  if (!id || !name || !executables || !folders) return std::nullopt;
  entry.id = std::move(*id);
  entry.name = std::move(*name);
  entry.executables = std::move(*executables);
  entry.folders = std::move(*folders);
  // An optional key may be absent, but once present it must have the right type; a wrong one
  // rejects the entry instead of counting as absent.
  if (reader->has("steam")) {
    auto steam = reader->required<std::string>("steam");
    if (!steam) return std::nullopt;
    entry.steam = std::move(*steam);
  }
  if (reader->has("artwork_png")) {
    auto artwork = reader->required<std::string>("artwork_png");
    if (!artwork) return std::nullopt;
    entry.artwork_png = std::move(*artwork);
  }
  for (const auto &[key, list] : {std::pair{"android_packages", &entry.android_packages},
                                  std::pair{"windows_packages", &entry.windows_packages}}) {
    if (!reader->has(key)) continue;
    auto read = strings(reader->raw(key));
    if (!read) return std::nullopt;
    *list = std::move(*read);
  }
  // Comes after the known keys have been asked for. A new key in the registry format therefore has
  // to be read above first, or entries that carry it are refused.
  if (!reader->refuse_unknown()) return std::nullopt;
  return entry;
}

std::optional<Registry> read_registry(std::string_view text) {
  auto value = sj::parse(text);
  if (!value) return std::nullopt;
  auto reader = sj::ObjectReader::of(*value);
  if (!reader) return std::nullopt;
  auto revision = reader->required<uint64_t>("revision");
  const nlohmann::json *games = reader->raw("games");
  if (!revision || games == nullptr || !games->is_array() || !reader->refuse_unknown())
    return std::nullopt;
  // Checked before the reservation and the loop, so the count in the text cannot drive a larger
  // allocation.
  if (games->size() > max_games) return std::nullopt;
  Registry registry;
  registry.revision = *revision;
  registry.games.reserve(games->size());
  for (const auto &item : *games) {
    auto entry = read_entry(item);
    // One bad entry drops the whole registry, so a caller never gets a shortened list.
    if (!entry) return std::nullopt;
    registry.games.push_back(std::move(*entry));
  }
  return registry;
}

// ---- checks -----------------------------------------------------------------------------------

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Needs at least two non-empty parts: "com.example.game" passes, "game" has no dot, "com..game"
// fails at the second dot and "com." fails at the end, where `part` is 0.
bool valid_android_package(std::string_view name) {
  if (name.empty() || name.size() > max_android_package_bytes) return false;
  if (name.find('.') == std::string_view::npos) return false;
  std::size_t part = 0; // length of the current "."-separated part
  for (const char c : name) {
    if (c == '.') {
      if (part == 0) return false;
      part = 0;
    } else if (ascii_alnum(c) || c == '_') {
      ++part;
    } else {
      return false;
    }
  }
  return part > 0;
}

bool valid_windows_package(std::string_view name) {
  if (name.empty() || name.size() > max_windows_package_bytes) return false;
  if (name.find('_') == std::string_view::npos) return false;
  return std::ranges::all_of(
      name, [](char c) { return ascii_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

// In the order the checks are specified: the first failure rejects the registry.
bool valid_entry(const Entry &entry, std::set<std::string_view> &seen) {
  GameActivity probe;
  probe.game_id = entry.id;
  probe.name = entry.name;
  if (!GameActivity::valid(probe)) return false;
  // `seen` holds views into the registry's own strings, so the entries must stay in place while
  // the checks run. A repeated id rejects the registry.
  if (!seen.insert(entry.id).second) return false;
  if (!entry.executables.empty() && !valid_terms(entry.executables)) return false;
  if (!entry.folders.empty() && !valid_terms(entry.folders)) return false;
  // Executable names count only together with folder names, while one package name is enough
  // alone. An entry with executables, no folders and no packages is refused.
  const bool evidence = (!entry.executables.empty() && !entry.folders.empty()) ||
                        !entry.android_packages.empty() || !entry.windows_packages.empty();
  if (!evidence) return false;
  // `valid_terms` has already refused capitals, so what passes is lower-case letters and digits:
  // "mygame2" does, "my game" does not.
  for (const auto &folder : entry.folders)
    if (!std::ranges::all_of(folder, ascii_alnum)) return false;
  // An empty Steam id passes both tests and means none.
  if (entry.steam.size() > max_steam_chars ||
      !std::ranges::all_of(entry.steam, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (entry.artwork_png && entry.artwork_png->size() > max_artwork_bytes) return false;
  if (entry.android_packages.size() > max_packages ||
      !std::ranges::all_of(entry.android_packages, valid_android_package))
    return false;
  return entry.windows_packages.size() <= max_packages &&
         std::ranges::all_of(entry.windows_packages, valid_windows_package);
}

// `signature` must hold 64 bytes: libsodium takes a bare pointer and reads that many, so the
// caller checks the length first.
bool verify(std::span<const uint8_t> payload, std::span<const uint8_t> signature,
            const PublicKey &key) {
  // The label and the zero byte tie the signature to this use, so one made over the bare payload
  // does not pass. A payload of 100 bytes gives a message of 27 + 1 + 100 = 128 bytes, which must
  // match the signed one exactly.
  std::vector<uint8_t> message;
  message.reserve(context_label.size() + 1 + payload.size());
  message.insert(message.end(), context_label.begin(), context_label.end());
  message.push_back(0);
  message.insert(message.end(), payload.begin(), payload.end());
  // libsodium's verification is the strict one: small-order keys and R, and S not below the
  // group order, are refused.
  return sodium_init() >= 0 && crypto_sign_verify_detached(signature.data(), message.data(),
                                                           message.size(), key.data()) == 0;
}

// The envelope text, or none when the file is missing, unreadable or too large.
std::optional<std::string> read_cache_file() {
  auto bytes = common::atomic_file::read(path(), max_envelope_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// ---- process-wide state -----------------------------------------------------------------------

std::mutex last_check_lock;
std::optional<Instant> last_check;

// Guards `cache`, the time of the last load and the registry loaded then.
std::mutex cache_lock;
std::optional<std::pair<Instant, Registry>> cache;

std::atomic<std::size_t> running{0};

} // namespace

// An empty list passes; whether an entry may do without names is decided in `valid_entry`.
bool valid_terms(const std::vector<std::string> &terms) {
  if (terms.size() > max_terms) return false;
  return std::ranges::all_of(terms, [](const std::string &term) {
    return valid_name(term) && term != "." && term != ".." &&
           std::ranges::none_of(term, [](char c) { return c >= 'A' && c <= 'Z'; });
  });
}

std::optional<Registry> authenticate(std::string_view envelope, const PublicKey &key) {
  auto value = sj::parse(envelope);
  if (!value) return std::nullopt;
  auto reader = sj::ObjectReader::of(*value);
  if (!reader) return std::nullopt;
  auto payload_text = reader->required<std::string>("payload");
  auto signature_text = reader->required<std::string>("signature");
  if (!payload_text || !signature_text || !reader->refuse_unknown()) return std::nullopt;
  const auto payload = common::encoding::decode_base64(*payload_text);
  const auto signature = common::encoding::decode_base64(*signature_text);
  // This length check is what allows `verify` to pass the signature on as a bare pointer.
  if (!payload || !signature || signature->size() != signature_bytes) return std::nullopt;
  // The signature covers the decoded bytes, and they are parsed only once it holds.
  if (!verify(*payload, *signature, key)) return std::nullopt;

  auto registry = read_registry(
      std::string_view(reinterpret_cast<const char *>(payload->data()), payload->size()));
  // Revision 0 stands for the empty registry, so a signed one must start at 1 to differ from
  // "nothing accepted yet".
  if (!registry || registry->revision == 0) return std::nullopt;
  std::set<std::string_view> seen;
  for (const auto &entry : registry->games)
    if (!valid_entry(entry, seen)) return std::nullopt;
  return registry;
}

std::optional<PublicKey> key_from_text(std::string_view text) {
  const auto key = common::update_signature::decode_public_key(text);
  // `sodium_init` returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls are fine.
  if (!key) return std::nullopt;
  // A valid point of the prime-order subgroup; the identity and other small-order points fail.
  if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(key->data()) != 1)
    return std::nullopt;
  return *key;
}

std::optional<PublicKey> pinned_key() { return key_from_text(built_in_key_text()); }

std::filesystem::path path() {
  return services::app_data_directory() / "game-activity" / cache_file_name;
}

// Keeps the manifest address up to the end of its host and port and puts the registry's path after
// it.
std::string address() {
  const std::string manifest = app::update_manifest::update_manifest_url();
  const std::size_t scheme = manifest.find("://");
  const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  // The search starts behind "://", whose slashes would otherwise end it at once. For "https" the
  // scheme ends at 5 and the host starts at 8. With no path, query or fragment, `min` keeps the
  // whole text.
  const std::size_t end = std::min(manifest.find_first_of("/?#", authority), manifest.size());
  return manifest.substr(0, end) + std::string(download_path);
}

Registry Registry::cached() {
  const auto key = pinned_key();
  if (!key) return {};
  const auto bytes = read_cache_file();
  if (!bytes) return {};
  auto registry = authenticate(*bytes, *key);
  return registry ? std::move(*registry) : Registry{};
}

// The id is returned as a copy, so it stays valid after the registry is reloaded.
std::optional<std::string> Registry::steam_id(std::string_view game_id) const {
  for (const auto &entry : games)
    if (entry.id == game_id && !entry.steam.empty()) return entry.steam;
  return std::nullopt;
}

std::optional<std::string> Registry::artwork(std::string_view game_id) const {
  constexpr std::string_view android_prefix = "android_";
  const bool android =
      game_id.size() >= android_prefix.size() && game_id.starts_with(android_prefix);
  for (const auto &entry : games) {
    bool match = entry.id == game_id;
    if (!match && android)
      match = std::ranges::any_of(entry.android_packages, [&](const std::string &package) {
        // The game id carries only the hash of a package name, so each candidate name is hashed
        // and compared as hex text. This runs only for ids with the prefix, as it costs one
        // SHA-256 per package.
        const auto digest = common::sha256::of(package);
        return game_id.substr(android_prefix.size()) == common::encoding::hex(digest);
      });
    // The first match ends the search even when that entry has no artwork.
    if (match) return entry.artwork_png;
  }
  return std::nullopt;
}

void download() {
  auto client =
      http::Client::build({{download_timeout, download_timeout}, std::nullopt, std::nullopt});
  if (!client) return;
  http::Request request;
  request.url = address();
  // One byte past the limit tells a body that is too large.
  auto response = client->send(request, max_envelope_bytes + 1);
  if (!response || response->status >= 400 || response->body_error) return;
  if (response->body.size() > max_envelope_bytes) return;
  const auto key = pinned_key();
  if (!key) return;
  const auto downloaded = authenticate(response->body, *key);
  if (!downloaded) return;
  // An equal or older revision is dropped, so a replayed older envelope cannot replace a newer
  // one. The comparison reads the file again instead of the copy in memory, which may be a minute
  // old. What is then written is the received body unchanged, because its signature must verify
  // again at the next read.
  if (downloaded->revision <= Registry::cached().revision) return;
  (void)write_atomic(path(), response->body);
}

bool refresh() { return refresh(std::chrono::steady_clock::now()); }

bool refresh(Instant now) {
  {
    std::lock_guard lock(last_check_lock);
    if (last_check && now - *last_check < refresh_interval) return false;
    // The slot is taken under the same lock as the test, so two callers cannot both start a
    // download. After a start at 0 s, a call at 21,599 s returns false and one at 21,600 s starts
    // the next.
    last_check = now;
  }
  // Raised before the thread exists, so `downloads_running` cannot read 0 between the start and
  // the thread's first step; both ways out lower it again.
  ++running;
  try {
    std::thread([] {
      download();
      --running;
    }).detach();
  } catch (const std::system_error &) {
    // No thread now: the attempt counts as made, and the next slot tries again.
    --running;
    return false;
  }
  return true;
}

std::size_t downloads_running() { return running.load(); }

// `lookup` runs with the lock held, so it must not call `steam_id`, `artwork` or this function
// again, which would lock the mutex twice. The reference is good only during the call; results
// have to be copied out.
void with_registry(const std::function<void(const Registry &)> &lookup) {
  std::lock_guard lock(cache_lock);
  const Instant now = std::chrono::steady_clock::now();
  // An empty registry is kept for the interval too, so a missing file is not read again at every
  // lookup. The reload runs on the caller's thread, which reads and verifies the file.
  if (!cache || now - cache->first >= lookup_reload) cache.emplace(now, Registry::cached());
  lookup(cache->second);
}

std::optional<std::string> steam_id(std::string_view game_id) {
  std::optional<std::string> found;
  with_registry([&](const Registry &registry) { found = registry.steam_id(game_id); });
  return found;
}

std::optional<std::string> artwork(std::string_view game_id) {
  std::optional<std::string> found;
  with_registry([&](const Registry &registry) { found = registry.artwork(game_id); });
  return found;
}

} // namespace game_activity::registry
