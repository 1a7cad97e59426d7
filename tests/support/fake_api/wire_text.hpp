// Small text helpers the fake server's route handlers share.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

} // namespace velmora::testing::fake_api
