// One start of the program as far as sign-in goes: opens the active account's database the way
// a start does (the account selection read once), signs in by code and prints the signed-in
// public user id and whether a restart into another account was asked for.
//   sign_in_probe LOGIN PASSWORD CODE  ->  "<public id> <restart 0|1>"
#include <cstdio>
#include <string>

#include "client_core/account_ui.hpp"
#include "client_core/service/client_core.hpp"

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  using client_core::service::ClientCore;
  auto store = client_core::storage::SqliteStore::open_default();
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().message().c_str());
    return 1;
  }
  ClientCore core(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
  auto challenge = core.request_login_code(client_core::models::LoginDraft{argv[1], argv[2]});
  if (!challenge) {
    std::fprintf(stderr, "login: %s\n", challenge.error().to_string().c_str());
    return 1;
  }
  auto profile = core.verify_login_code(challenge->challenge_id, argv[3]);
  if (!profile) {
    std::fprintf(stderr, "verify: %s\n", profile.error().to_string().c_str());
    return 1;
  }
  std::printf("%lld %d", static_cast<long long>(profile->public_user_id.value_or(0)),
              account_ui::RESTART.load() ? 1 : 0);
  return 0;
}
