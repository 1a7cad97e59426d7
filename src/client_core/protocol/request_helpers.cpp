/*
 * Sends one request over a path's candidate URLs and turns the outcome into a response or an error
 * text. `send_over_candidates` is the core: the DELETE and bytes members here and the JSON and
 * no-answer templates go through it, then judge the final status themselves. Failed statuses are
 * worded by `failed_call_error`, which prefers the server's own text.
 */
#include "client_core/protocol/request_helpers.hpp"

#include <new>

#include "client_core/crypto.hpp"

namespace client_core::protocol::request_helpers {

// `object()` matters: a default-constructed value is null and would be sent as null instead of {}.
nlohmann::ordered_json EmptyPayload::to_json() const { return nlohmann::ordered_json::object(); }

nlohmann::ordered_json ResendCodePayload::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["challenge_id"] = challenge_id;
  return out;
}

// ordered_json keeps insertion order, so the order of these assignments is the order on the wire:
// {"challenge_id":"c1","code":"123"}.
nlohmann::ordered_json VerifyCodePayload::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["challenge_id"] = challenge_id;
  out["code"] = code;
  return out;
}

namespace detail {
namespace {

std::expected<http_client::Response, http_client::TransportError>
send_once(const http_client::Client &client, http_client::Method method, const std::string &url,
          const std::optional<std::string> &body, size_t body_limit,
          const http_client::Headers &headers) {
  http_client::Request request;
  request.method = method;
  request.url = url;
  request.headers = headers;
  // Bodies can hold passwords, codes and transfer secrets: curl reads the caller's own buffer.
  if (body) {
    // The request holds only a pointer into the caller's optional, which must stay alive and
    // unchanged until `send` returns.
    request.borrowed_body = &*body;
    request.content_type = "application/json";
  }
  return client.send(request, body_limit);
}

// Serves both nlohmann value types and turns exceptions from `dump` into error text. bad_alloc
// needs its own handler because it is not an nlohmann exception.
template <class Json> std::expected<std::string, std::string> compact_json(const Json &value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception &ex) {
    // dump refuses text that is not UTF-8; nothing is sent then.
    return std::unexpected("invalid request body: " + std::string(ex.what()));
  } catch (const std::bad_alloc &) {
    return std::unexpected(std::string("invalid request body: out of memory"));
  }
}

} // namespace

std::expected<std::string, std::string> compact(const nlohmann::json &value) {
  return compact_json(value);
}
std::expected<std::string, std::string> compact(const nlohmann::ordered_json &value) {
  return compact_json(value);
}

std::expected<http_client::Response, std::string>
send_over_candidates(const server_endpoint::ServerEndpoint &endpoint,
                     const http_client::Client &client, http_client::Method method,
                     std::string_view path, const std::optional<std::string> &body,
                     Fallback fallback, size_t body_limit, const http_client::Headers &headers,
                     const Repeats *repeats) {
  const std::vector<std::string> candidates = endpoint.endpoint_urls(path);
  std::optional<std::string> not_found_at;
  for (size_t i = 0; i < candidates.size(); ++i) {
    auto response = send_once(client, method, candidates[i], body, body_limit, headers);
    if (repeats) {
      std::chrono::milliseconds wait = repeats->first_wait;
      // `attempt` starts at 1 because the send above counts. With 3 attempts, a first wait of 100
      // ms and a step of 50 ms, it sends, waits 100, sends, waits 150 and sends a last time.
      // Attempts of 1 or less repeat nothing, and both count and wait start afresh for each
      // candidate.
      for (int attempt = 1; attempt < repeats->attempts && repeats->may_repeat(response);
           ++attempt) {
        repeats->wait(wait);
        wait += repeats->wait_step;
        response = send_once(client, method, candidates[i], body, body_limit, headers);
      }
    }
    // A transport failure ends the call even when candidates remain: the server may already have
    // acted on the request, and sending it to another URL could apply it twice.
    if (!response)
      return std::unexpected(server_endpoint::describe_request_error(std::move(response.error())));
    const int status = response->status;
    // A 404 can move on under every mode, a 405 under all but `on_404_only`. The bare mode also
    // looks at the body: a 404 with {"error":"no such chat"} is final there, but moves on under
    // the other two.
    const bool route_missing =
        (status == 404 || (status == 405 && fallback != Fallback::on_404_only)) &&
        (fallback != Fallback::on_bare_404_or_405 || !carries_error_response(*response));
    // The last candidate's 404 or 405 is returned as a response, not skipped, so that callers can
    // read its error text and `json_loop` can add its hint.
    if (route_missing && i + 1 < candidates.size()) {
      not_found_at = candidates[i];
      continue;
    }
    return std::move(*response);
  }
  if (not_found_at) return std::unexpected("server route was not found at " + *not_found_at);
  return std::unexpected(std::string("server route was not found"));
}

