/*
 * Wipes secret strings inside parsed JSON, builds JSON bodies in one allocation, and posts a
 * secret body with success or an error text as the only outcome.
 */
#include "client_core/protocol/sensitive.hpp"

#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "common/json_writer.hpp"

namespace client_core::protocol::sensitive {

void wipe(nlohmann::json &value) {
  if (value.is_string()) {
    // `get_ref` reaches the string stored in the value itself; wiping a copy would leave the
    // secret in place.
    crypto::wipe(value.get_ref<std::string &>());
  } else if (value.is_array()) {
    for (nlohmann::json &item : value)
      wipe(item);
  } else if (value.is_object()) {
    // Keys cannot be changed in place; they are field names, never secrets.
    for (auto it = value.begin(); it != value.end(); ++it)
      wipe(*it);
  }
}

std::string object_of(
    std::initializer_list<std::pair<std::string_view, std::optional<std::string_view>>> fields) {
  std::size_t worst = 2;
  for (const auto &[key, value] : fields)
    worst += key.size() + 4 + (value ? value->size() * 6 + 2 : 4);
  std::string out;
  out.reserve(worst);
  out += '{';
  bool first = true;
  for (const auto &[key, value] : fields) {
    if (!first) out += ',';
    first = false;
    common::json_writer::append_string(out, key);
    out += ':';
    if (value)
      common::json_writer::append_string(out, *value);
    else
      out += "null";
  }
  out += '}';
  return out;
}

std::expected<void, std::string> post_no_answer(const server_endpoint::ServerEndpoint &endpoint,
                                                const http_client::Client &client,
                                                std::string_view path,
                                                std::optional<std::string> body) {
  // `body` must hold a value, since it is dereferenced here. The guard comes before the request so
  // that the error returns wipe too.
  crypto::WipeOnExit wiped(*body);
  namespace detail = request_helpers::detail;
  auto response = detail::send_over_candidates(endpoint, client, http_client::Method::post, path,
                                               body, request_helpers::Fallback::on_404_or_405,
                                               request_helpers::error_answer_limit);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status >= 200 && response->status <= 299) return {};
  return std::unexpected(detail::failed_call_error(*response));
}

} // namespace client_core::protocol::sensitive
