/*
 * Matches JSON bodies against ordered key tables and words the first mismatch as a short reason.
 * Raw text is parsed, then compared with its own dump for compactness, then walked key by key; the
 * entry points join this chain at the step their input has already reached. Everything uses
 * `ordered_json`, since the plain `json` type sorts its keys and would hide the order that was
 * sent.
 */
#include "support/fake_api/body_shape.hpp"

#include "common/json.hpp"

#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {
namespace {

// Integers are judged by how they were written: 5 fits `integer`, 5.0 is a float and does not.
bool fits(const nlohmann::ordered_json &value, Kind kind) {
  switch (kind) {
  case Kind::text:
    return value.is_string();
  case Kind::text_or_null:
    return value.is_string() || value.is_null();
  case Kind::integer:
    return value.is_number_integer();
  case Kind::integer_or_null:
    return value.is_number_integer() || value.is_null();
  case Kind::boolean:
    return value.is_boolean();
  case Kind::array:
    return value.is_array();
  case Kind::array_or_null:
    return value.is_array() || value.is_null();
  case Kind::object:
    return value.is_object();
  }
  return false;
}

// The keys of an object value in order and of their kinds; compactness is the caller's.
template <class Keys>
std::optional<std::string> value_misfit(const nlohmann::ordered_json &value, const Keys &shape) {
  if (!value.is_object()) return "body is not an object";
  // Must stay ahead of the loop: equal sizes are what keep `it` from running past the last key.
  if (value.size() != shape.size()) return "body has " + std::to_string(value.size()) + " keys";
  auto it = value.begin();
  for (const auto &[key, kind] : shape) {
    if (it.key() != key) return "expected key " + std::string(key) + ", got " + it.key();
    if (!fits(it.value(), kind)) return "wrong type for " + std::string(key);
    ++it;
  }
  return std::nullopt;
}

template <class Keys>
std::optional<std::string> parsed_misfit(const nlohmann::ordered_json &value, std::string_view body,
                                         const Keys &shape) {
  if (!value.is_object()) return "body is not an object";
  // Dumping again exposes more than spaces: `{"a":1,"a":2}` keeps one "a" when parsed, so its dump
  // is shorter than the body and it is refused too.
  if (value.dump() != body) return "body is not compact JSON";
  return value_misfit(value, shape);
}

template <class Keys>
std::optional<std::string> misfit_of(std::string_view body, const Keys &shape) {
  nlohmann::ordered_json value;
  try {
    value = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception &) {
    return "body is not JSON";
  }
  return parsed_misfit(value, body, shape);
}

} // namespace

std::optional<std::string> shape_error(std::string_view body, Shape shape) {
  return misfit_of(body, shape);
}

std::optional<std::string> shape_error(std::string_view body, const ShapeList &shape) {
  return misfit_of(body, shape);
}

std::optional<std::string> shape_error(const nlohmann::ordered_json &parsed, std::string_view body,
                                       const ShapeList &shape) {
  return parsed_misfit(parsed, body, shape);
}

std::optional<std::string> value_shape_error(const nlohmann::ordered_json &value, Shape shape) {
  return value_misfit(value, shape);
}

std::optional<Reply> refuse_misfit(const Request &request, Shape shape) {
  // A missing header compares unequal as well, so it gets the same 400.
  if (request.header("Content-Type") != "application/json")
    return error_reply(400, "fake: body is not sent as application/json");
  if (auto error = shape_error(request.body, shape)) return error_reply(400, "fake: " + *error);
  return std::nullopt;
}

std::optional<std::string> bearer_token(const Request &request) {
  const auto authorization = request.header("Authorization");
  // "Bearer " is 7 characters long, so a header with nothing after it counts as having no token.
  if (!authorization || !authorization->starts_with("Bearer ") || authorization->size() <= 7)
    return std::nullopt;
  return authorization->substr(7);
}

} // namespace velmora::testing::fake_api
