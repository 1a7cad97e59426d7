// Small per-user settings kept on the server: the encrypted client-preferences package that moves
// settings between devices, message styles, and the account's auto-delete policy.
//
// Seven `ServerEndpoint` members declared in server_endpoint.hpp and defined in preferences.cpp:
// `fetch_preferences`, `publish_preferences`, `revoke_preferences`, `save_message_style`,
// `fetch_message_styles`, `auto_delete_policy` and `set_auto_delete_policy`. The package travels
// already encrypted: callers encrypt it, address it by the hex SHA-256 of its transfer key and
// decrypt the "ciphertext" of a fetched one.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/message_style_types.hpp"

namespace client_core::protocol::preferences {

inline constexpr std::string_view preferences_path = "/users/me/client-preferences";
inline constexpr std::string_view message_style_path = "/users/me/message-style";
inline constexpr std::string_view message_styles_path = "/users/message-styles";
inline constexpr std::string_view auto_delete_path = "/users/me/auto-delete";

// {"ciphertext", "id"}: sorted keys, as the server writes its free objects.
struct PreferencesPackagePayload {
  std::string ciphertext;
  std::string id;

  std::string to_json() const;
};

using MessageStyles = std::map<std::string, message_style_types::MessageStyle>;

// The body of a style fetch: the JSON array of public user ids.
std::string message_style_ids_body(const std::vector<std::string> &public_user_ids);

// An object mapping public user ids to styles.
std::expected<MessageStyles, std::string> message_styles_from_json(const nlohmann::json &value);

} // namespace client_core::protocol::preferences
