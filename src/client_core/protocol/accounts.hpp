// Accounts linked to the signed-in one, switching between them, and child accounts.
//
// Three `ServerEndpoint` members declared in server_endpoint.hpp and defined in accounts.cpp:
// `linked_accounts` (the list and whether another may be linked), `switch_account` (a session for
// another linked account, issued on the strength of the current one) and `create_child_account`.
// All take the signed-in account's token; nothing here changes the current session: the client
// core stores and activates what `switch_account` answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace client_core::protocol::accounts {

inline constexpr std::string_view accounts_path = "/auth/accounts";
inline constexpr std::string_view switch_path = "/auth/accounts/switch";
inline constexpr std::string_view switch_device_os = "linux";

// {"device_name", "device_os", "public_user_id"}: alphabetical, the server's free-object order.
struct AccountSwitchPayload {
  std::string device_name; // exactly as given
  int64_t public_user_id = 0;

  std::string to_json() const;
};

} // namespace client_core::protocol::accounts
