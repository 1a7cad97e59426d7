// Step 2 of the frame: the one security or account job result, applied by its kind. The slot is
// emptied before the message is handled, so follow-ups that refuse while a security job runs
// (sign-out) see none; a message that arrives once an account switch is prepared is dropped and
// only closes the window for the restart.
#include "app/messenger_app.hpp"

#include <type_traits>

#include "client_core/account_ui.hpp"
#include "screens/security_page.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
namespace sw = security_worker;

// A pending job books the next frame itself, so its answer is noticed within about 80 ms even when
// nothing else causes a repaint.
constexpr std::chrono::milliseconds security_poll_frame = 80ms;

// The texts come in pairs, one per language; tr takes the Russian one first.
constexpr std::string_view verification_code_sent_en = "Verification code sent.";
constexpr std::string_view verification_code_sent_ru = "Код подтверждения отправлен.";
constexpr std::string_view account_created_en =
    "Account created. To enable a passkey, open Settings → Sign-in, PIN and locks and select "
    "Check and create passkey.";
constexpr std::string_view account_created_ru =
    "Аккаунт создан. Чтобы включить passkey, откройте «Настройки → Вход, PIN и блокировки» и "
    "нажмите «Проверить и создать passkey».";
constexpr std::string_view signed_in_en =
    "Signed in. To enable a passkey, open Settings → Sign-in, PIN and locks and select Check and "
    "create passkey.";
constexpr std::string_view signed_in_ru =
    "Вход выполнен. Чтобы включить passkey, откройте «Настройки → Вход, PIN и блокировки» и "
    "нажмите «Проверить и создать passkey».";
constexpr std::string_view passkey_sign_in_en = "Signed in with a passkey.";
constexpr std::string_view passkey_sign_in_ru = "Вход через passkey выполнен.";
constexpr std::string_view passkey_created_en =
    "The passkey was created and stored on the FIDO2 USB key. You can now sign in without a "
    "password.";
constexpr std::string_view passkey_created_ru =
    "Passkey создан и сохранён на USB-ключе FIDO2. Теперь можно входить без пароля.";
constexpr std::string_view passkey_failed_en = "Could not check or create the passkey";
constexpr std::string_view passkey_failed_ru = "Не удалось проверить или создать passkey";
constexpr std::string_view device_added_en = "A new device was added with its own passkey.";
constexpr std::string_view device_added_ru =
    "Добавлено новое устройство. Для него создан отдельный passkey.";
constexpr std::string_view security_title_en = "Velmora security";
constexpr std::string_view security_title_ru = "Безопасность Velmora";
constexpr std::string_view device_approved_en = "New device approved.";
constexpr std::string_view device_approved_ru = "Новое устройство подтверждено.";
constexpr std::string_view phone_saved_en = "Phone number saved";
constexpr std::string_view phone_saved_ru = "Номер телефона сохранён";
constexpr std::string_view sessions_ended_en = "All sessions were terminated. Sign in again.";
constexpr std::string_view sessions_ended_ru = "Все сессии завершены. Войдите снова.";

} // namespace

void MessengerApp::apply_security_result(FrameHost &host, double now) {
  if (!security_job.running()) return;
  // A poll gives one of three things: still pending, lost without an answer, or the finished
  // message.
  auto polled = security_job.poll();
  if (std::holds_alternative<JobPending>(polled)) {
    host.request_repaint_after(security_poll_frame);
    return;
  }
  if (std::holds_alternative<JobLost>(polled)) {
    // A lost job leaves no message to tell which form it served, so the text goes both to the
    // sign-in forms and to the security page.
    std::string text = tr(lost_security_job_text_ru, lost_security_job_text);
    sign_in_notice.reset();
    sign_in_error = text;
    security_page_error = std::move(text);
    return;
  }
  if (account_ui::RESTART.load()) {
    // The program is restarting as another account: nothing more is applied to this one.
    quitting = true;
    host.send(command::Close{});
    return;
  }
  apply_security_message(host, std::move(std::get<SecurityWorkerMessage>(polled)), now);
}

// The common core of registration, code, passkey and device transfer sign-in. It sets only the
// signed-in state: each caller clears its own challenge, secrets and notices, and then starts the
// sync.
void MessengerApp::complete_sign_in(client_core::models::UserProfile profile) {
  active_profile = std::move(profile);
  unlocked = true;
  auth_success_started_at.reset();
  sign_in_succeeded = true;
}

