// The four request loops over a path's candidate URLs, and the small shared request bodies.
//
// Every loop tries the candidates of `ServerEndpoint::endpoint_urls` in order with one client and
// sends each request once. Only "route not there" answers move on to the next candidate: 404 and
// 405, or 404 alone for DELETE. A transport failure ends the call at once with the text of
// `describe_request_error`. The four loops never repeat a request; a route that may (posting a
// message) passes its `Repeats` to `send_over_candidates` itself.
//
// Every form reads at most a limit of the answer body, whatever the status (see below).
//
// | form      | 2xx gives                                   | other status gives           | hint |
// | JSON      | the record, or "invalid server response: …" | server "error" text, or      | 404  |
// | no answer | success, body not read                      | "server failed with HTTP …"  | no   |
// | delete    | success                                     |                              | no   |
// | bytes     | the body, or "invalid server response: …"   |                              | no   |
//
// Answer records provide a reader `static std::expected<T, std::string> T::from_json(...)` taking
// either the answer's text (`std::string_view`, the record parses it strictly itself) or a value
// the strict parser has read (`const nlohmann::json&`). Bodies provide `to_json()` giving an
// ordered (record order) or plain (sorted keys) JSON object or its compact text, or are a JSON
// value themselves.
#pragma once

#include <chrono>
#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/json.hpp"

#include "client_core/protocol/server_endpoint.hpp"
#include "common/json_cursor.hpp"
#include "common/strict_json.hpp"

namespace client_core::protocol::request_helpers {

// {} for POST calls that take no parameters.
struct EmptyPayload {
  nlohmann::ordered_json to_json() const;
};

struct ResendCodePayload {
  std::string challenge_id;
  nlohmann::ordered_json to_json() const;
};

struct VerifyCodePayload {
  std::string challenge_id;
  std::string code;
  nlohmann::ordered_json to_json() const;
};

// The exact reader signatures: nlohmann's implicit conversions would let either form seem to
// accept the other's argument.
template <class T>
concept TextAnswer = requires {
  static_cast<std::expected<T, std::string> (*)(std::string_view)>(&T::from_json);
};
template <class T>
concept ValueAnswer = requires {
  static_cast<std::expected<T, std::string> (*)(const nlohmann::json &)>(&T::from_json);
};
template <class T>
concept CursorAnswer = requires(common::json_cursor::Cursor &cursor) {
  { T::from_cursor(cursor) } -> std::same_as<std::expected<T, std::string>>;
};
template <class T>
concept JsonAnswer = TextAnswer<T> || ValueAnswer<T> || CursorAnswer<T>;

template <class B>
concept JsonBody = std::same_as<B, nlohmann::json> || std::same_as<B, nlohmann::ordered_json> ||
    requires(const B &body) {
  {body.to_json()};
};

// Reads a record's fields in declaration order and keeps the first failure, so that readers
// state their fields once: `fields.required("id", out.id); … if (fields.error) …`.
class FieldReader {
public:
  explicit FieldReader(common::strict_json::ObjectReader &reader) : reader_(reader) {}

  template <class T> void required(std::string_view key, T &out) {
    if (error) return;
    auto value = reader_.required<T>(key);
    if (value)
      out = std::move(*value);
    else
      error = std::move(value.error());
  }
  template <class T> void optional(std::string_view key, std::optional<T> &out) {
    if (error) return;
    auto value = reader_.optional<T>(key);
    if (value)
      out = std::move(*value);
    else
      error = std::move(value.error());
  }
  // A key that may be absent (then `out` keeps its default) but not null.
  template <class T> void defaulted(std::string_view key, T &out) {
    if (!error && reader_.has(key)) required(key, out);
  }
  // The raw value of a key that must be present (null included); none after a failure.
  const nlohmann::json *raw_required(std::string_view key) {
    if (error) return nullptr;
    if (!reader_.has(key)) {
      error = "missing field `" + std::string(key) + "`";
      return nullptr;
    }
    return reader_.raw(key);
  }
  void fail(std::string text) {
    if (!error) error = std::move(text);
  }

