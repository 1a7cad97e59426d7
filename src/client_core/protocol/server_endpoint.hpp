// Where the API server is and how every call reaches it.
//
// `ServerEndpoint` is a plain value of two URLs, built by each job from the environment. A path
// is tried at one or two candidate URLs (the base as configured, and the base with or without
// "/messenger-api"). HTTP clients come from three process-wide caches (public, authenticated,
// calls), each one mutex around one (token, client) entry, so pooled connections and TLS sessions
// are reused until the token changes. Transport failures become the user-facing texts of
// `describe_request_error`. The request loops over the candidates are member templates declared
// here and defined in request_helpers.hpp; include that header to call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/protocol/http_client.hpp"

namespace client_core::protocol::device_keys {
struct DeviceKeyResponse;
} // namespace client_core::protocol::device_keys

namespace client_core::protocol::server_endpoint {

using namespace std::chrono_literals;

inline constexpr http_client::Timeouts standard_timeouts{30'000ms, 8'000ms};
inline constexpr http_client::Timeouts calls_timeouts{8'000ms, 3'000ms};

inline constexpr std::string_view api_prefix = "/messenger-api";
inline constexpr std::string_view websocket_path = "/messenger-ws";

// The server's body of a failed call: {"error": text}; unknown keys ignored.
struct ErrorResponse {
  std::string error;

  // None unless `body` is exactly such an object.
  static std::optional<ErrorResponse> read(std::string_view body);
};

struct ServerEndpoint {
  std::string api_url; // used as it stands; trailing "/" ignored when URLs are formed
  std::string ws_url;

  // ORVANE_API_URL and ORVANE_WS_URL, read on every call; unset or non-UTF-8 gives the defaults.
  static ServerEndpoint from_env_or_default();

  // The one or two URLs a path is tried at, in order.
  std::vector<std::string> endpoint_urls(std::string_view path) const;
  // A server-relative URL made absolute against `api_url`; http(s) URLs stay as they are.
  std::string absolute_url(std::string_view value) const;

  // The cached client for a token (trimmed; none for public calls) and client kind.
  static std::expected<http_client::Client, std::string>
  cached_http_client(const std::optional<std::string> &token, bool for_calls);

  // ---- request loops (request_helpers.hpp) -----------------------------------------------
  template <class T>
  static std::expected<T, std::string> json_or_error(http_client::Response response);
  template <class T>
  std::expected<T, std::string> get_json_with_fallback(const http_client::Client &client,
                                                       std::string_view path) const;
  template <class B, class T>
  std::expected<T, std::string> post_json_with_fallback(const http_client::Client &client,
                                                        std::string_view path, const B &body) const;
  template <class B, class T>
  std::expected<T, std::string> post_json_with_retries(const http_client::Client &client,
                                                       std::string_view path, const B &body) const;
  template <class B>
  std::expected<void, std::string> post_empty_with_fallback(const http_client::Client &client,
                                                            std::string_view path,
                                                            const B &body) const;
  std::expected<void, std::string> delete_with_fallback(const http_client::Client &client,
                                                        std::string_view path) const;
  std::expected<std::vector<uint8_t>, std::string>
  get_bytes_with_fallback(const http_client::Client &client, std::string_view path) const;

  // ---- device keys (device_keys.hpp) -----------------------------------------------------
  std::expected<device_keys::DeviceKeyResponse, std::string>
  publish_device_key(std::string_view token, std::string_view device_id,
                     const std::optional<std::string> &device_name, std::string_view key_id,
                     std::string_view public_key, std::string_view algorithm) const;
};

// The built-in endpoint of this build.
ServerEndpoint built_in_endpoint();

// The user-facing text of a transport failure, its causes joined with ": ".
std::string describe_request_error(http_client::TransportError error);

// Whether a failed call's text says the route is missing (the next form may be tried).
bool route_may_need_delete_fallback(std::string_view error_text);

// Percent-encodes every byte but ASCII letters, digits and "-._~" (space is %20).
std::string encode_query(std::string_view value);

// An identifier as one path segment: percent-encoded as `encode_query`; empty or dots-only
// identifiers are refused before anything is sent.
std::expected<std::string, std::string> path_segment(std::string_view id);
std::string path_segment(int64_t id);

// Leading and trailing Unicode white space removed.
std::string_view trim(std::string_view text);

} // namespace client_core::protocol::server_endpoint
