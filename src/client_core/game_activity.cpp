/*
 * Turns a JSON value into an ActiveGame record or an error text saying what did not fit.
 * from_value accepts an array or an object and picks the three raw values out of it. Both shapes
 * then go through from_parts, so they share one set of type checks.
 */
#include "client_core/game_activity.hpp"

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"

namespace client_core::game_activity {
namespace {

namespace sj = common::strict_json;

// The checks run in parameter order and stop at the first failure, so a bad connection_id hides a
// bad ttl_secs.
std::expected<ActiveGame, std::string> from_parts(const nlohmann::json &connection_id,
                                                  const nlohmann::json &activity,
                                                  const nlohmann::json &ttl_secs) {
  auto id = sj::as<std::string>(connection_id, "connection_id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (!activity.is_object())
    return std::unexpected("invalid type: " + std::string(sj::kind_name(activity)) +
                           ", expected struct GameActivity");
  auto ttl = sj::as<uint64_t>(ttl_secs, "ttl_secs");
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  try {
    // dump() throws when a string inside the activity is not valid UTF-8; the catch turns that
    // into an ordinary error result.
    return ActiveGame{std::move(*id), activity.dump(), *ttl};
  } catch (const nlohmann::json::exception &ex) {
    return std::unexpected(std::string(ex.what()));
  }
}

} // namespace

std::expected<ActiveGame, std::string> ActiveGame::from_value(const nlohmann::json &value) {
  if (value.is_array()) {
    if (value.size() != 3)
      return std::unexpected(
          std::string("invalid length, expected struct ActiveGame with 3 elements"));
    return from_parts(value[0], value[1], value[2]);
  }
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::string("invalid type: expected struct ActiveGame"));
  // The raw() results below are dereferenced unchecked, so presence of the three keys has to be
  // settled here.
  for (const char *key : {"connection_id", "activity", "ttl_secs"})
    if (!reader->has(key)) return std::unexpected("missing field `" + std::string(key) + "`");
  return from_parts(*reader->raw("connection_id"), *reader->raw("activity"),
                    *reader->raw("ttl_secs"));
}

} // namespace client_core::game_activity
