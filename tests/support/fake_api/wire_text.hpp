// Small text helpers the fake server's route handlers share.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

// `{"error": text}` with `status`, the shape the real server answers errors in.
Reply error_reply(int status, std::string_view text);
// %XX escapes undone; a malformed escape stays as written.
std::string percent_decode(std::string_view text);
// (key, raw value) pairs of a query, in order; a pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);
// A route handler over a desk's state, run under the state's own `lock`.
template <class State>
Handler locked(std::shared_ptr<State> state, Reply (*handler)(State &, const Request &)) {
  return [state = std::move(state), handler](const Request &request) {
    std::lock_guard guard(state->lock);
    return handler(*state, request);
  };
}
// Strict standard base64 with padding; none for anything else.
std::optional<std::string> base64_decode(std::string_view text);

// The request's body when it is a JSON object; none for anything else.
std::optional<nlohmann::json> object_body(const Request &request);
// The member `key` of an object when it is a text.
std::optional<std::string> text_member(const nlohmann::json &body, const char *key);
// A text, or null for none.
nlohmann::json optional_text(const std::optional<std::string> &text);
// Null as none, otherwise the text.
std::optional<std::string> text_or_none(const nlohmann::json &value);

} // namespace velmora::testing::fake_api
