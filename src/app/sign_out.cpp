// Signing out without restarting: the server and the stored session are handled by a job on its
// own client core, so a slow network never holds the window; on its answer every account-bound
// job and worker is dropped and the account's interface state reset. And the account switch's
// completion, which closes the window for the restart into the other account.
#include "app/messenger_app.hpp"

#include <system_error>
#include <thread>

#include "client_core/account_ui.hpp"

namespace app {
namespace {

constexpr std::string_view fido2_busy_text = "Finish or cancel the FIDO2 USB-key operation first.";
constexpr std::string_view fido2_busy_text_ru =
    "Завершите или отмените операцию с USB-ключом FIDO2.";
constexpr std::string_view signed_out_text = "You have signed out.";
constexpr std::string_view session_expired_text = "Your session expired. Sign in again.";
constexpr std::string_view session_expired_text_ru = "Сессия истекла. Войдите снова.";

} // namespace

void MessengerApp::logout() {
  if (security_job.running()) {
    status = tr(fido2_busy_text_ru, fido2_busy_text);
    return;
  }
  if (logout_job.running()) return;
  surfaces.main_menu = false;
  // What was typed into the sign-in forms goes now, whatever the server answers.
  clear_sign_in_secrets();
  if (!core) {
    finish_logout();
    return;
  }
  auto sender = logout_job.start();
  try {
    std::thread([sender = std::move(sender), database = core->store().path(),
                 call = job_calls.logout, wake = waker, live = live_threads.enter()]() mutable {
      LogoutResult result;
      {
        auto opened = client_core::service::ClientCore::open_database(std::move(database));
        result = opened ? call(*opened) : std::unexpected(opened.error().to_string());
      }
      (void)sender.send(std::move(result));
      wake.request();
    }).detach();
  } catch (const std::system_error &) {
    // The sender went with the thread object: the next poll reads the job as lost.
  }
}

void MessengerApp::poll_logout() {
  auto polled = logout_job.poll();
  if (std::holds_alternative<JobPending>(polled)) return;
  if (std::holds_alternative<JobLost>(polled)) {
    status = lost_logout_job_text;
    return;
  }
  if (auto &result = std::get<LogoutResult>(polled); !result) {
    status = std::move(result.error()); // still signed in
    return;
  }
  finish_logout();
}

void MessengerApp::expire_session() {
  if (security_job.running())
    status = tr(fido2_busy_text_ru, fido2_busy_text);
  else
    finish_logout(); // the store holds no session any more: nothing to tell the server
  sign_in_error = tr(session_expired_text_ru, session_expired_text);
}

void MessengerApp::finish_logout() {
  focus_composer = true;
  active_profile.reset();
  sign_in_error.reset();
  sign_in_notice.reset();
  auth_success_started_at.reset();
  sign_in_succeeded = false;
  login_challenge.reset();
  clear_sign_in_secrets(); // the password, the code and the transfer are wiped, not dropped
  registration_draft = {};
  account_switch_in_progress = false;
  client_preferences = {};

  // Realtime: a signal of the old worker still under way can no longer change anything.
  ++realtime_generation;
  realtime_signals.reset();
  realtime_commands.reset();
  realtime_token.reset();
  pending_message_notifications.clear();
  handled_server_message_ids.clear();
  typing_notices.clear();

  // Sync jobs: running ones are detached, their results dropped; the worker ends.
  remote_sync_result.clear();
  incoming_sync_in_flight.reset();
  incoming_sync_requests.reset();
  pending_incoming_syncs.clear();
  pending_chat_syncs = {};
  pending_deep_sync = false;
  pending_quick_sync = false;
  security_chat_poll_at = -security_chat_poll_seconds;

  security_job.clear();
  logout_job.clear();
  send_workers.clear();
  voice_transcription_workers.clear();
  pinned_messages.clear();
  chat_overlays.forget_account();
  chat_info.forget_account();
  chat_edit = {};
  invites.clear();
  invite_searches.clear(); // late answers go with their receivers
  invitations.clear();
  new_chat_search.clear();
  reset_new_chat_draft();
  calls.ui.rooms.new_channel_rooms.clear(); // rooms prepared for a channel of that account
  new_channel_room_jobs.clear();      // and their late answers
  calls.ui.rooms.new_channel_rules = {};
  chat_avatar_pick.reset(); // a dialog still open answers nobody
  window_layer.pending_forward_ids.clear();
  window_layer.pending_forward_preview.clear();
  window_layer.mute_submenu_open = false;
  older_history_available = false;
  security_page_error.reset();
  security_page_notice.reset();
  new_recovery_codes.clear();
  recovery_codes_remaining.reset();
  recovery_status_retry_at = 0;
  // The PIN page's typed PINs and the transfer under review belong to the account too.
  pin_new_input.wipe();
  pin_repeat_input.wipe();
  pin_current_input.wipe();
  drop_reviewed_transfer();
  transfer_request_id.clear();
  client_core::crypto::wipe(transfer_link_code);
  active_sessions.clear();
  active_sessions_loaded = false;
  active_sessions_retry_at = 0;
  ending_current_session = false;
  linked_accounts.reset();
  linked_accounts_job.clear();
  linked_accounts_error.reset();
  child_account_draft = {};
  child_account_error.reset();
  child_account_open = false;
  // The account windows close; their typed passwords and codes go with the account.
  close_account_windows();
  surfaces = OpenSurfaces{};
  // The export window names a chat of this account by its local id, and the export's answer a
  // folder named after it; the kinds, the limit and the destination stay with the device.
  export_window.open = false;
  export_window.chat_id.reset();
  export_window.chat_title.clear();
  export_job.reset();
  last_export_report.reset();
  export_error.reset();
  // The next account's settings window opens on its main page.
  window_layer.settings_page = screens::SettingsPage::main;
  status = signed_out_text;
}

void MessengerApp::account_switch_finished(FrameHost &host, std::optional<std::string> error,
                                           double now) {
  if (!error) {
    quitting = true;
    account_ui::RESTART.store(true);
    host.send(command::Close{});
    return;
  }
  account_switch_in_progress = false;
  show_toast(*error, now);
}

} // namespace app
