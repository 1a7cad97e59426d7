// Small text helpers the fake server's route handlers share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

// `{"error": text}` with `status`, the shape the real server answers errors in.
Reply error_reply(int status, std::string_view text);
// %XX escapes undone; a malformed escape stays as written.
std::string percent_decode(std::string_view text);
// Strict standard base64 with padding; none for anything else.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace velmora::testing::fake_api
