/*
 * Reads, checks and writes game activities, and reads the active-game entries that wrap them. Both
 * accepted JSON shapes, object and array, are first reduced to pointers to the single values, and
 * one shared function then converts these, so the two shapes follow the same type rules. Reading
 * settles only shape and type; the limits on id, name and elapsed time are applied by
 * GameActivity::valid, which a caller runs separately. Wire names and enum values are tied
 * together by position in the name tables, which serve both reading and writing.
 */
#include "records/game_activity.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "common/json.hpp"

#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace client_core::game_activity {
namespace {

namespace sj = common::strict_json;

// The position of a name is its enumerator's value, so the order must match GameState:
// "foreground" at 1 is GameState::foreground.
constexpr std::array<std::string_view, 3> state_names{"running", "foreground", "background"};
// Follows the order of GamePlatform. Inserting a name in one place but not the other would shift
// all later platforms on reading and writing.
constexpr std::array<std::string_view, 11> platform_names{
    "steam",    "epic_games", "gog",
    "xbox",     "battle_net", "prism_launcher",
    "multi_mc", "android",    "minecraft_launcher",
    "modrinth", "curse_forge"};

// A wire name, also in the one-key object form {"name": null}.
template <class E, size_t N>
std::expected<E, std::string> enum_from_value(const nlohmann::json &value,
                                              const std::array<std::string_view, N> &names,
                                              std::string_view what) {
  // Both forms end in one text: "steam" and {"steam": null} give the same result, while {"steam":
  // 1} or an object with two keys is a type error.
  std::string text;
  if (value.is_string())
    text = value.get<std::string>();
  else if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    text = value.begin().key();
  else
    return std::unexpected("invalid type: " + std::string(sj::kind_name(value)) +
                           ", expected enum " + std::string(what));
  // The comparison is exact, so "Steam" is an unknown variant.
  for (size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::unexpected("unknown variant `" + text + "`");
}

// One scalar value from valid UTF-8, advancing `at`.
char32_t next_scalar(std::string_view text, size_t &at) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
  // the lead < 0x80 test.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The lead byte gives the length, and each following byte adds six bits. For "é" (0xC3 0xA9) the
  // length is 2, the lead leaves 3, and (3 << 6) | 0x29 is 0xE9. Nothing here checks the bounds,
  // so the caller must have validated the text; a cut-off sequence would be read past its end.
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1   ? lead
               : length == 2 ? lead & 0x1F
               : length == 3 ? lead & 0x0F
                             : lead & 0x07;
  for (size_t i = 1; i < length; ++i)
    c = (c << 6) | (byte(at + i) & 0x3F);
  at += length;
  return c;
}

// Refuses both control ranges, 0x00 to 0x1F and 0x7F to 0x9F, and four punctuation marks. An
// ordinary space, 0x20, is allowed.
bool forbidden_in_name(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'/' || c == U'<' || c == U'>' || c == U'\\';
}

// Pointers into the JSON value being read, not copies: they must not outlive it. Null means the
// key was absent, which differs from a key present with a JSON null.
struct ActivityFields {
  const nlohmann::json *game_id = nullptr;
  const nlohmann::json *name = nullptr;
  const nlohmann::json *state = nullptr;
  const nlohmann::json *platform = nullptr;
  const nlohmann::json *elapsed_secs = nullptr;
  const nlohmann::json *automatic = nullptr;
  const nlohmann::json *is_public = nullptr;
};

// The object form's keys, in field order.
using Slot = const nlohmann::json *ActivityFields::*;
// One table serves the key lookup and the list of names in the error text. The member pointer lets
// a found entry set its field without a branch per key.
constexpr std::pair<std::string_view, Slot> slots[] = {
    {"game_id", &ActivityFields::game_id},
    {"name", &ActivityFields::name},
    {"state", &ActivityFields::state},
    {"platform", &ActivityFields::platform},
    {"elapsed_secs", &ActivityFields::elapsed_secs},
    {"automatic", &ActivityFields::automatic},
    {"public", &ActivityFields::is_public}};

std::string expected_keys() {
  std::string out;
  for (const auto &[key, slot] : slots) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(key) + "`";
  }
  return out;
}

