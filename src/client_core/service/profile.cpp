// The signed-in user's own profile as the client core saves it, the message style and the
// one-line storage summary.
//
// A profile save sends the edited profile with its images in their upload form and the private
// values sealed under the profile key, then checks that the server kept what was sent before it
// stores the answer. Only an image the user picked in this edit is read from disk; a stored
// image value (which may have come from the server) is sent only when it already is an upload
// form. A changed phone number needs a fresh passkey confirmation, made with a step-up session
// that lives in memory only; that answer is stored without touching the stored session.
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/passkeys.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/registration_phone.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/avatar_payload.hpp"
#include "client_core/service/client_core.hpp"
#include "common/json_writer.hpp"
#include "common/utf8.hpp"
#include "records/message_style_types.hpp"
#include "shared/name_effects.hpp"

namespace client_core::service {
namespace {

using models::UserProfile;

constexpr std::string_view default_username_color = "#2A8BE0";
constexpr std::string_view keyring_marker = "secure-storage:v1";
constexpr std::string_view rejected_token_text = "invalid token";
constexpr double location_tolerance_metres = 1.0;
constexpr std::string_view session_expired_text =
    "Session expired. Sign in again to save your profile.";
constexpr std::string_view appearance_lost_text =
    "Сервер не сохранил оформление имени пользователя. Обновите серверное ПО, прежде чем снова "
    "сохранять профиль. / The server did not keep the username appearance. Update the server "
    "software before saving the profile again.";

bool is_blank(std::string_view text) { return common::utf8::is_blank(text); }

CoreError message(std::string_view text) { return CoreError::message(std::string(text)); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_rejected_token(std::string_view text) {
  return equal_ignoring_ascii_case(common::utf8::trim(text), rejected_token_text);
}

struct WipeOnExit {
  std::optional<std::string> &text;
  ~WipeOnExit() {
    if (text) crypto::wipe(*text);
  }
};

// What to send for one image of the edit: the picked file's upload form, else the stored value
// when it already is one; none when the edit has no such image.
CoreResult<std::optional<std::string>>
image_upload_form(const std::optional<std::string> &value,
                  const std::optional<std::filesystem::path> &picked, std::string_view what) {
  if (!value || is_blank(*value)) return std::optional<std::string>();
  if (!picked) return avatar_payload::avatar_payload_for_remote(*value);
  auto form = avatar_payload::picked_image_upload_form(*picked);
  if (!form)
    return std::unexpected(CoreError::file(std::string(what) + " was not saved: " + form.error()));
  return std::optional<std::string>(std::move(*form));
}

// The private values as compact JSON, keys in their fixed order.
std::string private_payload(const UserProfile &profile) {
  std::string out;
  std::optional<std::string> phone;
  if (profile.phone && !is_blank(*profile.phone))
    phone = std::string(common::utf8::trim(*profile.phone));
  common::json_writer::ObjectWriter(out)
      .string("email", common::utf8::trim(profile.email))
      .nullable_string("phone", phone)
      .string("about", common::utf8::trim(profile.about))
      .string("birthday", common::utf8::trim(profile.birthday))
      .boolean("show_first_name", profile.show_first_name)
      .boolean("show_last_name", profile.show_last_name)
      .boolean("show_username_color", profile.show_username_color)
      .boolean("show_about", profile.show_about)
      .boolean("show_avatar", profile.show_avatar)
      .boolean("show_phone", profile.show_phone)
      .boolean("show_email", profile.show_email)
      .string("profile_background", common::utf8::trim(profile.profile_background))
      .nullable_string("profile_background_photo", profile.profile_background_photo)
      .close();
  return out;
}

// Whether the server kept a location that differs from the one stored before.
bool location_kept(const UserProfile &edited, const std::optional<UserProfile> &active,
                   const std::optional<models::Coordinates> &answered) {
  const std::optional<models::Coordinates> &sent = edited.privacy.coordinates;
  if (!sent) return true;
  if (active && active->privacy.coordinates && *active->privacy.coordinates == *sent) return true;
  return answered && answered->timestamp == sent->timestamp &&
         models::Coordinates::distance(*answered, *sent) < location_tolerance_metres;
}

} // namespace

CoreResult<void> ensure_username_appearance_saved(std::string_view sent,
                                                  const std::optional<std::string> &returned) {
  const auto ours = shared::name_effects::split(sent);
  const auto theirs = shared::name_effects::split(returned ? *returned : default_username_color);
  if (equal_ignoring_ascii_case(common::utf8::trim(ours.base), common::utf8::trim(theirs.base)) &&
      ours.effect == theirs.effect)
    return {};
  return std::unexpected(message(appearance_lost_text));
}

void preserve_local_profile_background(UserProfile &profile, const UserProfile &local) {
  profile.profile_background = local.profile_background;
  profile.profile_background_photo = local.profile_background_photo;
}

CoreResult<UserProfile> ClientCore::update_profile(const UserProfile &edited_profile,
                                                   const ProfileImagePicks &picked) {
  return update_profile(passkeys::linux_devices(), edited_profile, picked);
}

CoreResult<UserProfile> ClientCore::update_profile(const passkeys::CeremonyDevices &devices,
                                                   const UserProfile &edited_profile,
                                                   const ProfileImagePicks &picked) {
  UserProfile edited = edited_profile;
  WipeOnExit wipe_edited{edited.auth_token};
  if (is_blank(edited.first_name) && is_blank(edited.last_name))
    return std::unexpected(message("name is required"));

  auto read = store_.active_profile();
  if (!read) return std::unexpected(CoreError::database(std::move(read.error())));
  std::optional<UserProfile> active = std::move(*read);
  std::optional<std::string> active_token = active ? active->auth_token : std::nullopt;
  WipeOnExit wipe_active{active_token};
  if (active && active->auth_token) crypto::wipe(*active->auth_token);

  bool phone_changed = false;
  if (active) {
    if (edited.phone && edited.phone != active->phone) {
      auto normalized = registration_phone::normalized_phone(*edited.phone);
      if (!normalized) return std::unexpected(message("enter a valid phone number"));
      edited.phone = std::move(*normalized);
    }
    phone_changed = edited.phone != active->phone;
  }

  if (!edited.auth_token || is_blank(*edited.auth_token)) {
    auto saved = store_.update_profile(edited);
    if (!saved) return std::unexpected(CoreError::database(std::move(saved.error())));
    return std::move(*saved);
  }

  auto session = store_.auth_session();
  if (!session) return std::unexpected(CoreError::database(std::move(session.error())));
  std::optional<std::string> token;
  WipeOnExit wipe_token{token};
  if (*session) {
    crypto::wipe((*session)->access_token);
    crypto::wipe((*session)->refresh_token);
    auto taken = preferences_auth_token(edited.id);
    if (!taken) return std::unexpected(std::move(taken.error()));
    token = std::move(*taken);
  } else {
    // A token kept in the profile row by an old version.
    if (!active || active->id != edited.id || !active_token || is_blank(*active_token) ||
        *active_token == keyring_marker)
      return std::unexpected(message(session_expired_text));
    token = *active_token;
  }

  auto avatar = image_upload_form(edited.avatar_path, picked.avatar, "the avatar");
  if (!avatar) return std::unexpected(std::move(avatar.error()));
  auto background = image_upload_form(edited.profile_background_photo, picked.background_photo,
                                      "the background photo");
  if (!background) return std::unexpected(std::move(background.error()));

  auto key = store_.ensure_profile_key(edited.id);
  if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
  auto sealed = crypto::encrypt_text(key->view(), private_payload(edited));
  if (!sealed) return std::unexpected(CoreError::crypto(std::move(sealed.error())));
  const std::optional<std::string> encrypted(std::move(*sealed));

  const auto send = [&](std::string_view with) {
    return endpoint_.update_profile(with, edited, *avatar, encrypted, *background);
  };
  std::expected<protocol::auth::AuthResponse, std::string> answer = std::unexpected(std::string());
  if (!phone_changed) {
    answer = send(*token);
    if (!answer && is_rejected_token(answer.error())) {
      auto replacement = refresh_rejected_auth_token(*token);
      if (!replacement) return std::unexpected(std::move(replacement.error()));
      crypto::wipe(*replacement);
      crypto::wipe(*token);
      auto again = preferences_auth_token(edited.id);
      if (!again) return std::unexpected(std::move(again.error()));
      token = std::move(*again);
      answer = send(*token);
    }
  } else {
    auto step_up = begin_passkey_step_up(devices);
    if (!step_up) return std::unexpected(std::move(step_up.error()));
    answer = send(step_up->step_up_session.access_token);
    end_step_up(*step_up);
  }
  if (!answer) return std::unexpected(CoreError::message(std::move(answer.error())));

  if (auto kept =
          ensure_username_appearance_saved(edited.username_color, answer->user.username_color);
      !kept)
    return std::unexpected(std::move(kept.error()));
  if (!location_kept(edited, active, answer->user.profile_coordinates))
    return std::unexpected(message("the server did not save the profile location"));

  UserProfile profile;
  if (!phone_changed) {
    auto stored = persist_auth_response(std::move(*answer));
    if (!stored) return std::unexpected(std::move(stored.error()));
    profile = std::move(*stored);
  } else {
    crypto::wipe(answer->token);
    crypto::wipe(answer->refresh_token);
    if (answer->user.id != edited.server_user_id)
      return std::unexpected(message("the active account changed"));
    if (answer->user.phone != edited.phone)
      return std::unexpected(message("the server did not save the phone number"));
    profile = std::move(*answer).into_profile();
    profile.auth_token.reset();
  }

  // Values the server does not return, or returns in its own form, stay as edited.
  preserve_local_profile_background(profile, edited);
  if (!edited.show_about) profile.about = edited.about;
  if (!edited.show_phone) profile.phone = edited.phone;
  if (!edited.show_email) profile.email = edited.email;
  // The server's data URL of the avatar is kept even when the edit held a file path: stored
  // paths are never read again, so only the data URL lets a later save send the avatar unchanged
  // instead of none.

  auto saved = store_.save_profile(profile);
  if (profile.auth_token) crypto::wipe(*profile.auth_token);
  if (!saved) return std::unexpected(CoreError::database(std::move(saved.error())));
  return std::move(*saved);
}

CoreResult<void> ClientCore::save_message_style(int64_t account_id,
                                                const message_style_types::MessageStyle &style) {
  auto token = preferences_auth_token(account_id);
  if (!token) return std::unexpected(std::move(token.error()));
  auto saved = endpoint_.save_message_style(*token, style);
  crypto::wipe(*token);
  if (!saved) return std::unexpected(CoreError::message(std::move(saved.error())));
  return {};
}

std::string ClientCore::storage_summary() const {
  std::string out = "Server: " + endpoint_.api_url + " | WebSocket: " + endpoint_.ws_url +
                    " | Sync queue: " + std::to_string(queued_messages_) + " messages, " +
                    std::to_string(queued_files_) + " files";
  if (last_sync_error_) out += " | last error: " + *last_sync_error_;
  out += " | Local SQLite: ";
  common::utf8::append_valid(out, store_.path().native());
  return out;
}

} // namespace client_core::service
