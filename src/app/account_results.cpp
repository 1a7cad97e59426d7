// What the security results hand on: a created child account, and the reload of the linked
// accounts that follows it.
#include "app/messenger_app.hpp"

namespace app {

// A saved profile is applied with the profile editor (src/screens/profile_editor.cpp).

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
