// The profile editor: the copies of the signed-in profile that the profile window, the
// customization window and the personal data page edit, filled once per profile row and saved
// whole. A save that changes the phone of a profile with a sign-in token needs a passkey, which
// may wait for the user at the key, so it runs as the security job; any other save runs at once
// on the interface thread.
//
// States: idle -> (phone change with a token) waiting for the worker, the security slot taken ->
// idle when the frame logic hands the result to finish_profile_save.
#include <string>

#include "app/messenger_app.hpp"
#include "client_core/registration_phone.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"
#include "screens/birthday_picker.hpp"

namespace app {
namespace {

std::string trimmed(std::string_view text) { return std::string(common::utf8::trim(text)); }

// "@@ann " is the username "ann".
std::string username_of(std::string_view text) {
  std::string_view t = common::utf8::trim(text);
  while (t.starts_with('@'))
    t.remove_prefix(1);
  return std::string(t);
}

} // namespace

void MessengerApp::sync_profile_editor() {
  if (!active_profile) {
    // Signed out: the next profile fills the editor again; the fields keep their text till then.
    profile_windows.profile_editor_source.reset();
    return;
  }
  // Filled once per profile row: a refreshed profile never overwrites what the user is typing.
  if (profile_windows.profile_editor_source &&
      profile_windows.profile_editor_source->id == active_profile->id)
    return;
  const client_core::models::UserProfile &p = *active_profile;
  profile_windows.profile_editor = screens::profile_windows::editor_from(p);
  profile_windows.profile_editor_source = p;
  // A blank username leaves the field empty (a label there would be saved as a name).
  profile_windows.profile_editor.username = username_of(p.username);
  profile_email = p.email;
  profile_phone = p.phone.value_or("");
  profile_personal_channel = p.personal_channel;
  profile_birthday = p.birthday;
  profile_privacy = screens::personal_data::PrivacySelections::of(p);
  pending_avatar_path.clear();
}

bool MessengerApp::try_save_profile_edits(bool) {
  const auto refuse = [&](std::string text) {
    status = std::move(text);
    return false;
  };
  if (!birthday_picker::valid(profile_birthday))
    return refuse(tr("Укажите корректную дату рождения", "Choose a valid birthday"));
  if (!core)
    return refuse(tr("Не удалось сохранить: хранилище профиля недоступно",
                     "Cannot save: profile storage is unavailable"));
  if (!active_profile)
    return refuse(
        tr("Не удалось сохранить: войдите в профиль", "Cannot save: sign in to your profile"));

  const screens::profile_windows::ProfileEditor &e = profile_windows.profile_editor;
  client_core::models::UserProfile edited = *active_profile;
  edited.first_name = trimmed(e.first_name);
  edited.last_name = trimmed(e.last_name);
  edited.username = username_of(e.username);
  edited.email = trimmed(profile_email);

  // A phone typed differently but normalising to the stored one is no change.
  const std::string phone = trimmed(profile_phone);
  if (phone != active_profile->phone.value_or("")) {
    if (phone.empty()) {
      edited.phone.reset();
    } else if (auto normal = registration_phone::normalized_phone(phone)) {
      edited.phone = std::move(*normal);
    } else {
      return refuse(tr("Введите корректный номер телефона", "Enter a valid phone number"));
    }
  }
  edited.about = trimmed(e.about);
  edited.personal_channel = trimmed(profile_personal_channel);

  // While the customization window previews the own profile its values are not confirmed yet.
  const bool previewing = profile_windows.profile_customization_open &&
                          profile_windows.customization_target.kind ==
                              screens::chat_appearance::AppearanceTarget::Profile;
  if (!previewing) {
    edited.username_color = e.username_color_value();
    edited.profile_background = e.profile_background_value();
    edited.profile_background_photo =
        e.profile_background_photo && !common::utf8::is_blank(*e.profile_background_photo)
            ? e.profile_background_photo
            : std::nullopt;
  }

  edited.birthday = trimmed(profile_birthday);
  profile_privacy.apply_to(edited);
  if (!edited.privacy.location_tracking) edited.privacy.coordinates.reset();

  const bool phone_changed = edited.phone != active_profile->phone;
  if (phone_changed && active_profile->auth_token) {
    if (security_job.running())
      return refuse(
          tr("Дождитесь завершения текущей операции", "Wait for the current operation to finish"));
    status = tr("Подтвердите изменение номера с помощью passkey",
                "Confirm the phone change with your passkey");
    submit_profile_save(std::move(edited));
    return false;
  }
  auto saved = core->update_profile(edited);
  return finish_profile_save(
      saved ? std::expected<client_core::models::UserProfile, std::string>(std::move(*saved))
            : std::unexpected(saved.error().to_string()));
}

bool MessengerApp::finish_profile_save(
    std::expected<client_core::models::UserProfile, std::string> result) {
  if (!result) {
    status = std::move(result.error());
    return false;
  }
  // The replaced background photo goes, when it was a file this program made.
  if (active_profile)
    screens::attachment_files::delete_replaced_local_media(
        active_profile->profile_background_photo, result->profile_background_photo.value_or(""));
  // The editor keeps what the user typed: its row is the same, so it is not filled again.
  active_profile = std::move(*result);
  status = "Profile updated in SQLite.";
  return true;
}

bool MessengerApp::save_profile_appearance() {
  if (!active_profile) {
    status = tr("Не удалось сохранить: войдите в профиль", "Cannot save: sign in to your profile");
    return false;
  }
  const screens::profile_windows::ProfileEditor &e = profile_windows.profile_editor;
  client_core::models::UserProfile edited = *active_profile;
  edited.username_color = e.username_color_value();
  edited.profile_background = e.profile_background_value();
  edited.profile_background_photo =
      e.profile_background_photo && !common::utf8::is_blank(*e.profile_background_photo)
          ? e.profile_background_photo
          : std::nullopt;
  if (!core) {
    status = tr("Не удалось сохранить: хранилище профиля недоступно",
                "Cannot save: profile storage is unavailable");
    return false;
  }
  auto saved = core->update_profile(edited);
  if (!saved) {
    status = saved.error().to_string();
    return false;
  }
  screens::attachment_files::delete_replaced_local_media(
      active_profile->profile_background_photo, saved->profile_background_photo.value_or(""));
  active_profile = std::move(*saved);
  status = tr("Оформление профиля сохранено", "Profile appearance saved");
  return true;
}

} // namespace app
