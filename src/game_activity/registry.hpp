// The signed game registry: the maker's list of known games with the evidence that identifies
// each on a machine (executable and folder names, Steam app id, Android and Windows package
// names) and optional artwork.
//
// It arrives as an envelope, {"payload": base64 of the registry JSON, "signature": base64 of an
// Ed25519 signature over the context label, one zero byte and the payload}, under a key built
// into the program (never the update key). The last accepted envelope is kept byte for byte in
// "signed-registry.json" of the "game-activity" folder.
//
// Invariants:
// - Nothing is trusted unchecked: every reader of the cache file verifies it again, and any
//   failure (size, JSON, base64, signature, an entry) gives the empty registry, never a part.
// - The cache is replaced whole (`write_atomic`) and only by a valid registry of a greater
//   revision, so a reader sees the old or the new file.
// - At most one download starts every six hours per process; failures are silent and wait for
//   the next slot.
// - Lookups (`steam_id`, `artwork`) share one loaded copy, reloaded at most once a minute.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace game_activity::registry {

inline constexpr std::string_view context_label = "velmora:game-registry:v0001";
static_assert(context_label.size() == 27);
inline constexpr std::string_view download_path = "/download/game-registry.json";
inline constexpr std::string_view cache_file_name = "signed-registry.json";
inline constexpr std::size_t max_envelope_bytes = 2'097'152;
inline constexpr std::size_t signature_bytes = 64;
inline constexpr std::size_t max_games = 4096;
inline constexpr std::size_t max_terms = 32;
inline constexpr std::size_t max_steam_chars = 10;
inline constexpr std::size_t max_artwork_bytes = 131'072;
inline constexpr std::size_t max_packages = 16;
inline constexpr std::size_t max_android_package_bytes = 200;
inline constexpr std::size_t max_windows_package_bytes = 128;
inline constexpr std::chrono::seconds refresh_interval{21'600};
inline constexpr std::chrono::seconds lookup_reload{60};
inline constexpr std::chrono::seconds download_timeout{15};

using PublicKey = std::array<uint8_t, 32>;
using Instant = std::chrono::steady_clock::time_point;

struct Entry {
  std::string id;
  std::string name;
  std::vector<std::string> executables;
  std::vector<std::string> folders;
  std::string steam; // empty: none
  std::optional<std::string> artwork_png;
  std::vector<std::string> android_packages;
  std::vector<std::string> windows_packages;

  bool operator==(const Entry &) const = default;
};

struct Registry {
  uint64_t revision = 0; // 0: the empty registry
  std::vector<Entry> games;

  bool operator==(const Registry &) const = default;

  // The cache file, read and verified again at every call; the empty registry on any failure.
  static Registry cached();

  // The first entry of that id with a Steam app id.
  std::optional<std::string> steam_id(std::string_view game_id) const;
  // The first entry whose id is `game_id`, or, for an id "android_" plus 64 hex digits, one of
  // whose Android packages has that SHA-256: its artwork, none when it has none.
  std::optional<std::string> artwork(std::string_view game_id) const;
};

// Executable or folder names: at most 32, each a valid game name with no ASCII capital, and
// neither "." nor "..".
bool valid_terms(const std::vector<std::string> &terms);

// The envelope's registry when its signature verifies strictly under `key` and every entry
// passes; none otherwise.
std::optional<Registry> authenticate(std::string_view envelope, const PublicKey &key);

// A key text in the update key's form (44-byte DER or raw 32 bytes, base64) that decodes to a
// valid point of prime order; none otherwise.
std::optional<PublicKey> key_from_text(std::string_view text);
// The built-in key; none when the build has none.
std::optional<PublicKey> pinned_key();
// The built-in key's text, fixed when the program is built (the velmora_game_registry_key
// library; a test binary links its own).
std::string_view built_in_key_text();

// The cache file in the application data folder.
std::filesystem::path path();
// The download host and scheme of the release manifest's address, with `download_path`.
std::string address();

// Every frame while detection is on: starts a detached download when none started in the last
// six hours. True when it started one (for tests).
bool refresh();
bool refresh(Instant now);
// One download into the cache file; blocks. Its outcome is only the file.
void download();
// Downloads that have started and not yet ended (for tests, which wait for them).
std::size_t downloads_running();

// Runs `lookup` on the shared loaded copy, reloaded when a minute old.
void with_registry(const std::function<void(const Registry &)> &lookup);
std::optional<std::string> steam_id(std::string_view game_id);
std::optional<std::string> artwork(std::string_view game_id);

} // namespace game_activity::registry
