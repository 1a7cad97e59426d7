#include "screens/new_chat.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "client_core/service/chat_creation.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace screens::new_chat {

float form_height_limit(float available_height) {
  return std::max(available_height - footer_reserve, min_form_height);
}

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

std::optional<std::filesystem::path> avatar_source(std::string_view path) {
  std::string_view rest = common::utf8::trim(path);
  while (rest.starts_with('"'))
    rest.remove_prefix(1);
  while (rest.ends_with('"'))
    rest.remove_suffix(1);
  rest = common::utf8::trim(rest);
  if (rest.empty()) return std::nullopt;
  const std::filesystem::path file{std::string(rest)};
  const std::string extension = common::text_case::to_lower_ascii(file.extension().string());
  if (extension != ".png" && extension != ".jpg" && extension != ".jpeg" && extension != ".svg")
    return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

screens::avatar_crop::CropRect square_crop(int width, int height) {
  const int side = std::min(width, height);
  const int left = (width - side) / 2, top = (height - side) / 2;
  return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(left + side),
          static_cast<float>(top + side)};
}

} // namespace screens::new_chat
