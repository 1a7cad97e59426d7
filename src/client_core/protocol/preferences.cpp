/*
 * Turns the settings calls into HTTP requests and their answers back into values. The endpoint
 * members share one path: get an authenticated client for the token, form the path or body where
 * one is needed, run a shared candidate loop, then unwrap the result. The first step that fails
 * ends the call, and its error text is passed on unchanged. Reads go through `json_loop` with an
 * answer record that tells the loop how to read the body, while writes look at the status alone.
 * No state is kept here between calls.
 */
#include "client_core/protocol/preferences.hpp"

#include "client_core/models.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "common/json_writer.hpp"

namespace client_core::protocol::preferences {

namespace jw = common::json_writer;

// `serialise` takes the returned string as the finished body without parsing it, so the braces and
// commas here must form valid JSON by themselves. Ciphertext "ab" with id "c1" gives
// {"ciphertext":"ab","id":"c1"}.
std::string PreferencesPackagePayload::to_json() const {
  std::string out = "{\"ciphertext\":";
  jw::append_string(out, ciphertext);
  out += ",\"id\":";
  jw::append_string(out, id);
  out += '}';
  return out;
}

std::string message_style_ids_body(const std::vector<std::string> &public_user_ids) {
  std::string out = "[";
  for (size_t i = 0; i < public_user_ids.size(); ++i) {
    // The comma goes before every element but the first, so an empty list gives [] and the ids a
    // and b give ["a","b"]. Order and duplicates stay as the caller gave them.
    if (i > 0) out += ',';
    jw::append_string(out, public_user_ids[i]);
  }
  out += ']';
  return out;
}

std::expected<MessageStyles, std::string> message_styles_from_json(const nlohmann::json &value) {
  // Must come before the loop: nlohmann iterates arrays and scalars too, where `it.key()` throws,
  // and a null would pass as an empty map.
  if (!value.is_object())
    return std::unexpected(common::strict_json::detail::type_error(value, "a map", ""));
  MessageStyles styles;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto style = message_style_types::MessageStyle::from_value(it.value());
    // One unreadable style fails the whole map; the styles read before it are dropped.
    if (!style) return std::unexpected(std::move(style.error()));
    styles.emplace(it.key(), *style);
  }
  return styles;
}

namespace {

// Answer records for the loops: a JSON value as it came, and the style map.
struct AnyValue {
  nlohmann::json value;
  // Accepts whatever the strict parser accepts, of any JSON type, so the shape of the value is
  // left to the caller.
  static std::expected<AnyValue, std::string> from_json(const nlohmann::json &value) {
    return AnyValue{value};
  }
};

// `MessageStyles` is an alias of std::map and has no `from_json` of its own, which `json_loop`
// needs, so this record wraps the map.
struct StylesAnswer {
  MessageStyles styles;
  static std::expected<StylesAnswer, std::string> from_json(const nlohmann::json &value) {
    auto styles = message_styles_from_json(value);
    if (!styles) return std::unexpected(std::move(styles.error()));
    return StylesAnswer{std::move(*styles)};
  }
};

} // namespace
} // namespace client_core::protocol::preferences

namespace client_core::protocol::server_endpoint {

namespace detail = request_helpers::detail;
namespace prefs = preferences;

namespace {

// The id becomes a single URL segment, and one that `path_segment` refuses ends the call before a
// request is sent. The segment ab12 gives /users/me/client-preferences/ab12.
std::expected<std::string, std::string> package_path(std::string_view package_id) {
  auto segment = path_segment(package_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return std::string(prefs::preferences_path) + "/" + *segment;
}

// A no-answer POST whose answer body is never read, whatever it holds.
std::expected<void, std::string> post_ignoring_answer(const ServerEndpoint &endpoint,
                                                      const http_client::Client &client,
                                                      std::string_view path, std::string body) {
  auto response = detail::send_over_candidates(
      endpoint, client, http_client::Method::post, path, std::move(body),
      request_helpers::Fallback::on_404_or_405, request_helpers::error_answer_limit);
  if (!response) return std::unexpected(std::move(response.error()));
  // The status alone decides, so a 200 whose body failed to arrive whole still counts as success.
  // The body matters only below, where an error text may be read from it.
  if (response->status >= 200 && response->status <= 299) return {};
  return std::unexpected(detail::failed_call_error(*response));
}

} // namespace

std::expected<nlohmann::json, std::string>
ServerEndpoint::fetch_preferences(std::string_view token, std::string_view package_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = package_path(package_id);
  if (!path) return std::unexpected(std::move(path.error()));
  // std::nullopt sends the GET without a body or content type. `AnyValue` checks no keys, so a 2xx
  // answer lacking "ciphertext" still succeeds here.
  auto answer = detail::json_loop<prefs::AnyValue>(*this, *client, http_client::Method::get, *path,
                                                   std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->value);
}

std::expected<void, std::string>
ServerEndpoint::publish_preferences(std::string_view token, std::string_view package_id,
                                    std::string_view ciphertext) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // The id travels in the body here, not in the path as for fetch and revoke, so it does not pass
  // through `path_segment`. The payload owns its strings, hence the copies of both views.
  return post_empty_with_fallback(
      *client, prefs::preferences_path,
      prefs::PreferencesPackagePayload{std::string(ciphertext), std::string(package_id)});
}

std::expected<void, std::string>
ServerEndpoint::revoke_preferences(std::string_view token, std::string_view package_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = package_path(package_id);
  if (!path) return std::unexpected(std::move(path.error()));
  // Only a 404 moves a DELETE on to the next candidate. A 404 from the last one comes back as an
  // error, so the caller decides whether a package that is already gone matters.
  return delete_with_fallback(*client, *path);
}

std::expected<void, std::string>
ServerEndpoint::save_message_style(std::string_view token,
                                   const message_style_types::MessageStyle &style) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return post_ignoring_answer(*this, *client, prefs::message_style_path, style.to_json());
}

std::expected<prefs::MessageStyles, std::string>
ServerEndpoint::fetch_message_styles(std::string_view token,
                                     const std::vector<std::string> &public_user_ids) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // A read sent as POST, because the ids travel in the body. The temporary body text lives until
  // this full expression ends, which covers the sends that borrow it. The answer's keys are not
  // compared with the ids asked for, so callers must cope with an id that has no entry.
  auto answer = detail::json_loop<prefs::StylesAnswer>(
      *this, *client, http_client::Method::post, prefs::message_styles_path,
      prefs::message_style_ids_body(public_user_ids));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->styles);
}

std::expected<models::AutoDeletePolicy, std::string>
ServerEndpoint::auto_delete_policy(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // The policy type reads itself, so the loop's result needs no unwrapping. A final 404 carries
  // the loop's hint.
  return detail::json_loop<models::AutoDeletePolicy>(*this, *client, http_client::Method::get,
                                                     prefs::auto_delete_path, std::nullopt);
}

std::expected<void, std::string>
ServerEndpoint::set_auto_delete_policy(std::string_view token,
                                       const models::AutoDeletePolicy &policy) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // The same path as the read, with POST in place of GET. Success means only that a 2xx status
  // came; the policy the server now holds is not read back.
  return post_ignoring_answer(*this, *client, prefs::auto_delete_path, policy.to_json());
}

} // namespace client_core::protocol::server_endpoint
