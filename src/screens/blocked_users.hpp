// The Blocked users window's filter: which blocked users a search shows. The window's contents
// are `MessengerApp::blocked_users_contents`; the window layer frames it and carries out the
// unblock it asks for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"

namespace screens::blocked_users {

// The search text as the filter takes it: trimmed and lower-cased (the full Unicode mapping).
std::string normalized_query(std::string_view typed);
// Whether `user` is shown for a normalized query: an empty one shows everybody, otherwise its
// lower-cased username or display name must contain it.
bool matches(std::string_view query, const client_core::models::BlockedUser &user);
// Copies of the users the query shows, in list order.
std::vector<client_core::models::BlockedUser>
filtered(const std::vector<client_core::models::BlockedUser> &users, std::string_view query);
// "@" and the username without its leading "@" characters.
std::string handle(const client_core::models::BlockedUser &user);

} // namespace screens::blocked_users
