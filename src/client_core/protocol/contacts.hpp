// The account's contact list, its block list and the directory search over users.
//
// Eight `ServerEndpoint` members declared in server_endpoint.hpp and defined in contacts.cpp:
// `contacts`, `add_contact`, `remove_contact`, `blocked_users`, `block_user`, `unblock_user`,
// `search_users` and `call_search_users` (the same search on the calls client, made by the call
// worker). Users are named by their public user id, written in decimal into the paths. Nothing is
// stored here; callers keep the lists they need in memory.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"
#include "client_core/protocol/chat_records.hpp"

namespace client_core::protocol::contacts {

inline constexpr std::string_view contacts_path = "/users/me/contacts";
inline constexpr std::string_view blocked_path = "/users/me/blocked";
inline constexpr std::string_view search_path = "/users/search?q=";
// Shorter queries (in UTF-8 bytes) give an empty list without asking the server.
inline constexpr std::size_t min_search_bytes = 2;

// The three list answers: {"users": [records]}, other keys skipped.
struct ContactsResponse {
  std::vector<chat_records::RemoteChatMember> users;
  static std::expected<ContactsResponse, std::string> from_cursor(common::json_cursor::Cursor &cursor);
  static std::expected<ContactsResponse, std::string> from_json(std::string_view text);
};

struct BlockedUsersResponse {
  std::vector<models::BlockedUser> users;
  static std::expected<BlockedUsersResponse, std::string> from_json(std::string_view text);
};

struct UserSearchResponse {
  std::vector<models::UserSearchResult> users;
  static std::expected<UserSearchResponse, std::string> from_json(std::string_view text);
};

// The search path for a query: trimmed, leading "@" characters removed, percent-encoded.
std::string search_path_for(std::string_view query);

} // namespace client_core::protocol::contacts
