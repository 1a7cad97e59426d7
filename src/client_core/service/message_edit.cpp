// Editing a stored message: its text and, when asked, its whole attachment set.
//
// A message the server never got is edited in the store only. For a sent message the server is
// asked first, and nothing of the message changes on this device (body, attachment rows, cached
// files) until it has accepted the edit; then body and attachments are written in one
// transaction and only after that are the cached files of removed attachments deleted.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/formatting.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/chat_keys.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/sending.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace {

inline constexpr std::string_view kind_not_editable =
    "Published polls and video messages cannot be edited";
inline constexpr std::string_view not_own_message = "only your messages can be edited";
inline constexpr std::string_view editing_disabled = "message editing is disabled in this chat";

// The body to store: a document stays a document of the same mode, font and size; plain text
// stays plain.
CoreResult<std::string> edited_body(const models::Message &message, std::string_view text) {
  if (!message.document) return std::string(text);
  auto parsed = formatting::Document::parse(text, message.document->mode);
  if (!parsed) return std::unexpected(CoreError::invalid(std::move(parsed.error())));
  parsed->font = message.document->font;
  parsed->font_size = message.document->font_size;
  return parsed->encode();
}

bool kind_editable(models::MessageKind kind) {
  using models::MessageKind;
  return kind != MessageKind::animation && kind != MessageKind::poll &&
         kind != MessageKind::video_note;
}

// Another member's message, and any message where editing is off, only for those who manage
// the chat.
CoreResult<void> ensure_may_edit(const models::Message &message, const models::Chat &chat) {
  const bool manages = sending::can_manage_chat(chat.role);
  if (!message.outgoing && !manages)
    return std::unexpected(CoreError::invalid(std::string(not_own_message)));
  if (!chat.allow_message_editing && !manages)
    return std::unexpected(CoreError::invalid(std::string(editing_disabled)));
  return {};
}

// Interim: the file checks, cache copies and uploads are not in this build yet.
CoreResult<std::vector<models::NewAttachment>>
stage_edited_attachments(ClientCore &, const models::Message &,
                         const std::vector<std::filesystem::path> &) {
  return std::unexpected(CoreError::file("sending files is not available in this build"));
}
CoreResult<std::vector<protocol::message_records::AttachmentPayload>>
upload_edited_attachments(ClientCore &, const models::Chat &,
                          std::vector<models::NewAttachment> &) {
  return std::unexpected(CoreError::file("sending files is not available in this build"));
}

} // namespace

CoreResult<void> ClientCore::edit_message_with_attachments(
    int64_t message_id, std::string_view text,
    const std::optional<std::vector<std::filesystem::path>> &attachments) {
  const std::string_view trimmed = common::utf8::trim(text);
  if (trimmed.empty()) return std::unexpected(CoreError::empty_body());

  auto found = store_.message(message_id);
  if (!found) return std::unexpected(CoreError::database(std::move(found.error())));
  if (!*found) return std::unexpected(CoreError::chat_missing(0));
  const models::Message &message = **found;

  auto body = edited_body(message, trimmed);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!kind_editable(message.kind))
    return std::unexpected(CoreError::invalid(std::string(kind_not_editable)));
  auto chat = ensure_chat(message.chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (auto allowed = ensure_may_edit(message, *chat); !allowed) return allowed;

  std::optional<std::vector<models::NewAttachment>> new_set;
  if (attachments) {
    auto staged = stage_edited_attachments(*this, message, *attachments);
    if (!staged) return std::unexpected(std::move(staged.error()));
    new_set = std::move(*staged);
  }
  const auto save = [&]() -> CoreResult<void> {
    std::optional<std::span<const models::NewAttachment>> rows;
    if (new_set) rows = std::span<const models::NewAttachment>(*new_set);
    if (auto saved = store_.save_message_edit(message_id, *body, rows); !saved)
      return std::unexpected(CoreError::database(std::move(saved.error())));
    return {};
  };

  if (!message.server_message_id) return save();

  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  crypto::WipeOnExit wipe_token(*token);
  if (!chat->remote_id)
    return std::unexpected(CoreError::message(std::string(sending::local_only_chat)));
  auto key = chat_key_for_write(*chat);
  if (!key) return std::unexpected(std::move(key.error()));
  auto encrypted = chat_keys::encrypt_message_for_chat(chat->kind, key->view(), *body);
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));

  std::optional<std::vector<protocol::message_records::AttachmentPayload>> payloads;
  if (new_set) {
    auto uploaded = upload_edited_attachments(*this, *chat, *new_set);
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    payloads = std::move(*uploaded);
  }

  auto edited =
      endpoint_.edit_message(*token, *message.server_message_id, "", *encrypted, payloads);
  if (!edited) return std::unexpected(CoreError::message(std::move(edited.error())));
  return save();
}

} // namespace client_core::service