// Requires game_id, name, state and automatic to be non-null, since they are dereferenced without
// a test; from_value ensures this for both shapes. Conversion stops at the first bad value, so the
// error names the earliest one in field order.
std::expected<GameActivity, std::string> activity_from_fields(const ActivityFields &f) {
  GameActivity activity;
  auto game_id = sj::as<std::string>(*f.game_id, "game_id");
  if (!game_id) return std::unexpected(std::move(game_id.error()));
  activity.game_id = std::move(*game_id);
  auto name = sj::as<std::string>(*f.name, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  activity.name = std::move(*name);
  auto state = enum_from_value<GameState>(*f.state, state_names, "GameState");
  if (!state) return std::unexpected(std::move(state.error()));
  activity.state = *state;
  // For the platform and the elapsed time, an absent key and a JSON null both mean none.
  if (f.platform != nullptr && !f.platform->is_null()) {
    auto platform = enum_from_value<GamePlatform>(*f.platform, platform_names, "GamePlatform");
    if (!platform) return std::unexpected(std::move(platform.error()));
    activity.platform = *platform;
  }
  if (f.elapsed_secs != nullptr && !f.elapsed_secs->is_null()) {
    // Any value that fits the type is accepted here, even above max_elapsed_secs; the limit
    // belongs to GameActivity::valid.
    auto elapsed = sj::as<uint32_t>(*f.elapsed_secs, "elapsed_secs");
    if (!elapsed) return std::unexpected(std::move(elapsed.error()));
    activity.elapsed_secs = *elapsed;
  }
  auto automatic = sj::as<bool>(*f.automatic, "automatic");
  if (!automatic) return std::unexpected(std::move(automatic.error()));
  activity.automatic = *automatic;
  // Only absence gives the default false. A JSON null is passed on to the bool conversion, unlike
  // the two optional values above.
  if (f.is_public != nullptr) {
    auto is_public = sj::as<bool>(*f.is_public, "public");
    if (!is_public) return std::unexpected(std::move(is_public.error()));
    activity.is_public = *is_public;
  }
  return activity;
}

// Common end of both ActiveGame shapes. The id is only required to be a string;
// valid_connection_id is not called.
std::expected<ActiveGame, std::string> from_parts(const nlohmann::json &connection_id,
                                                  const nlohmann::json &activity,
                                                  const nlohmann::json &ttl_secs) {
  auto id = sj::as<std::string>(connection_id, "connection_id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto game = GameActivity::from_value(activity);
  if (!game) return std::unexpected(std::move(game.error()));
  auto ttl = sj::as<uint64_t>(ttl_secs, "ttl_secs");
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  return ActiveGame{std::move(*id), std::move(*game), *ttl};
}

} // namespace

// Indexes the table unchecked, so the value must be a declared enumerator. The returned view
// points at a string literal and stays valid for the whole run.
std::string_view to_text(GameState state) { return state_names[static_cast<size_t>(state)]; }
std::string_view to_text(GamePlatform platform) {
  return platform_names[static_cast<size_t>(platform)];
}

std::optional<GameState> game_state_from_text(std::string_view text) {
  for (size_t i = 0; i < state_names.size(); ++i)
    if (state_names[i] == text) return static_cast<GameState>(i);
  return std::nullopt;
}

std::optional<GamePlatform> game_platform_from_text(std::string_view text) {
  for (size_t i = 0; i < platform_names.size(); ++i)
    if (platform_names[i] == text) return static_cast<GamePlatform>(i);
  return std::nullopt;
}

std::expected<GamePlatform, std::string> game_platform_from_value(const nlohmann::json &value) {
  return enum_from_value<GamePlatform>(value, platform_names, "GamePlatform");
}

// The id is limited in bytes and to lower-case ASCII letters, digits, "_" and "-", so "half-life"
// passes and "Half-Life" does not.
bool GameActivity::valid(const GameActivity &activity) {
  const std::string_view id = activity.game_id;
  if (id.empty() || id.size() > max_game_id_bytes) return false;
  for (const char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  const std::string_view name = activity.name;
  if (name.empty() || !common::utf8::valid(name)) return false;
  // Trimming that shortens the name proves white space at an end. The encoding was checked just
  // before, so trimming works on valid text.
  if (common::utf8::trim(name).size() != name.size()) return false;
  if (!valid_shown_name(name)) return false;
  // No elapsed time passes. The limit is inclusive: 2678400 is accepted, 2678401 is not.
  return !activity.elapsed_secs || *activity.elapsed_secs <= max_elapsed_secs;
}

// The encoding check must come first because the scalar decoding below relies on it. The length
// counts characters, not bytes: 96 times "é" is 192 bytes and still passes.
bool valid_shown_name(std::string_view text) {
  if (text.empty() || !common::utf8::valid(text)) return false;
  if (common::utf8::char_count(text) > max_name_chars) return false;
  // The loop has no step of its own; next_scalar moves `at` past the whole character.
  for (size_t at = 0; at < text.size();)
    if (forbidden_in_name(next_scalar(text, at))) return false;
  return true;
}

std::expected<GameActivity, std::string> GameActivity::from_value(const nlohmann::json &value) {
  ActivityFields fields;
  if (value.is_array()) {
    // Six values leave out only the last one, "public"; no other position can be dropped, as the
    // values are known by place alone.
    if (value.size() < 6 || value.size() > 7)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct GameActivity with 7 elements");
    fields = {&value[0],
              &value[1],
              &value[2],
              &value[3],
              &value[4],
              &value[5],
              value.size() == 7 ? &value[6] : nullptr};
    return activity_from_fields(fields);
  }
  if (!value.is_object())
    return std::unexpected("invalid type: " + std::string(sj::kind_name(value)) +
                           ", expected struct GameActivity");
  // Each pointer refers to an element inside `value`, so it stays usable after the loop ends.
  for (const auto &[key, member] : value.items()) {
    const auto slot = std::find_if(std::begin(slots), std::end(slots),
                                   [&](const auto &entry) { return entry.first == key; });
    if (slot == std::end(slots))
      return std::unexpected("unknown field `" + key + "`, expected one of " + expected_keys());
    fields.*(slot->second) = &member;
  }
  // Checked after all keys are seen, since they may come in any order. With several missing, the
  // first in this list is reported.
  for (const auto &[key, slot] : {std::pair{"game_id", fields.game_id},
                                  {"name", fields.name},
                                  {"state", fields.state},
                                  {"automatic", fields.automatic}})
    if (slot == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
  return activity_from_fields(fields);
}

// The outer result tells failure, the inner one absence, so a caller can tell a null activity from
// an unreadable one.
std::expected<std::optional<GameActivity>, std::string>
GameActivity::optional_from_value(const nlohmann::json &value) {
  if (value.is_null()) return std::optional<GameActivity>{};
  auto activity = from_value(value);
  if (!activity) return std::unexpected(std::move(activity.error()));
  return std::optional<GameActivity>(std::move(*activity));
}

std::expected<GameActivity, std::string> GameActivity::from_text(std::string_view text) {
  auto value = sj::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return from_value(*value);
}

void append_json(std::string &out, const std::optional<GameActivity> &activity) {
  if (!activity) {
    out += "null";
    return;
  }
  // Members are written in the order of these calls, so the calls themselves keep the keys sorted;
  // a new key must be placed alphabetically.
  common::json_writer::ObjectWriter object(out);
  object.boolean("automatic", activity->automatic);
  if (activity->elapsed_secs)
    object.integer("elapsed_secs", *activity->elapsed_secs);
  else
    object.null("elapsed_secs");
  object.string("game_id", activity->game_id).string("name", activity->name);
  if (activity->platform)
    object.string("platform", to_text(*activity->platform));
  else
    object.null("platform");
  // Leaving out a false value loses nothing, because the reader takes a missing "public" as false.
  if (activity->is_public) object.boolean("public", true);
  object.string("state", to_text(activity->state));
  object.close();
}

// The 36 bytes are 32 hexadecimal digits and 4 dashes, in groups of 8, 4, 4, 4 and 12. Only this
// shape is checked, not the version digit.
bool valid_connection_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::expected<ActiveGame, std::string> ActiveGame::from_value(const nlohmann::json &value) {
  if (value.is_array()) {
    if (value.size() != 3)
      return std::unexpected(
          std::string("invalid length, expected struct ActiveGame with 3 elements"));
    return from_parts(value[0], value[1], value[2]);
  }
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::string("invalid type: expected struct ActiveGame"));
  // All three keys are confirmed before the raw pointers are dereferenced below.
  for (const char *key : {"connection_id", "activity", "ttl_secs"})
    if (!reader->has(key)) return std::unexpected("missing field `" + std::string(key) + "`");
  return from_parts(*reader->raw("connection_id"), *reader->raw("activity"),
                    *reader->raw("ttl_secs"));
}

namespace catalog {

// Works byte by byte: the bytes of a non-ASCII UTF-8 character all lie outside these ranges, so
// none of them leaves a trace. "Half-Life 2" gives "halflife2". Different names can share a key,
// and a name without ASCII letters or digits gives an empty one.
std::string folder_key(std::string_view text) {
  std::string key;
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z')
      key += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      key += c;
  }
  return key;
}

} // namespace catalog

} // namespace client_core::game_activity
