// Checks a request body against a route's table: a compact JSON object with exactly the listed
// keys in the listed order, each of the listed JSON kind. The fake answers a violation with 400
// {"error":"fake: …"}, so a client that sends a wrong body fails its test.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

enum class Kind {
  text,
  text_or_null,
  integer,
  integer_or_null,
  boolean,
  array,
  array_or_null,
  object
};

using Shape = std::initializer_list<std::pair<std::string_view, Kind>>;
// A shape put together per request, for bodies with keys that are left out when absent.
using ShapeList = std::vector<std::pair<std::string_view, Kind>>;

// None when the body fits; otherwise the reason.
std::optional<std::string> shape_error(std::string_view body, Shape shape);
std::optional<std::string> shape_error(std::string_view body, const ShapeList &shape);
// The same check of a body the route has parsed already (`parsed` is `body` parsed).
std::optional<std::string> shape_error(const nlohmann::ordered_json &parsed, std::string_view body,
                                       const ShapeList &shape);
// The check of a value taken out of a parsed body, which is compact as a part of a compact body.
std::optional<std::string> value_shape_error(const nlohmann::ordered_json &value, Shape shape);
// The 400 reply for a misfit, none when the body fits; also checks the JSON content type.
std::optional<Reply> refuse_misfit(const Request &request, Shape shape);

// "Bearer …" of the request, none without one.
std::optional<std::string> bearer_token(const Request &request);

} // namespace velmora::testing::fake_api
