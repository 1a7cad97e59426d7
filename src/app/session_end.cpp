// Sign-out, the end of an account-switch preparation and the request for a full remote sync, in
// the least form the security results need: the state they name returns to its signed-out form.
#include "app/messenger_app.hpp"

#include "account_ui.hpp"

namespace app {

// A running security job or a failed core logout returns before the first reset, so the user stays
// signed in with the reason in `status`.
void MessengerApp::logout() {
  if (security_job.running()) {
    status = tr("Сначала завершите или отмените операцию с USB-ключом FIDO2",
                "Finish or cancel the FIDO2 USB-key operation first.");
    return;
  }
  // Without a core there is no session to end through it, and only the interface state is reset.
  if (core) {
    if (auto out = core->logout(); !out) {
      status = out.error().to_string();
      return;
    }
  }
  focus_composer = true;
  active_profile.reset();
  auth_success_started_at.reset();
  sign_in_succeeded = false;
  login_challenge.reset();
  // Goes before the draft is replaced, so that the password in it is wiped while the draft still
  // holds it.
  clear_sign_in_secrets();
  registration_draft = {};
  switching_account = false;
  sign_in_error.reset();
  sign_in_notice.reset();
  client_preferences = {};
  pending_deep_sync = false;
  pending_quick_sync = false;
  security_job.clear();
  send_workers.clear();
  voice_transcription_workers.clear();
  pinned_messages.clear();
  older_history_available = false;
  security_page_notice.reset();
  new_recovery_codes.clear();
  recovery_codes_remaining.reset();
  active_sessions.clear();
  active_sessions_loaded = false;
  linked_accounts.reset();
  linked_accounts_job.clear();
  linked_accounts_error.reset();
  child_account_draft = {};
  child_account_error.reset();
  child_account_open = false;
  surfaces = {};
  status = "You have signed out.";
}

void MessengerApp::account_switch_finished(FrameHost &host, std::expected<void, std::string> result,
                                           double now) {
  if (result) {
    quitting = true;
    // Stored before the close is sent, so the flag is already up when the close is handled.
    // `switching_account` stays set on this path.
    account_ui::RESTART.store(true);
    host.send(command::Close{});
    return;
  }
  switching_account = false;
  show_toast(result.error(), now);
}

// Only raises a flag. The other flag keeps its value, so a deep and a quick sync can both be
// pending, and repeated requests merge into one.
void MessengerApp::start_remote_sync_with_mode(bool deep) {
  (deep ? pending_deep_sync : pending_quick_sync) = true;
}

} // namespace app
