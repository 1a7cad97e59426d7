// Forwarding: one stored message copied into another chat as a new outgoing message that names
// where it came from. The copy goes out through the ordinary senders, so it is stored, sent and
// marked like any message; its files are sent again from their local copies.
//
// The origin keeps naming the first author or channel through any number of forwards, while its
// message id always names the message forwarded last.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/service/client_core.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace {

inline constexpr std::string_view not_available = "message is not available";
inline constexpr std::string_view not_forwardable = "this message cannot be forwarded";
inline constexpr std::string_view not_synchronized = "wait until the message is synchronized";

std::string_view without_leading_at(std::string_view name) {
  const auto first = name.find_first_not_of('@');
  return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The author's public id: the signed-in user's for an outgoing message, else the first member of
// the source chat whose name matches in ASCII case; an unreadable member list names nobody.
CoreResult<std::optional<int64_t>> author_public_id(storage::SqliteStore &store,
                                                    const models::Message &message,
                                                    std::string_view author) {
  if (message.outgoing) {
    auto profile = store.active_profile();
    if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
    if (!*profile) return std::optional<int64_t>();
    if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
    return (*profile)->public_user_id;
  }
  auto members = store.chat_members(message.chat_id);
  if (!members) return std::optional<int64_t>();
  for (const models::ChatMember &member : *members)
    if (ascii_iequal(without_leading_at(member.username), author)) return member.public_user_id;
  return std::optional<int64_t>();
}

CoreResult<models::ForwardOrigin> forward_origin(storage::SqliteStore &store,
                                                 const models::Message &message,
                                                 const models::Chat &source_chat) {
  models::ForwardOrigin origin;
  if (message.forwarded_from) {
    origin = *message.forwarded_from;
  } else if (source_chat.kind == models::ChatKind::channel) {
    origin.chat_id = source_chat.remote_id;
    origin.chat_name = source_chat.title;
    origin.chat_kind = "channel";
  } else {
    const std::string author(without_leading_at(common::utf8::trim(message.author_name)));
    auto author_id = author_public_id(store, message, author);
    if (!author_id) return std::unexpected(std::move(author_id.error()));
    origin.user_public_id = *author_id;
    origin.username = author;
    origin.chat_kind = source_chat.kind == models::ChatKind::group ? "group" : "direct";
  }
  origin.message_id = *message.server_message_id;
  return origin;
}

// A voice message goes on as a plain file message with its audio; animations and video notes
// keep their kind and are sent without streaming variants.
std::pair<models::MessageKind, VideoSendQuality> forwarded_file_kind(models::MessageKind kind) {
  if (kind == models::MessageKind::animation || kind == models::MessageKind::video_note)
    return {kind, VideoSendQuality::NoVariants};
  return {models::MessageKind::message, VideoSendQuality::P1080};
}

// Every file is prepared before anything is sent, so a file that cannot be had writes nothing.
CoreResult<models::Message> forward_files(ClientCore &core, const models::Message &message,
                                          int64_t target_chat_id, std::string_view text,
                                          models::ForwardOrigin origin) {
  std::vector<LocalFile> files;
  files.reserve(message.attachments.size());
  for (const models::Attachment &attachment : message.attachments) {
    auto path = core.prepare_attachment_file(attachment);
    if (!path) return std::unexpected(std::move(path.error()));
    files.push_back({std::move(*path), attachment.spoiler, attachment.file_name});
  }
  const auto [kind, quality] = forwarded_file_kind(message.kind);
  return core.send_local_files_typed(target_chat_id, files, text, std::nullopt, quality, kind,
                                     std::move(origin));
}

} // namespace

CoreResult<models::Message> ClientCore::forward_message(int64_t message_id,
                                                        int64_t target_chat_id) {
  auto found = store_.message(message_id);
  if (!found) return std::unexpected(CoreError::database(std::move(found.error())));
  if (!*found) return std::unexpected(CoreError::invalid(std::string(not_available)));
  const models::Message &message = **found;
  if (message.deleted_at || message.kind == models::MessageKind::system ||
      message.kind == models::MessageKind::poll)
    return std::unexpected(CoreError::invalid(std::string(not_forwardable)));
  if (!message.server_message_id)
    return std::unexpected(CoreError::invalid(std::string(not_synchronized)));

  auto source_chat = ensure_chat(message.chat_id);
  if (!source_chat) return std::unexpected(std::move(source_chat.error()));
  auto origin = forward_origin(store_, message, *source_chat);
  if (!origin) return std::unexpected(std::move(origin.error()));

  // A rich message travels as its whole document, so mode and fonts arrive too.
  std::string text = message.document ? message.document->encode() : message.body;
  if (message.attachments.empty())
    return send_local_text_reply_with_forward(target_chat_id, std::move(text), std::nullopt,
                                              std::move(*origin));
  return forward_files(*this, message, target_chat_id, text, std::move(*origin));
}

} // namespace client_core::service