  std::optional<std::string> error;

private:
  common::strict_json::ObjectReader &reader_;
};

// Which "route not there" statuses move on to the next candidate. The bare form moves on only
// when the answer carries no error body of the server's own: such a body is a refusal.
enum class Fallback { on_404_or_405, on_404_only, on_bare_404_or_405 };

// How much of an answer body each form reads, whatever the status; a longer body ends the call.
// JSON records stay well under a few MiB; the no-answer and delete forms read an error text at
// most. The bytes form takes the limit of what its caller fetches.
inline constexpr size_t json_answer_limit = 8 * 1024 * 1024;
inline constexpr size_t error_answer_limit = 64 * 1024;

// The final 404 hint, appended by the JSON-answer loop.
inline constexpr std::string_view final_404_hint =
    "Check that the Velmora API server is up to date and that the Apache front end proxies the "
    "path \"/messenger-api/\".";

// Sending one candidate again: an outcome `may_repeat` accepts is sent anew, up to `attempts`
// requests per candidate, after waits of `first_wait` growing by `wait_step` each time. The
// candidate's outcome after the last attempt is read as if it had been the only one.
struct Repeats {
  std::function<bool(const std::expected<http_client::Response, http_client::TransportError> &)>
      may_repeat;
  int attempts = 1;
  std::chrono::milliseconds first_wait{0};
  std::chrono::milliseconds wait_step{0};
  std::function<void(std::chrono::milliseconds)> wait; // sleeps on the caller's thread
};

namespace detail {

// Sends over the candidates until a status ends the loop; the response is that final one.
// `body_limit` and `headers` go into every request as `http_client::Client::send` takes them.
// Without `repeats` every candidate gets one request.
std::expected<http_client::Response, std::string>
send_over_candidates(const server_endpoint::ServerEndpoint &endpoint,
                     const http_client::Client &client, http_client::Method method,
                     std::string_view path, const std::optional<std::string> &body,
                     Fallback fallback, size_t body_limit, const http_client::Headers &headers = {},
                     const Repeats *repeats = nullptr);

// The error of a failed (non-2xx) call: the server's "error" text, else the status.
std::string failed_call_error(const http_client::Response &response);

// Whether an answer's body is the server's error body ({"error": text}), read whole.
bool carries_error_response(const http_client::Response &response);

std::string with_final_404_hint(std::string error);

std::expected<std::string, std::string> compact(const nlohmann::json &value);
std::expected<std::string, std::string> compact(const nlohmann::ordered_json &value);

template <class> inline constexpr bool always_false = false;

template <JsonBody B> std::expected<std::string, std::string> serialise(const B &body) {
  if constexpr (std::same_as<B, nlohmann::json> || std::same_as<B, nlohmann::ordered_json>) {
    return compact(body);
  } else {
    using Written = std::remove_cvref_t<decltype(body.to_json())>;
    if constexpr (std::same_as<Written, std::string>) {
      // A record writer that gives its compact text itself.
      try {
        return body.to_json();
      } catch (const std::exception &ex) {
        return std::unexpected("invalid request body: " + std::string(ex.what()));
      }
    } else if constexpr (std::same_as<Written, nlohmann::json> ||
                         std::same_as<Written, nlohmann::ordered_json>) {
      return compact(body.to_json());
    } else {
      static_assert(always_false<B>, "to_json gives a JSON value or its compact text");
    }
  }
}

template <JsonAnswer T> std::expected<T, std::string> read_answer(const std::string &body) {
  try {
    if constexpr (CursorAnswer<T>) {
      // Records read straight from the text, so failures carry their line and column.
      return common::json_cursor::read_document(
          body, [](common::json_cursor::Cursor &cursor) { return T::from_cursor(cursor); });
    } else if constexpr (TextAnswer<T>) {
      return T::from_json(std::string_view(body));
    } else {
      auto parsed = common::strict_json::parse(body);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      return T::from_json(*parsed);
    }
  } catch (const std::exception &ex) {
    return std::unexpected(std::string(ex.what()));
  }
}

std::string body_error_text(const http_client::TransportError &error);

template <class T>
std::expected<T, std::string>
json_loop(const server_endpoint::ServerEndpoint &endpoint, const http_client::Client &client,
          http_client::Method method, std::string_view path, const std::optional<std::string> &body,
          size_t body_limit = json_answer_limit) {
  auto response = send_over_candidates(endpoint, client, method, path, body,
                                       Fallback::on_404_or_405, body_limit);
  if (!response) return std::unexpected(std::move(response.error()));
  const int status = response->status;
  auto result = server_endpoint::ServerEndpoint::json_or_error<T>(std::move(*response));
  if (!result && status == 404)
    return std::unexpected(with_final_404_hint(std::move(result.error())));
  return result;
}

} // namespace detail
} // namespace client_core::protocol::request_helpers

namespace client_core::protocol::server_endpoint {

template <class T>
std::expected<T, std::string> ServerEndpoint::json_or_error(http_client::Response response) {
  static_assert(request_helpers::JsonAnswer<T>, "answer records provide a T::from_json reader");
  if (response.status >= 200 && response.status <= 299) {
    if (response.body_error)
      return std::unexpected("invalid server response: " +
                             request_helpers::detail::body_error_text(*response.body_error));
    auto record = request_helpers::detail::read_answer<T>(response.body);
    if (!record) return std::unexpected("invalid server response: " + record.error());
    return record;
  }
  return std::unexpected(request_helpers::detail::failed_call_error(response));
}

template <class T>
std::expected<T, std::string>
ServerEndpoint::get_json_with_fallback(const http_client::Client &client,
                                       std::string_view path) const {
  return request_helpers::detail::json_loop<T>(*this, client, http_client::Method::get, path,
                                               std::nullopt);
}

template <class B, class T>
std::expected<T, std::string>
ServerEndpoint::post_json_with_fallback(const http_client::Client &client, std::string_view path,
                                        const B &body) const {
  auto text = request_helpers::detail::serialise(body);
  if (!text) return std::unexpected(std::move(text.error()));
  return request_helpers::detail::json_loop<T>(*this, client, http_client::Method::post, path,
                                               std::move(*text));
}

// One attempt per candidate, exactly as post_json_with_fallback: a transport failure of any
// kind ends the call, since repeating a POST could apply it twice.
template <class B, class T>
std::expected<T, std::string>
ServerEndpoint::post_json_with_retries(const http_client::Client &client, std::string_view path,
                                       const B &body) const {
  return post_json_with_fallback<B, T>(client, path, body);
}

template <class B>
std::expected<void, std::string>
ServerEndpoint::post_empty_with_fallback(const http_client::Client &client, std::string_view path,
                                         const B &body) const {
  auto text = request_helpers::detail::serialise(body);
  if (!text) return std::unexpected(std::move(text.error()));
  auto response = request_helpers::detail::send_over_candidates(
      *this, client, http_client::Method::post, path, std::move(*text),
      request_helpers::Fallback::on_404_or_405, request_helpers::error_answer_limit);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status >= 200 && response->status <= 299) return {};
  return std::unexpected(request_helpers::detail::failed_call_error(*response));
}

} // namespace client_core::protocol::server_endpoint
