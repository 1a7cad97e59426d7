#include "records/location_types.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/json.hpp"

#include "common/json_writer.hpp"
#include "common/record_reader.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace location_ui::location_types {
namespace sj = common::strict_json;
namespace jw = common::json_writer;
namespace rr = common::record_reader;

namespace {

using C = Coordinates;
const std::array<rr::Field<C>, 4> coordinates_fields = {
    rr::field<C, &C::latitude>("latitude", rr::required),
    rr::field<C, &C::longitude>("longitude", rr::required),
    rr::field<C, &C::accuracy>("accuracy", rr::not_required),
    rr::field<C, &C::timestamp>("timestamp", rr::required),
};

// A point as optional fields allow it: writers that turn a NaN into null leave points with a null
// latitude or longitude behind, which hold no position.
struct MaybePoint {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> accuracy;
  int64_t timestamp = 0;
};
const std::array<rr::Field<MaybePoint>, 4> maybe_point_fields = {
    rr::field<MaybePoint, &MaybePoint::latitude>("latitude", rr::required),
    rr::field<MaybePoint, &MaybePoint::longitude>("longitude", rr::required),
    rr::field<MaybePoint, &MaybePoint::accuracy>("accuracy", rr::not_required),
    rr::field<MaybePoint, &MaybePoint::timestamp>("timestamp", rr::required),
};

using LS = LiveState;
const std::array<rr::Field<LS>, 4> live_state_fields = {
    rr::field<LS, &LS::expires_at>("expires_at", rr::not_required),
    rr::field<LS, &LS::stopped>("stopped", rr::required),
    rr::field<LS, &LS::updated_at>("updated_at", rr::required),
    rr::field<LS, &LS::encrypted_payload>("encrypted_payload", rr::not_required),
};

using PL = ParticipantLocation;
const std::array<rr::Field<PL>, 6> participant_fields = {
    rr::field<PL, &PL::chat_id>("chat_id", rr::required),
    rr::field<PL, &PL::public_user_id>("public_user_id", rr::required),
    rr::field<PL, &PL::username>("username", rr::required),
    rr::field<PL, &PL::encrypted_payload>("encrypted_payload", rr::required),
    rr::field<PL, &PL::expires_at>("expires_at", rr::not_required),
    rr::field<PL, &PL::updated_at>("updated_at", rr::required),
};

constexpr std::string_view invalid_coordinates = "Invalid geographic coordinates";
constexpr std::string_view too_long = "Place description is too long";

bool has_finite_position(const Coordinates &point) {
  return std::isfinite(point.latitude) && std::isfinite(point.longitude);
}

std::expected<Location, std::string> location_from_value(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  Location location;
  auto type = reader->required<std::string>("type");
  if (!type) return std::unexpected(std::move(type.error()));
  location.type = std::move(*type);
  const nlohmann::json *coordinates = reader->raw("coordinates");
  if (coordinates == nullptr) return std::unexpected(std::string("missing field `coordinates`"));
  auto point = Coordinates::from_value(*coordinates);
  if (!point) return std::unexpected(std::move(point.error()));
  location.coordinates = *point;
  auto expires_at = reader->optional<int64_t>("expires_at");
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  location.expires_at = *expires_at;
  if (reader->has("stopped")) {
    auto stopped = reader->required<bool>("stopped");
    if (!stopped) return std::unexpected(std::move(stopped.error()));
    location.stopped = *stopped;
  }
  auto name = reader->optional<std::string>("name");
  if (!name) return std::unexpected(std::move(name.error()));
  location.name = std::move(*name);
  auto address = reader->optional<std::string>("address");
  if (!address) return std::unexpected(std::move(address.error()));
  location.address = std::move(*address);
  return location;
}

} // namespace

std::expected<void, std::string> Coordinates::validate() const {
  if (!std::isfinite(latitude) || std::fabs(latitude) > 90)
    return std::unexpected(std::string(invalid_coordinates));
  if (!std::isfinite(longitude) || std::fabs(longitude) > 180)
    return std::unexpected(std::string(invalid_coordinates));
  if (accuracy && (!std::isfinite(*accuracy) || *accuracy < 0))
    return std::unexpected(std::string(invalid_coordinates));
  if (timestamp < 0) return std::unexpected(std::string(invalid_coordinates));
  return {};
}

void Coordinates::append_json(std::string &out) const {
  out += "{\"latitude\":";
  jw::append_double(out, latitude);
  out += ",\"longitude\":";
  jw::append_double(out, longitude);
  out += ",\"accuracy\":";
  // A non-finite accuracy is no measurement: written as absent.
  if (accuracy && std::isfinite(*accuracy))
    jw::append_double(out, *accuracy);
  else
    out += "null";
  out += ",\"timestamp\":";
  jw::append_int(out, timestamp);
  out += '}';
}

std::string Coordinates::to_json() const {
  std::string out;
  append_json(out);
  return out;
}

std::expected<Coordinates, std::string> Coordinates::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "Coordinates", coordinates_fields);
}

std::expected<Coordinates, std::string> Coordinates::from_value(const nlohmann::json &value) {
  return rr::read(value, "Coordinates", coordinates_fields);
}

