// The chat-key routes: the published keys of a chat's member devices, and the upload of chat
// keys sealed for them. Plain record and no-answer routes; the envelopes are opaque here.
#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/protocol/chats.hpp"
#include "client_core/protocol/request_helpers.hpp"

namespace client_core::protocol::server_endpoint {

namespace ck = chat_key_records;

std::expected<ck::ChatDeviceKeysResponse, std::string>
ServerEndpoint::chat_device_keys(std::string_view token, std::string_view chat_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/device-keys");
  if (!path) return std::unexpected(std::move(path.error()));
  return get_json_with_fallback<ck::ChatDeviceKeysResponse>(*client, *path);
}

std::expected<void, std::string> ServerEndpoint::upload_chat_key_envelopes(
    std::string_view token, std::string_view chat_id,
    const std::vector<ck::ChatKeyEnvelopePayload> &envelopes) const {
  // Nothing to hand over, so nothing to ask of the server (or of the session).
  if (envelopes.empty()) return {};
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/key-envelopes");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_empty_with_fallback(*client, *path, ck::ChatKeyEnvelopeUpload{envelopes});
}

} // namespace client_core::protocol::server_endpoint
