// The discussion routes: open a channel post's discussion chat, read a channel's discussion
// overview, and save its discussion rules. Plain record routes.
#include "client_core/protocol/chat_records.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "records/discussion_types.hpp"

namespace client_core::protocol::server_endpoint {

namespace dt = discussions_ui::discussion_types;

std::expected<chat_records::RemoteChat, std::string>
ServerEndpoint::open_discussion(std::string_view token, std::string_view chat_id,
                                std::string_view message_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto chat = path_segment(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  auto message = path_segment(message_id);
  if (!message) return std::unexpected(std::move(message.error()));
  return post_json_with_fallback<request_helpers::EmptyPayload, chat_records::RemoteChat>(
      *client, "/messenger/chats/" + *chat + "/messages/" + *message + "/discussion",
      request_helpers::EmptyPayload{});
}

std::expected<dt::DiscussionOverview, std::string>
ServerEndpoint::discussion_overview(std::string_view token, std::string_view chat_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto chat = path_segment(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  return get_json_with_fallback<dt::DiscussionOverview>(*client, "/messenger/chats/" + *chat +
                                                                     "/discussions");
}

std::expected<dt::DiscussionRules, std::string>
ServerEndpoint::update_discussion_rules(std::string_view token, std::string_view chat_id,
                                        const dt::DiscussionRules &rules) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto chat = path_segment(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  // The rules are the body, whole, in their own key order.
  return post_json_with_fallback<dt::DiscussionRules, dt::DiscussionRules>(
      *client, "/messenger/chats/" + *chat + "/discussions", rules);
}

} // namespace client_core::protocol::server_endpoint