std::string failed_call_error(const http_client::Response &response) {
  // An over-limit body is reported with its cause first. A body that broke off in another way
  // falls through to the bare status, as its partial text is not parsed. A complete
  // {"error":"busy"} gives just "busy".
  if (response.body_over_limit && response.body_error)
    return "server failed with HTTP " + http_client::status_text(response.status) + ": " +
           body_error_text(*response.body_error);
  if (!response.body_error) {
    if (auto error = server_endpoint::ErrorResponse::read(response.body))
      return std::move(error->error);
  }
  return "server failed with HTTP " + http_client::status_text(response.status);
}

bool carries_error_response(const http_client::Response &response) {
  // A body that did not arrive whole counts as no error body, even if the part received would
  // parse.
  return !response.body_error && server_endpoint::ErrorResponse::read(response.body).has_value();
}

std::string with_final_404_hint(std::string error) {
  error += ". ";
  error += final_404_hint;
  return error;
}

// Joins the text and its causes in order: "send failed" with causes "a" and "b" gives "send
// failed: a: b".
std::string body_error_text(const http_client::TransportError &error) {
  std::string text = error.text;
  for (const std::string &cause : error.causes) {
    text += ": ";
    text += cause;
  }
  return text;
}

} // namespace detail
} // namespace client_core::protocol::request_helpers

namespace client_core::protocol::server_endpoint {

std::expected<void, std::string>
ServerEndpoint::delete_with_fallback(const http_client::Client &client,
                                     std::string_view path) const {
  auto response = request_helpers::detail::send_over_candidates(
      *this, client, http_client::Method::delete_, path, std::nullopt,
      request_helpers::Fallback::on_404_only, request_helpers::error_answer_limit);
  if (!response) return std::unexpected(std::move(response.error()));
  // Any 2xx is success, whatever happened to the body.
  if (response->status >= 200 && response->status <= 299) return {};
  return std::unexpected(request_helpers::detail::failed_call_error(*response));
}

std::expected<std::vector<uint8_t>, std::string>
ServerEndpoint::get_bytes_with_fallback(const http_client::Client &client, std::string_view path,
                                        size_t body_limit) const {
  auto response = request_helpers::detail::send_over_candidates(
      *this, client, http_client::Method::get, path, std::nullopt,
      request_helpers::Fallback::on_404_or_405, body_limit);
  if (!response) return std::unexpected(std::move(response.error()));
  // The status is judged before `body_error`, so a failed call gets the wording of
  // `failed_call_error` and "invalid server response" is kept for 2xx answers.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(request_helpers::detail::failed_call_error(*response));
  if (response->body_error)
    return std::unexpected("invalid server response: " +
                           request_helpers::detail::body_error_text(*response->body_error));
  // Copies by length, so zero bytes survive, and an empty body gives an empty vector, which is a
  // success.
  return std::vector<uint8_t>(response->body.begin(), response->body.end());
}

} // namespace client_core::protocol::server_endpoint
