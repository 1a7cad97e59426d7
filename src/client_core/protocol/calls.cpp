#include "client_core/protocol/calls.hpp"

#include "client_core/call_types.hpp"
#include "client_core/protocol/request_helpers.hpp"

namespace client_core::protocol::calls {

bool valid_call_id(std::string_view call_id) {
  if (call_id.size() != 36) return false;
  for (const char c : call_id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

} // namespace client_core::protocol::calls

namespace client_core::protocol::server_endpoint {

namespace ct = call_types;

std::expected<ct::CallSnapshot, std::string>
ServerEndpoint::call_action(std::string_view token, const ct::CallAction &action) const {
  auto client = cached_http_client(std::string(token), true);
  if (!client) return std::unexpected(std::move(client.error()));
  return post_json_with_fallback<ct::CallAction, ct::CallSnapshot>(*client, calls::calls_path,
                                                                   action);
}

std::expected<ct::CallSnapshot, std::string>
ServerEndpoint::call_snapshot(std::string_view token) const {
  auto client = cached_http_client(std::string(token), true);
  if (!client) return std::unexpected(std::move(client.error()));
  return get_json_with_fallback<ct::CallSnapshot>(*client, calls::calls_path);
}

std::expected<ct::VoiceSession, std::string>
ServerEndpoint::voice_session(std::string_view token, std::string_view call_id) const {
  if (!calls::valid_call_id(call_id)) return std::unexpected(std::string(calls::invalid_call_id));
  auto client = cached_http_client(std::string(token), true);
  if (!client) return std::unexpected(std::move(client.error()));
  return post_json_with_fallback<request_helpers::EmptyPayload, ct::VoiceSession>(
      *client, std::string(calls::calls_path) + "/" + std::string(call_id) + "/session",
      request_helpers::EmptyPayload{});
}

} // namespace client_core::protocol::server_endpoint
