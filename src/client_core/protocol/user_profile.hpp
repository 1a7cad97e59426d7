// The signed-in user's whole profile on the server, and another user's public profile.
//
// `current_user` reads the own record (trying "/users/me", then "/users/me/profile"),
// `update_profile` saves an edited profile and answers with the new record, and `user_profile`
// reads another user's card with their current game activity. The three are `ServerEndpoint`
// members declared in server_endpoint.hpp and defined in user_profile.cpp. Nothing is stored
// here; the caller decides what to save.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/game_activity.hpp"
#include "client_core/models.hpp"

namespace client_core::protocol::user_profile {

// The body of the profile save: 31 keys in a fixed order, the names trimmed.
struct ProfileUpdatePayload {
  const models::UserProfile &profile;
  std::optional<std::string> avatar_path;
  std::optional<std::string> encrypted_profile_payload;
  std::optional<std::string> profile_background_photo;

  std::string to_json() const;
};

// Another user's public profile with what they are playing now.
struct UserProfileDetails {
  models::UserSearchResult user;
  std::optional<std::vector<game_activity::ActiveGame>> game_activity;

  static std::expected<UserProfileDetails, std::string> from_json(std::string_view text);
};

} // namespace client_core::protocol::user_profile
