// New chats: made on the server when signed in, else on this device only; and the public link
// slugs they get.
#include "client_core/service/chat_creation.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/service/avatar_payload.hpp"
#include "client_core/service/chat_metadata.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/remote_records.hpp"
#include "client_core/service/sending.hpp"
#include "client_core/storage/open_steps.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace chat_creation {

std::string slug_base(std::string_view text) {
  std::string out;
  bool after_dash = false;
  for (const char c : common::utf8::trim(text)) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      after_dash = false;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      after_dash = false;
    } else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' ||
               c == '_') {
      if (!out.empty() && !after_dash) out.push_back('-');
      after_dash = true;
    }
    // Anything else, the bytes of non-ASCII letters too, is skipped.
  }
  while (!out.empty() && out.back() == '-')
    out.pop_back();
  if (out.empty()) return "chat";
  return out;
}

std::string slug_from_public_link(std::string_view link) {
  std::string_view rest = common::utf8::trim(link);
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  if (const auto slash = rest.find('/'); slash != std::string_view::npos)
    rest = rest.substr(slash + 1);
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  rest = common::utf8::trim(rest);
  while (!rest.empty() && rest.front() == '/')
    rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/')
    rest.remove_suffix(1);
  return slug_base(rest);
}

std::string generated_slug(std::string_view title) {
  std::array<uint8_t, 32> random{};
  crypto::random_bytes(random);
  const std::string encoded = crypto::base64_encode(random);
  std::string digits;
  for (size_t i = 0; i < 8 && i < encoded.size(); ++i)
    digits.push_back(static_cast<char>('0' + static_cast<unsigned char>(encoded[i]) % 10));
  while (digits.size() < 8)
    digits.push_back('0');
  return slug_base(title) + "-" + digits;
}

} // namespace chat_creation

namespace {

using protocol::chat_records::RemoteChat;

// What a direct chat borrows from the one other user: the avatar, and the about text as the
// description when none was given.
struct DirectDefaults {
  std::optional<std::string> avatar_path;
  std::string description;
};

DirectDefaults direct_defaults(const NewChatForm &form, std::string description) {
  DirectDefaults out{std::nullopt, std::move(description)};
  if (form.kind != models::ChatKind::direct || form.members.empty()) return out;
  const models::UserSearchResult &other = form.members.front();
  if (other.show_avatar && other.avatar_path) out.avatar_path = other.avatar_path;
  if (out.description.empty() && other.show_about)
    out.description = std::string(common::utf8::trim(other.about));
  return out;
}

// The profile's access token when it has a usable one; the profile keeps no copy.
std::optional<std::string> usable_token(std::optional<models::UserProfile> &profile) {
  if (!profile || !profile->auth_token) return std::nullopt;
  std::optional<std::string> token;
  if (!common::utf8::is_blank(*profile->auth_token)) token = *profile->auth_token;
  crypto::wipe(*profile->auth_token);
  profile->auth_token.reset();
  return token;
}

struct WipedToken {
  std::optional<std::string> &token;
  ~WipedToken() {
    if (token) crypto::wipe(*token);
  }
};

// The stored key of a new server chat: tried twice, since until it is stored the chat's only
// copy of it is in this call. A row the server's id met already keeps its old key readable.
storage::StoreResult<void> keep_new_chat_key(storage::SqliteStore &store, int64_t chat_id,
                                             const crypto::SecretText &key) {
  auto stored = store.replace_chat_key(chat_id, key.view());
  if (!stored) stored = store.replace_chat_key(chat_id, key.view());
  return stored;
}

} // namespace

