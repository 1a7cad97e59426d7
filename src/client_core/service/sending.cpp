#include "client_core/service/sending.hpp"

#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace client_core::service::sending {

bool receipt_matches(const protocol::message_records::MessageReceipt &receipt,
                     std::string_view chat_remote_id,
                     const std::optional<std::string> &client_message_id) {
  return receipt.chat_id == chat_remote_id && receipt.client_message_id == client_message_id;
}

bool is_saved_messages_chat(const models::Chat &chat) {
  if (!chat.is_system || chat.kind != models::ChatKind::direct) return false;
  const std::string title = common::text_case::to_lower(common::utf8::trim(chat.title));
  return title == "saved messages" || title == "избранное";
}

} // namespace client_core::service::sending
