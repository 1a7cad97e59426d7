// Geographic points and the location message payload ("[qiv-location:v1]" + compact JSON).
//
// `Coordinates` is also the point that member, profile and privacy records carry (as its JSON
// object or null). A point whose latitude or longitude is not finite has no JSON form, so every
// writer of an optional point writes it as null, and every reader of one takes a point without
// numbers for latitude and longitude as absent: a record that holds such a point always reads back.
//
// `Location::decode` reads bodies from peers: every failure gives none, and a body decodes only
// when `Location::encode` would write its values again. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace common::json_cursor {
class Cursor;
}

namespace location_ui::location_types {

inline constexpr std::string_view location_prefix = "[qiv-location:v1]";
inline constexpr std::size_t max_name_chars = 160;
inline constexpr std::size_t max_address_chars = 500;
static_assert(location_prefix.size() == 17);

struct Coordinates {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> accuracy; // metres
  int64_t timestamp = 0;          // Unix seconds of the fix

  // Field by field as floating-point values, so a NaN equals nothing.
  bool operator==(const Coordinates &) const = default;

  // Finite, within ±90/±180, accuracy not below zero, timestamp not negative; else
  // "Invalid geographic coordinates".
  std::expected<void, std::string> validate() const;

  // Compact JSON: latitude, longitude, accuracy (null when absent), timestamp.
  std::string to_json() const;
  void append_json(std::string &out) const;
  static std::expected<Coordinates, std::string> from_json(std::string_view text);
  static std::expected<Coordinates, std::string> from_value(const nlohmann::json &value);
  static std::expected<Coordinates, std::string> from_cursor(common::json_cursor::Cursor &cursor);

  // Great-circle distance in metres: haversine on a sphere of diameter 12,742,000 m.
  static double distance(const Coordinates &a, const Coordinates &b);
};

// Writes the point, or null when it is absent or has no finite position.
void append_optional_json(std::string &out, const std::optional<Coordinates> &point);
// Null, or a point whose latitude or longitude is not a number, reads as none.
std::expected<std::optional<Coordinates>, std::string>
optional_from_value(const nlohmann::json &value);
std::expected<std::optional<Coordinates>, std::string>
optional_from_cursor(common::json_cursor::Cursor &cursor);

struct Location {
  std::string type = "location_static"; // or "location_live"
  Coordinates coordinates;
  std::optional<int64_t> expires_at;
  bool stopped = false;
  std::optional<std::string> name;
  std::optional<std::string> address;

  bool operator==(const Location &) const = default;

  std::expected<std::string, std::string> encode() const;
  static std::optional<Location> decode(std::string_view body);
  // The name when it is not blank, otherwise "Геопозиция".
  static std::string preview(const Location &location);
};

// The body of a live-location request: compact, all four keys in this order, absent as null.
struct LiveAction {
  std::string action; // "start", "update" or "stop"
  std::optional<uint32_t> duration_seconds;
  std::optional<std::string> source; // the caller's id of the live sharing
  std::optional<std::string> encrypted_payload;

  bool operator==(const LiveAction &) const = default;
  std::string to_json() const;
};

// The server's state of a live location; "stopped" and "updated_at" are required.
struct LiveState {
  std::optional<int64_t> expires_at;
  bool stopped = false;
  int64_t updated_at = 0;
  std::optional<std::string> encrypted_payload;
  std::optional<Location> location; // not on the wire: the decrypted payload, filled by the caller

  bool operator==(const LiveState &) const = default;
  static std::expected<LiveState, std::string> from_json(std::string_view text);
  static std::expected<LiveState, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// One member's shared position; all keys but "expires_at" required.
struct ParticipantLocation {
  std::string chat_id;
  int64_t public_user_id = 0;
  std::string username;
  std::string encrypted_payload;
  std::optional<int64_t> expires_at;
  int64_t updated_at = 0;

  bool operator==(const ParticipantLocation &) const = default;
  static std::expected<ParticipantLocation, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
};

// The participants answer: a JSON array of positions.
struct ParticipantLocations {
  std::vector<ParticipantLocation> locations;
  static std::expected<ParticipantLocations, std::string> from_json(std::string_view text);
  static std::expected<ParticipantLocations, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
};

} // namespace location_ui::location_types
