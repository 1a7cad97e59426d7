/*
 * Turns server chat records into stored rows and keeps decrypted titles from being overwritten by
 * the plain ones the server sends. `new_chat_from_remote` builds a row from its arguments alone;
 * `upsert_remote_chat_metadata` writes it and, for a record with a discussion, goes on to the
 * channel, its key and its post. The steps share their state through the store: an imported key is
 * read back by the next step, so the row must exist before its envelopes are imported, and the key
 * before `apply_encrypted_chat_metadata` can decrypt. A failed step returns at once, and the rows
 * written before it stay.
 */
#include "client_core/service/chat_metadata.hpp"

#include <utility>

#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/remote_records.hpp"
#include "common/json_writer.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

using protocol::chat_records::RemoteChat;

// The other member's avatar for a direct chat without one of its own.
std::optional<std::string> direct_chat_avatar(const RemoteChat &chat,
                                              std::optional<int64_t> own_public_user_id) {
  const protocol::chat_records::RemoteChatMember *picked = nullptr;
  for (const auto &member : chat.members) {
    // With no own id nothing is skipped and the first listed member is taken.
    if (own_public_user_id && member.public_user_id == *own_public_user_id) continue;
    picked = &member;
    break;
  }
  // A member who hides their avatar gives none, even when the record carries a path; a list
  // holding only the user leaves `picked` null.
  if (!picked || !picked->show_avatar) return std::nullopt;
  return picked->avatar_path;
}

// Blank text counts as absent. Both the upsert and `apply_encrypted_chat_metadata` ask here, so
// they agree on whether the plain title is to be used.
bool has_encrypted_metadata(const RemoteChat &chat) {
  return chat.encrypted_metadata && !common::utf8::is_blank(*chat.encrypted_metadata);
}

} // namespace

// Parsing runs with exceptions off: malformed text yields a discarded value, which is not an
// object and so fails the same test as an array or a number.
std::optional<EncryptedChatMetadata> parse_encrypted_chat_metadata(std::string_view json) {
  const auto value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto title = value.find("title");
  const auto description = value.find("description");
  // A missing description is not read as an empty one: {"title":"A"} is rejected,
  // {"title":"A","description":""} is accepted.
  if (title == value.end() || !title->is_string() || description == value.end() ||
      !description->is_string())
    return std::nullopt;
  return EncryptedChatMetadata{title->get<std::string>(), description->get<std::string>()};
}

// `upsert_remote_chat_metadata` compares this text exactly with the stored title, so a changed
// suffix would retitle each discussion the next time its record is written.
std::string discussion_chat_title(std::string_view channel_title) {
  return std::string(channel_title) + " · Комментарии";
}

bool visible_remote_chat_link(const RemoteChat &chat) {
  return !chat.is_private || chat.role == "owner" || chat.role == "admin" ||
         chat.role == "moderator";
}

models::NewChat new_chat_from_remote(const RemoteChat &chat, std::string_view subtitle,
                                     std::optional<int64_t> own_public_user_id) {
  models::NewChat row;
  row.remote_id = chat.id;
  row.title = chat.title;
  row.subtitle = std::string(subtitle);
  row.description = chat.description;
  // A kind that is neither "channel" nor "group" becomes direct, whereas the avatar is borrowed
  // below only when the record says "direct" literally.
  row.kind = chat.kind == "channel" ? models::ChatKind::channel
             : chat.kind == "group" ? models::ChatKind::group
                                    : models::ChatKind::direct;
  row.avatar_path = chat.avatar_path;
  if (!row.avatar_path && chat.kind == "direct")
    row.avatar_path = direct_chat_avatar(chat, own_public_user_id);
  row.profile_background = chat.profile_background.value_or("");
  row.profile_background_photo = chat.profile_background_photo;
  // When the link may not be seen, both fields stay unset in the row instead of carrying the
  // server's values.
  if (visible_remote_chat_link(chat)) {
    row.public_link_slug = chat.public_link_slug;
    row.public_link_url = chat.public_link_url;
  }
  row.is_private = chat.is_private;
  row.admin_only_messages = chat.admin_only_messages;
  row.admin_only_invites = chat.admin_only_invites;
  row.allow_message_editing = chat.allow_message_editing;
  row.is_system = chat.is_system;
  row.role = chat.role;
  row.created_by_public_user_id = chat.created_by_public_user_id;
  if (chat.updated_at) row.updated_at = parse_server_timestamp(*chat.updated_at);
  return row;
}

