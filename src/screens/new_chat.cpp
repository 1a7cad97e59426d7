#include "screens/new_chat.hpp"

#include <utility>

#include "client_core/service/chat_creation.hpp"

namespace screens::new_chat {

using client_core::models::ChatKind;

void reset(Draft &draft, std::string link_suffix) {
  draft = Draft{};
  draft.link_suffix = std::move(link_suffix);
  refresh_public_link(draft);
}

void refresh_public_link(Draft &draft) {
  if (draft.link_edited) return;
  // The one slug rule of new chats: the core's.
  draft.public_link = client_core::models::public_chat_link_url(
      client_core::service::chat_creation::slug_base(draft.title) + "-" + draft.link_suffix);
}

void open_from_sidebar(Draft &draft, std::string link_suffix) {
  draft.link_suffix = std::move(link_suffix);
  draft.link_edited = false;
  refresh_public_link(draft);
  draft.kind = ChatKind::direct;
}

void open_create_group(Draft &draft) {
  draft.kind = ChatKind::group;
  draft.admin_only_messages = false;
}

void open_create_channel(Draft &draft) {
  draft.kind = ChatKind::channel;
  draft.admin_only_invites = true;
  draft.message_editing = true;
}

void open_for_contact(Draft &draft, client_core::models::UserSearchResult user) {
  draft.search_results = {std::move(user)};
  draft.kind = ChatKind::direct;
}

} // namespace screens::new_chat