void MessengerApp::apply_security_message(FrameHost &host, SecurityWorkerMessage message,
                                          double now) {
  // The sign-in forms' failure: the text under the form, nothing typed is lost.
  const auto sign_in_failed = [this](std::string text) {
    // Notice and error replace each other, so an old success text does not stand beside the new
    // failure.
    sign_in_notice.reset();
    sign_in_error = std::move(text);
  };
  // Called last in each sign-in branch, when the profile is in place and the secrets used to sign
  // in have been cleared.
  const auto after_sign_in = [this] {
    start_remote_sync_with_mode(true);
    reload_chats();
  };

  // The lambda is compiled once per message kind and keeps only the branch for its own M. The
  // message was taken by value, so the branches may move profiles, lists and error texts out of
  // it.
  std::visit(
      [&](auto &m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, sw::LoginCodeSent>) {
          // The helper returns nothing, so returning its call reports the error and leaves the
          // branch at once. The challenge, code and password stay as they were for another try.
          if (!m.result) return sign_in_failed(std::move(m.result.error()));
          sign_in_notice.reset();
          login_challenge = std::move(*m.result);
          sign_in_error.reset();
          // A new challenge empties the code field; the password has served its purpose.
          client_core::crypto::wipe(login_code);
          reset_code.clear();
          client_core::crypto::wipe(login_password);
          status = tr(verification_code_sent_ru, verification_code_sent_en);
        } else if constexpr (std::is_same_v<M, sw::Registered>) {
          if (!m.result) return sign_in_failed(std::move(m.result.error()));
          const std::string text = tr(account_created_ru, account_created_en);
          // The profile is moved out of the result here, so nothing below may read it from m
          // again.
          complete_sign_in(std::move(*m.result));
          sign_in_error.reset();
          sign_in_notice = text;
          status = text;
          show_toast(text, now);
          // Wiped before the draft is replaced: assigning an empty draft alone would not promise
          // that the password's old bytes are overwritten.
          client_core::crypto::wipe(registration_draft.password);
          registration_draft = {};
          login_challenge.reset();
          clear_sign_in_secrets();
          after_sign_in();
        } else if constexpr (std::is_same_v<M, sw::ChildAccountCreated>) {
          child_account_finished(std::move(m.result), now);
        } else if constexpr (std::is_same_v<M, sw::AccountSwitchPrepared>) {
          // The result is reduced to an optional error: no value means the switch is prepared, a
          // text says why it failed.
          account_switch_finished(
              host,
              m.result ? std::nullopt : std::optional<std::string>(std::move(m.result.error())),
              now);
        } else if constexpr (std::is_same_v<M, sw::ProfileSaved>) {
          // The failure toast takes its words from status, so finish_profile_save has to put the
          // reason there before it returns false.
          if (finish_profile_save(std::move(m.result))) {
            // The field is refilled from the profile, so it shows the number the profile holds and
            // not the typed text; a profile without a phone empties it.
            profile_phone = active_profile ? active_profile->phone.value_or("") : "";
            show_toast(tr(phone_saved_ru, phone_saved_en), now);
          } else {
            show_toast(status, now);
          }
        } else if constexpr (std::is_same_v<M, sw::CodeSignIn>) {
          if (!m.result) return sign_in_failed(std::move(m.result.error()));
          const std::string text = tr(signed_in_ru, signed_in_en);
          // As with registration, the sign-in state is set first, then the used challenge and
          // secrets go, and the sync comes last.
          complete_sign_in(std::move(*m.result));
          login_challenge.reset();
          clear_sign_in_secrets();
          sign_in_error.reset();
          sign_in_notice = text;
          status = text;
          show_toast(text, now);
          after_sign_in();
        } else if constexpr (std::is_same_v<M, sw::PasskeySignIn>) {
          if (!m.result) return sign_in_failed(std::move(m.result.error()));
          complete_sign_in(std::move(*m.result));
          login_challenge.reset();
          clear_sign_in_secrets();
          reset_code.clear();
          sign_in_error.reset();
          sign_in_notice.reset();
          // This path reports itself through status alone: any earlier notice is cleared and no
          // toast is shown.
          status = tr(passkey_sign_in_ru, passkey_sign_in_en);
          after_sign_in();
        } else if constexpr (std::is_same_v<M, sw::PasskeyChecked>) {
          if (!m.result) {
            // The security page has its own notice and error, separate from those of the sign-in
            // forms, and here too one replaces the other.
            security_page_notice.reset();
            security_page_error =
                tr(passkey_failed_ru, passkey_failed_en) + ": " + std::move(m.result.error());
            return;
          }
          const std::string text = tr(passkey_created_ru, passkey_created_en);
          // The user is already signed in at this point, so only the profile is replaced;
          // complete_sign_in and a new sync are not needed.
          active_profile = std::move(*m.result);
          security_page_error.reset();
          security_page_notice = text;
          status = text;
          show_toast(text, now);
        } else if constexpr (std::is_same_v<M, sw::DeviceTransferStarted>) {
          if (!m.result) return sign_in_failed(std::move(m.result.error()));
          // The transfer must be stored before the QR code is filled and its image refreshed, or
          // they would still work from the previous state.
          device_transfer = std::move(*m.result);
          sign_in_error.reset();
          fill_transfer_qr();
          refresh_qr_code_image(host.ctx(), "device-transfer-qr");
        } else if constexpr (std::is_same_v<M, sw::DeviceTransferCancelled>) {
          // A success carries the id of the cancelled transfer. If A was cancelled but B is now on
          // display, the ids differ and B stays.
          if (!m.result) return sign_in_failed(std::move(m.result.error()));
          // Only the transfer that was cancelled leaves the stage.
          if (device_transfer && device_transfer->transfer_id == *m.result) drop_device_transfer();
          sign_in_error.reset();
        } else if constexpr (std::is_same_v<M, sw::DeviceTransferFinished>) {
          if (!m.result) return sign_in_failed(std::move(m.result.error()));
          complete_sign_in(std::move(*m.result));
          // Drops the transfer with its secret and closes the QR window.
          clear_sign_in_secrets();
          sign_in_error.reset();
          sign_in_notice.reset();
          // Set before the notification, which uses status as its body.
          status = tr(device_added_ru, device_added_en);
          // The dispatch is a replaceable std::function; calling an empty one would throw, so it
          // is tested along with the user's setting.
          if (notifications_enabled && notification_dispatch.standalone)
            notification_dispatch.standalone({tr(security_title_ru, security_title_en), status,
                                              true, std::nullopt, std::nullopt});
          after_sign_in();
        } else if constexpr (std::is_same_v<M, sw::TransferApproved>) {
          // On failure the request id, the link code and the reviewed transfer are kept, so the
          // approval can be tried again without typing them anew.
          if (!m.result) {
            security_page_notice.reset();
            security_page_error = std::move(m.result.error());
            return;
          }
          // The approval is used up: id, code and reviewed transfer are dropped together, so that
          // no part of it mixes with the next request. The link code is wiped, not just cleared.
          transfer_request_id.clear();
          client_core::crypto::wipe(transfer_link_code);
          drop_reviewed_transfer();
          security_page_error.reset();
          security_page_notice = tr(device_approved_ru, device_approved_en);
          status = *security_page_notice;
        } else if constexpr (std::is_same_v<M, sw::ActiveSessions> ||
                             std::is_same_v<M, sw::SessionRevoked>) {
          // Both kinds answer with a session list, hence the shared branch. The flag is read
          // before the next line clears it, and it counts only for a revocation; clearing it even
          // on failure keeps it from signing the user out on a later answer.
          const bool ended_own_session =
              std::is_same_v<M, sw::SessionRevoked> && ending_current_session;
          ending_current_session = false;
          if (!m.result) {
            // After a failure the list no longer counts as loaded. Only a failed load sets the
            // retry time; a failed revocation leaves it unchanged.
            active_sessions_loaded = false;
            // A failed load is not asked again at once: the pages poll every frame.
            if constexpr (std::is_same_v<M, sw::ActiveSessions>)
              active_sessions_retry_at = now + screens::security_page::sessions_retry_seconds;
            security_page_error = std::move(m.result.error());
            return;
          }
          if (ended_own_session) {
            // The server no longer knows this device's session: the local sign-in goes too.
            logout();
            return;
          }
          // A successful revocation brings the list as well, so the page is updated without a
          // separate load.
          active_sessions = std::move(*m.result);
          active_sessions_loaded = true;
          // Zero lifts the wait left by an earlier failed load, so a later reload is not held
          // back.
          active_sessions_retry_at = 0;
          security_page_error.reset();
        } else if constexpr (std::is_same_v<M, sw::AllSessionsRevoked>) {
          // The local sign-in ends only once the revocation has succeeded; on an error the user
          // stays signed in and sees the reason.
          if (!m.result) {
            security_page_error = std::move(m.result.error());
            return;
          }
          logout();
          show_toast(tr(sessions_ended_ru, sessions_ended_en), now);
        } else if constexpr (std::is_same_v<M, sw::RecoveryCodeStatus>) {
          if (!m.result) {
            // As with the device list: a failed load is not asked again at once.
            recovery_status_retry_at = now + screens::security_page::sessions_retry_seconds;
            security_page_error = std::move(m.result.error());
            return;
          }
          // Only the number of remaining codes arrives here; the codes themselves come with the
          // RecoveryCodes message below.
          recovery_codes_remaining = *m.result;
          security_page_error.reset();
        } else if constexpr (std::is_same_v<M, sw::RecoveryCodes>) {
          if (!m.result) {
            security_page_error = std::move(m.result.error());
            return;
          }
          // Counted before the list is moved away below; after the move its size could no longer
          // be relied on.
          recovery_codes_remaining = static_cast<int64_t>(m.result->size());
          // The old codes' buffers are wiped as they go.
          new_recovery_codes = std::move(*m.result);
          security_page_error.reset();
        } else {
          // M is a message type and not void, so this branch fails the build as soon as it is
          // compiled for a kind. A kind added to the variant without a branch above is therefore
          // caught at compile time instead of being dropped at run time.
          static_assert(std::is_same_v<M, void>, "every security message kind is handled");
        }
      },
      message);
}

} // namespace app
