// Request bodies and answers that carry a password, a one-time code or a transfer secret.
//
// The calls that send such a body build it once, in a buffer reserved up front (so growing it
// leaves no partial copy behind in freed memory), hand it to the request loop by reference (the
// loop and the HTTP client wipe their own copies), and wipe it when the call ends. Nothing here
// ever puts a secret into an error text. Only source files include this header.
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "client_core/crypto.hpp"
#include "client_core/protocol/request_helpers.hpp"

namespace client_core::protocol::sensitive {

// Wipes every string value held anywhere in a parsed JSON value (keys are field names) with
// `crypto::wipe`, the one wipe for texts.
void wipe(nlohmann::json &value);

// A compact JSON object of string fields (a null for an absent value), keys in the order given,
// built in one buffer reserved for the worst case of escaping.
std::string object_of(
    std::initializer_list<std::pair<std::string_view, std::optional<std::string_view>>> fields);

// The JSON-answer loop (POST) over a body holding a secret; the body is wiped before returning.
template <class T>
std::expected<T, std::string> post_json(const server_endpoint::ServerEndpoint &endpoint,
                                        const http_client::Client &client, std::string_view path,
                                        std::optional<std::string> body) {
  crypto::WipeOnExit wiped(*body);
  return request_helpers::detail::json_loop<T>(endpoint, client, http_client::Method::post, path,
                                               body);
}

// The no-answer loop (POST) over a body holding a secret; the body is wiped before returning.
std::expected<void, std::string> post_no_answer(const server_endpoint::ServerEndpoint &endpoint,
                                                const http_client::Client &client,
                                                std::string_view path,
                                                std::optional<std::string> body);

} // namespace client_core::protocol::sensitive
