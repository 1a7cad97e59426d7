// What the security results hand on: a saved profile, a created child account, and the reload of
// the linked accounts that follows it.
#include "app/messenger_app.hpp"

namespace app {

bool MessengerApp::finish_profile_save(
    std::expected<client_core::models::UserProfile, std::string> result) {
  if (!result) {
    status = std::move(result.error());
    return false;
  }
  // The job's own client core stored the row; the state takes the saved profile.
  active_profile = std::move(*result);
  status = "Profile updated in SQLite.";
  return true;
}

void MessengerApp::child_account_finished(std::expected<void, std::string> result, double now) {
  child_account_draft.password.clear();
  if (!result) {
    child_account_error = std::move(result.error());
    return;
  }
  child_account_open = false;
  child_account_draft = {};
  child_account_error.reset();
  linked_accounts.reset();
  linked_accounts_job.clear();
  load_linked_accounts();
  show_toast(tr("Аккаунт создан", "Account created"), now);
}

// The load of the linked accounts is with their list (src/screens/linked_accounts_ui.cpp).

} // namespace app
