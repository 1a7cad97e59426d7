// The profile editor's copy of the signed-in profile and its save: what the profile window and
// the personal data page edit starts from the profile last signed in or saved, follows it when
// it changes, and is saved with the privacy selections and the show flags. A changed phone number
// needs a passkey confirmation, so that save runs as a security job; any other runs at once on
// the interface thread.
#include <tuple>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "registration_phone.hpp"

namespace app {

namespace {

using client_core::models::ProfilePrivacy;
using client_core::models::UserProfile;

bool same_privacy(const ProfilePrivacy &a, const ProfilePrivacy &b) {
  return std::tie(a.first_name, a.last_name, a.username_color, a.about, a.avatar, a.phone, a.email,
                  a.birthday, a.last_seen, a.location, a.location_tracking, a.coordinates) ==
         std::tie(b.first_name, b.last_name, b.username_color, b.about, b.avatar, b.phone, b.email,
                  b.birthday, b.last_seen, b.location, b.location_tracking, b.coordinates);
}

// Every field the editor could show; the token is not one of them.
bool same_profile(const std::optional<UserProfile> &a, const std::optional<UserProfile> &b) {
  if (!a || !b) return a.has_value() == b.has_value();
  const auto fields = [](const UserProfile &p) {
    return std::tie(p.id, p.server_user_id, p.public_user_id, p.first_name, p.last_name, p.username,
                    p.email, p.phone, p.avatar_path, p.about, p.personal_channel, p.username_color,
                    p.profile_background, p.profile_background_photo, p.birthday, p.show_first_name,
                    p.show_last_name, p.show_username_color, p.show_about, p.show_avatar,
                    p.show_phone, p.show_email, p.updated_at);
  };
  return fields(*a) == fields(*b) && same_privacy(a->privacy, b->privacy);
}

} // namespace

void MessengerApp::sync_profile_editor() {
  if (same_profile(active_profile, profile_editor_source)) return;
  profile_editor_source = active_profile;
  profile_phone = active_profile ? active_profile->phone.value_or("") : "";
  profile_privacy = active_profile ? screens::personal_data::PrivacySelections::of(*active_profile)
                                   : screens::personal_data::PrivacySelections{};
}

bool MessengerApp::try_save_profile_edits(bool) {
  if (!active_profile) {
    status = tr("Не удалось сохранить: войдите в профиль", "Cannot save: sign in to your profile");
    return false;
  }
  if (!core) {
    status = tr("Не удалось сохранить: хранилище профиля недоступно",
                "Cannot save: profile storage is unavailable");
    return false;
  }
  std::optional<std::string> phone;
  if (!common::utf8::is_blank(profile_phone)) {
    phone = registration_phone::normalized_phone(profile_phone);
    if (!phone) {
      status = tr("Введите корректный номер телефона", "Enter a valid phone number");
      return false;
    }
  }
  if (security_job.running()) {
    status =
        tr("Дождитесь завершения текущей операции", "Wait for the current operation to finish");
    return false;
  }
  client_core::models::UserProfile edited = *active_profile;
  profile_privacy.apply_to(edited);
  if (phone != active_profile->phone) {
    edited.phone = std::move(phone);
    submit_profile_save(std::move(edited));
    return false;
  }
  auto saved = core->update_profile(edited);
  if (!finish_profile_save(
          saved ? std::expected<client_core::models::UserProfile, std::string>(std::move(*saved))
                : std::unexpected(saved.error().to_string())))
    return false;
  sync_profile_editor();
  return true;
}

} // namespace app