std::expected<Coordinates, std::string> Coordinates::from_json(std::string_view text) {
  if (!common::utf8::valid(text)) return std::unexpected(std::string("invalid UTF-8"));
  return common::json_cursor::read_document(text, &Coordinates::from_cursor);
}

void append_optional_json(std::string &out, const std::optional<Coordinates> &point) {
  if (point && has_finite_position(*point))
    point->append_json(out);
  else
    out += "null";
}

std::expected<std::optional<Coordinates>, std::string> optional_from_cursor(rr::Cursor &cursor) {
  if (cursor.peek() == 'n') {
    if (auto r = cursor.read_literal("null"); !r) return std::unexpected(std::move(r.error()));
    return std::optional<Coordinates>{};
  }
  auto point = rr::read(cursor, "Coordinates", maybe_point_fields);
  if (!point) return std::unexpected(std::move(point.error()));
  if (!point->latitude || !point->longitude) return std::optional<Coordinates>{};
  return std::optional<Coordinates>(
      Coordinates{*point->latitude, *point->longitude, point->accuracy, point->timestamp});
}

std::expected<std::optional<Coordinates>, std::string>
optional_from_value(const nlohmann::json &value) {
  if (value.is_null()) return std::optional<Coordinates>{};
  if (!value.is_structured())
    return std::unexpected(rr::detail::record_type_error(value, "Coordinates"));
  auto text = rr::detail::document_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  rr::Cursor cursor(*text);
  return optional_from_cursor(cursor);
}

std::expected<std::string, std::string> Location::encode() const {
  if (!coordinates.validate()) return std::unexpected(std::string(invalid_coordinates));
  if (name && common::utf8::char_count(*name) > max_name_chars)
    return std::unexpected(std::string(too_long));
  if (address && common::utf8::char_count(*address) > max_address_chars)
    return std::unexpected(std::string(too_long));
  if (type != "location_live" && type != "location_static")
    return std::unexpected(std::string("Invalid location type"));
  std::string out(location_prefix);
  out += "{\"type\":";
  jw::append_string(out, type);
  out += ",\"coordinates\":";
  coordinates.append_json(out);
  out += ",\"expires_at\":";
  if (expires_at)
    jw::append_int(out, *expires_at);
  else
    out += "null";
  out += ",\"stopped\":";
  jw::append_bool(out, stopped);
  if (name) {
    out += ",\"name\":";
    jw::append_string(out, *name);
  }
  if (address) {
    out += ",\"address\":";
    jw::append_string(out, *address);
  }
  out += '}';
  return out;
}

std::optional<Location> Location::decode(std::string_view body) {
  if (!body.starts_with(location_prefix) || !common::utf8::valid(body)) return std::nullopt;
  const auto value = sj::parse(body.substr(location_prefix.size()));
  if (!value || !value->is_object()) return std::nullopt;
  auto location = location_from_value(*value);
  if (!location || !location->encode()) return std::nullopt;
  return std::move(*location);
}

std::string Location::preview(const Location &location) {
  if (location.name && !common::utf8::is_blank(*location.name)) return *location.name;
  return "Геопозиция";
}

double Coordinates::distance(const Coordinates &a, const Coordinates &b) {
  constexpr double radians_per_degree = 0.017453292519943295;
  constexpr double diameter_metres = 12'742'000.0;
  const double phi1 = a.latitude * radians_per_degree;
  const double phi2 = b.latitude * radians_per_degree;
  const double d_phi = (b.latitude - a.latitude) * radians_per_degree;
  const double d_lambda = (b.longitude - a.longitude) * radians_per_degree;
  const double s_phi = std::sin(d_phi / 2);
  const double s_lambda = std::sin(d_lambda / 2);
  double h = s_phi * s_phi + std::cos(phi1) * std::cos(phi2) * s_lambda * s_lambda;
  h = std::clamp(h, 0.0, 1.0); // rounding can leave it just outside; NaN stays NaN
  return std::asin(std::sqrt(h)) * diameter_metres;
}

std::string LiveAction::to_json() const {
  std::string out;
  jw::ObjectWriter o(out);
  o.string("action", action);
  if (duration_seconds)
    o.integer("duration_seconds", *duration_seconds);
  else
    o.null("duration_seconds");
  o.nullable_string("source", source)
      .nullable_string("encrypted_payload", encrypted_payload)
      .close();
  return out;
}

std::expected<LiveState, std::string> LiveState::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "LiveState", live_state_fields);
}

std::expected<LiveState, std::string> LiveState::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, &LiveState::from_cursor);
}

std::expected<ParticipantLocation, std::string>
ParticipantLocation::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "ParticipantLocation", participant_fields);
}

std::expected<ParticipantLocations, std::string>
ParticipantLocations::from_cursor(rr::Cursor &cursor) {
  auto list = rr::stream_list<ParticipantLocation>(cursor, &ParticipantLocation::from_cursor);
  if (!list) return std::unexpected(std::move(list.error()));
  return ParticipantLocations{std::move(*list)};
}

std::expected<ParticipantLocations, std::string>
ParticipantLocations::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, &ParticipantLocations::from_cursor);
}

} // namespace location_ui::location_types