// Trimming happens before sealing and again after decryption, so the stored title can be compared
// with a received one: " Team " and "" are sealed as {"title":"Team","description":""}.
CoreResult<std::string> encrypt_chat_metadata(std::string_view chat_key, std::string_view title,
                                              std::string_view description) {
  std::string json;
  try {
    common::json_writer::ObjectWriter object(json);
    object.string("title", common::utf8::trim(title))
        .string("description", common::utf8::trim(description))
        .close();
  } catch (...) {
    return std::unexpected(CoreError::crypto(std::string(chat_metadata_encoding_failed)));
  }
  // The writer's exceptions end in the block above; from here failures come as results, and both
  // kinds reach the caller as crypto errors.
  auto sealed = crypto::encrypt_text(chat_key, json);
  if (!sealed) return std::unexpected(CoreError::crypto(std::move(sealed.error())));
  return std::move(*sealed);
}

// ---- ClientCore --------------------------------------------------------------------------------

CoreResult<models::Chat>
ClientCore::upsert_remote_chat_metadata(RemoteChat chat, std::string_view subtitle,
                                        std::optional<int64_t> own_public_user_id) {
  models::NewChat row = new_chat_from_remote(chat, subtitle, own_public_user_id);
  // Once the title and description travel encrypted, the server's plain ones are stale: the
  // decrypted ones in the row stay.
  if (has_encrypted_metadata(chat)) {
    // This lookup has to come before the upsert, which would already have put the plain title in
    // place. A chat not stored yet has nothing to keep and starts with the server's text until its
    // metadata is decrypted.
    auto stored = store_.chat_by_remote_id(chat.id);
    if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
    if (*stored) {
      row.title = (*stored)->title;
      row.description = (*stored)->description;
    }
  }
  // Written before the discussion is handled, because the cached discussion and the copied key are
  // both filed under this row's local id.
  auto written = store_.upsert_remote_chat(row);
  if (!written) return std::unexpected(CoreError::database(std::move(written.error())));
  if (!chat.discussion) return std::move(*written);
  const auto &discussion = *chat.discussion;
  if (auto cached = store_.cache_discussion(written->id, discussion); !cached)
    return std::unexpected(CoreError::database(std::move(cached.error())));

  // The discussion names its channel by server id, so the local row has to be found first; it may
  // be absent, and the fetch below then fills `channel`.
  auto channel = store_.chat_by_remote_id(discussion.channel_id);
  if (!channel) return std::unexpected(CoreError::database(std::move(channel.error())));
  if (*channel && chat.discussion_source) {
    const auto &source = *chat.discussion_source;
    // Both ids must match the discussion: for post 90 of channel 12, a source from chat 12 with
    // message 91 is refused before its envelopes are opened or the post is imported.
    if (source.chat_id != discussion.channel_id ||
        source.server_message_id != discussion.message_id)
      return std::unexpected(CoreError::invalid(std::string(different_discussion_source)));
    // Importing before the key check matters: a channel key that arrives with the post makes the
    // fetch below unnecessary.
    if (auto imported = import_chat_key_from_envelopes((*channel)->id, source.key_envelopes);
        !imported)
      return std::unexpected(std::move(imported.error()));
  }
  bool channel_has_key = false;
  if (*channel) {
    auto key = store_.chat_key((*channel)->id);
    if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
    channel_has_key = key->has_value();
  }
  // True for a channel that is not stored as well as for one stored without a key; both are cured
  // by fetching the channel's own record with its envelopes.
  if (!channel_has_key) {
    auto token = auth_token();
    if (!token) return std::unexpected(std::move(token.error()));
    auto fetched = endpoint_.chat(*token, discussion.channel_id);
    crypto::wipe(*token);
    if (!fetched) return std::unexpected(CoreError::message(std::move(fetched.error())));
    // The channel's row only: a discussion the server names for the channel itself is cached,
    // never followed, so two records naming each other cannot send this round in circles.
    RemoteChat channel_record = *fetched;
    channel_record.discussion.reset();
    channel_record.discussion_source.reset();
    auto fetched_row =
        upsert_remote_chat_metadata(std::move(channel_record), "", own_public_user_id);
    if (!fetched_row) return std::unexpected(std::move(fetched_row.error()));
    if (fetched->discussion)
      if (auto cached = store_.cache_discussion(fetched_row->id, *fetched->discussion); !cached)
        return std::unexpected(CoreError::database(std::move(cached.error())));
    // The key goes in after the row, whose local id it needs, and before the metadata, which
    // cannot be decrypted without it.
    if (auto imported = import_chat_key_from_envelopes(fetched_row->id, fetched->key_envelopes);
        !imported)
      return std::unexpected(std::move(imported.error()));
    if (auto applied = apply_encrypted_chat_metadata(fetched_row->id, *fetched); !applied)
      return std::unexpected(std::move(applied.error()));
    // `fetched_row` was read before decryption and may hold the plain title. The row is read again
    // so that the discussion is named after the decrypted one.
    auto reread = store_.chat(fetched_row->id);
    if (!reread) return std::unexpected(CoreError::database(std::move(reread.error())));
    *channel = *reread ? std::move(**reread) : std::move(*fetched_row);
  }
  // `channel` holds a row from here on: either it was stored with a key, or the branch above has
  // filled it or returned.
  const models::Chat &channel_row = **channel;

  if (chat.discussion_source) {
    // The post's import takes the profile, but the token in it is wiped first.
    auto profile = store_.active_profile();
    if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
    if (*profile && (*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
    // The source is moved out of the record, so this must stay behind the checks and the envelope
    // import that read it.
    auto imported = import_remote_message(channel_row, std::move(*chat.discussion_source),
                                          own_public_user_id, *profile);
    if (!imported) return std::unexpected(std::move(imported.error()));
  }

  // Read again because the fetch may have brought a key. There may still be none, which is no
  // error: the discussion then keeps the key it has and is only retitled.
  auto channel_key = store_.chat_key(channel_row.id);
  if (!channel_key) return std::unexpected(CoreError::database(std::move(channel_key.error())));
  if (*channel_key) {
    // A key the discussion had of its own stays readable as a superseded one.
    if (auto stored = store_.replace_chat_key(written->id, (*channel_key)->view()); !stored)
      return std::unexpected(CoreError::database(std::move(stored.error())));
    // Comes after the post's import, so that the post is already among the channel's cached
    // messages when they are gone through again.
    if (auto refreshed = refresh_cached_encrypted_messages(channel_row.id); !refreshed)
      return std::unexpected(std::move(refreshed.error()));
  }

  std::string title = discussion_chat_title(channel_row.title);
  // Nothing is written when the title already fits, as for a discussion "News · Комментарии" of
  // the channel "News". Otherwise privacy and background are taken from the channel, with posting
  // open to all members, invites limited and editing allowed.
  if (written->title != title) {
    auto saved = store_.update_chat_settings(
        written->id, channel_row.is_private, false, true, true, channel_row.profile_background,
        channel_row.profile_background_photo, std::move(title), std::nullopt);
    if (!saved) return std::unexpected(CoreError::database(std::move(saved.error())));
  }
  return std::move(*written);
}

CoreResult<void> ClientCore::apply_encrypted_chat_metadata(int64_t chat_id,
                                                           const RemoteChat &chat) {
  // No encrypted metadata is a success: the row already has the record's plain title and
  // description.
  if (!has_encrypted_metadata(chat)) return {};
  auto key = store_.chat_key(chat_id);
  if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
  // Until the key arrives the server's plain title and description stay.
  if (!*key) return {};
  // A missing key is tolerated above, but once there is a key, metadata that does not open under
  // it or has the wrong shape is an error, and the stored title is left as it was.
  auto plaintext = crypto::decrypt_text((*key)->view(), *chat.encrypted_metadata);
  if (!plaintext) return std::unexpected(CoreError::crypto(std::move(plaintext.error())));
  auto metadata = parse_encrypted_chat_metadata(*plaintext);
  if (!metadata) return std::unexpected(CoreError::crypto(std::string(chat_metadata_invalid)));
  std::string title = common::utf8::trimmed(metadata->title);
  std::string description = common::utf8::trimmed(metadata->description);
  auto stored = store_.chat(chat_id);
  if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
  // Repeated syncs mostly bring the same text; returning here spares a write when neither field
  // differs.
  if (*stored && (*stored)->title == title && (*stored)->description == description) return {};
  // The update takes the chat's settings together with the title, so the record's values are
  // passed along with the decrypted text.
  auto saved = store_.update_chat_settings(
      chat_id, chat.is_private, chat.admin_only_messages, chat.admin_only_invites,
      chat.allow_message_editing, chat.profile_background.value_or(""),
      chat.profile_background_photo, std::move(title), std::move(description));
  if (!saved) return std::unexpected(CoreError::database(std::move(saved.error())));
  return {};
}

CoreResult<std::vector<models::ChatMember>> ClientCore::cache_remote_chat_members(
    int64_t chat_id, const std::vector<protocol::chat_records::RemoteChatMember> &members) {
  // An empty list is read as a record without member data, not as a chat without members, so the
  // stored members are kept and returned.
  if (members.empty()) {
    auto stored = store_.chat_members(chat_id);
    if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
    return std::move(*stored);
  }
  std::vector<models::ChatMember> rows;
  rows.reserve(members.size());
  for (const auto &member : members)
    rows.push_back(chat_member_from_remote(chat_id, member));
  // Replaces the whole list instead of merging: with 3, 7 and 9 stored and a record naming 3 and
  // 7, member 9 is gone afterwards. Callers must therefore pass the complete list.
  if (auto replaced = store_.replace_chat_members(chat_id, rows); !replaced)
    return std::unexpected(CoreError::database(std::move(replaced.error())));
  // Messages of authors the list names now may be read; late decryption fills them in.
  if (auto released = store_.release_withheld_messages_of_members(chat_id); !released)
    return std::unexpected(CoreError::database(std::move(released.error())));
  return rows;
}

} // namespace client_core::service
