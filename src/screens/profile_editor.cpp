// The profile editor's save: what the profile window and the personal data page edit is saved
// with the privacy selections and the show flags. A changed phone number
// needs a passkey confirmation, so that save runs as a security job; any other runs at once on
// the interface thread.
#include "app/messenger_app.hpp"
#include "client_core/registration_phone.hpp"
#include "common/utf8.hpp"

namespace app {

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
