// What the security results hand on: a saved profile, a created child account, and the reload of
// the linked accounts that follows it.
#include "app/messenger_app.hpp"

#include <thread>

#include "client_core/storage/sqlite_store.hpp"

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

void MessengerApp::load_linked_accounts() {
  if (linked_accounts_job.running() || !signed_in()) return;
  auto sender = linked_accounts_job.start();
  linked_accounts_error.reset();
  std::thread([sender = std::move(sender), wake = waker]() mutable {
    LinkedAccountsResult result = []() -> LinkedAccountsResult {
      auto store = client_core::storage::SqliteStore::open_default();
      if (!store) return std::unexpected(store.error().message());
      client_core::service::ClientCore core(
          std::move(*store),
          client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
      auto accounts = core.linked_accounts();
      if (!accounts) return std::unexpected(accounts.error().to_string());
      return std::move(*accounts);
    }();
    (void)sender.send(std::move(result));
    wake.request();
  }).detach();
}

} // namespace app