CoreResult<models::Chat> ClientCore::create_local_chat(NewChatForm form) {
  const std::string title(common::utf8::trim(form.title));
  if (title.empty()) return std::unexpected(CoreError::empty_body());
  const DirectDefaults direct =
      direct_defaults(form, std::string(common::utf8::trim(form.description)));

  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  std::optional<std::string> token = usable_token(*profile);
  const WipedToken wipe_token{token};

  std::vector<int64_t> member_ids;
  member_ids.reserve(form.members.size());
  for (const models::UserSearchResult &user : form.members)
    member_ids.push_back(user.public_user_id);

  const std::string slug = form.public_link && !common::utf8::is_blank(*form.public_link)
                               ? chat_creation::slug_from_public_link(*form.public_link)
                               : chat_creation::generated_slug(title);
  const std::string url = models::public_chat_link_url(slug);

  if (form.kind == models::ChatKind::channel) {
    form.admin_only_messages = true;
    form.admin_only_invites = true;
    form.allow_message_editing = true;
  }

  const std::optional<int64_t> own_id =
      *profile ? (*profile)->public_user_id : std::optional<int64_t>();
  std::optional<RemoteChat> record;
  crypto::SecretText chat_key;
  std::optional<int64_t> pending_entry;
  if (token) {
    // A picked photo that cannot be sent refuses the creation before anything is made, rather
    // than making a chat whose members never see it.
    std::optional<std::string> photo;
    if (form.profile_background_photo && !common::utf8::is_blank(*form.profile_background_photo)) {
      auto read = avatar_payload::picked_upload_form(*form.profile_background_photo);
      if (!read) return std::unexpected(CoreError::file(std::move(read.error())));
      photo = std::move(*read);
    }
    if (auto published = publish_current_device_key(*token); !published)
      return std::unexpected(std::move(published.error()));
    chat_key = crypto::new_key_text();
    auto metadata = encrypt_chat_metadata(chat_key.view(), title, direct.description);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    // Kept before the server makes the chat: a crash before its row is written would otherwise
    // lose the only key to its title and to whatever the members send.
    auto pending = store_.add_pending_chat_key(slug, chat_key.view());
    if (!pending) return std::unexpected(CoreError::database(std::move(pending.error())));
    pending_entry = *pending;

    protocol::chat_records::CreateChatPayload payload;
    payload.title = title;
    payload.description = direct.description;
    payload.kind = form.kind;
    payload.public_link_slug = slug;
    payload.public_link_url = url;
    payload.member_public_user_ids = member_ids;
    payload.is_private = form.is_private;
    payload.admin_only_messages = form.admin_only_messages;
    payload.admin_only_invites = form.admin_only_invites;
    payload.allow_message_editing = form.allow_message_editing;
    payload.profile_background = std::string(common::utf8::trim(form.profile_background));
    payload.profile_background_photo = std::move(photo);
    payload.encrypted_metadata = std::move(*metadata);
    auto created = endpoint_.create_chat(*token, payload);
    // A failed request may still have made the chat: the pending key stays for the next sync.
    if (!created) return std::unexpected(CoreError::message(std::move(created.error())));
    record = std::move(*created);
    common::step_hook::reached("chat created on server");
  }

  models::NewChat row;
  if (record) {
    row = new_chat_from_remote(*record, "", own_id);
    // The typed title stays; the server's description only when it says something.
    row.title = title;
    if (common::utf8::is_blank(record->description)) row.description = direct.description;
    if (!row.avatar_path) row.avatar_path = direct.avatar_path;
    row.public_link_slug = record->public_link_slug.value_or(slug);
    row.public_link_url = record->public_link_url.value_or(url);
  } else {
    row.title = title;
    row.description = direct.description;
    row.kind = form.kind;
    row.is_private = form.is_private;
    row.admin_only_messages = form.admin_only_messages;
    row.admin_only_invites = form.admin_only_invites;
    row.allow_message_editing = form.allow_message_editing;
    row.role = "admin";
    row.avatar_path = direct.avatar_path;
    row.public_link_slug = slug;
    row.public_link_url = url;
    row.created_by_public_user_id = own_id;
  }
  row.profile_background = form.profile_background;
  row.profile_background_photo = form.profile_background_photo;
  auto written = store_.upsert_remote_chat(row);
  if (!written) return std::unexpected(CoreError::database(std::move(written.error())));

  if (record) {
    // The title and description on the server are sealed under this key: it is stored before
    // anything else can fail, whatever the session does meanwhile.
    if (auto kept = keep_new_chat_key(store_, written->id, chat_key); !kept)
      return std::unexpected(CoreError::database(std::move(kept.error())));
    if (pending_entry) (void)store_.remove_pending_chat_key(*pending_entry);
    if (auto members = cache_remote_chat_members(written->id, record->members); !members)
      return std::unexpected(std::move(members.error()));
    auto again = store_.active_profile();
    if (!again) return std::unexpected(CoreError::database(std::move(again.error())));
    std::optional<std::string> upload_token = usable_token(*again);
    const WipedToken wipe_upload_token{upload_token};
    // A failed upload is mended by the next full sync; the chat is made.
    if (upload_token)
      (void)upload_current_chat_key_with_retry(*upload_token, record->id, written->id);
    return std::move(*written);
  }

  std::vector<models::ChatMember> members;
  members.reserve(form.members.size() + 1);
  if (own_id) members.push_back(chat_member_from_profile(written->id, *own_id, **profile));
  for (const models::UserSearchResult &user : form.members)
    members.push_back(chat_member_from_search(written->id, user, "member"));
  if (auto replaced = store_.replace_chat_members(written->id, members); !replaced)
    return std::unexpected(CoreError::database(std::move(replaced.error())));
  return std::move(*written);
}

CoreResult<void> ClientCore::bind_pending_chat_key(int64_t chat_id, const RemoteChat &remote,
                                                   std::optional<int64_t> own_public_user_id) {
  if (!remote.public_link_slug || !own_public_user_id ||
      remote.created_by_public_user_id != *own_public_user_id)
    return {};
  auto current = store_.chat_key(chat_id);
  if (!current) return std::unexpected(CoreError::database(std::move(current.error())));
  if (*current) return {};
  auto pending = store_.pending_chat_keys(*remote.public_link_slug);
  if (!pending) return std::unexpected(CoreError::database(std::move(pending.error())));
  for (const auto &[entry, key] : *pending) {
    // The server names the slug; only the sealed title shows the key is this chat's.
    if (!remote.encrypted_metadata || !crypto::decrypt_text(key.view(), *remote.encrypted_metadata))
      continue;
    if (auto stored = store_.replace_chat_key(chat_id, key.view()); !stored)
      return std::unexpected(CoreError::database(std::move(stored.error())));
    (void)store_.remove_pending_chat_key(entry);
    return {};
  }
  return {};
}

CoreResult<models::Chat> ClientCore::ensure_chat(int64_t chat_id) {
  auto chat = store_.chat(chat_id);
  if (!chat) return std::unexpected(CoreError::database(std::move(chat.error())));
  if (!*chat) return std::unexpected(CoreError::chat_missing(chat_id));
  return std::move(**chat);
}

} // namespace client_core::service
