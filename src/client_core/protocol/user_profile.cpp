#include "client_core/protocol/user_profile.hpp"

#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace client_core::protocol::user_profile {
namespace {

namespace sj = common::strict_json;
namespace jw = common::json_writer;

std::string_view trimmed(std::string_view text) { return common::utf8::trim(text); }

} // namespace

std::string ProfileUpdatePayload::to_json() const {
  const models::UserProfile &p = profile;
  std::optional<std::string> phone;
  if (p.phone && !trimmed(*p.phone).empty()) phone = std::string(trimmed(*p.phone));
  std::string out;
  jw::ObjectWriter o(out);
  o.string("profile_background", p.profile_background)
      .nullable_string("profile_background_photo", profile_background_photo)
      .string("firstName", trimmed(p.first_name))
      .string("lastName", trimmed(p.last_name))
      .string("username", trimmed(p.username))
      .string("email", trimmed(p.email))
      .nullable_string("phone", phone)
      .nullable_string("avatar_path", avatar_path)
      .string("about", trimmed(p.about))
      .string("birthday", trimmed(p.birthday))
      .string("username_color", trimmed(p.username_color));
  const std::pair<std::string_view, bool> flags[] = {{"show_first_name", p.show_first_name},
                                                     {"show_last_name", p.show_last_name},
                                                     {"show_username_color", p.show_username_color},
                                                     {"show_about", p.show_about},
                                                     {"show_avatar", p.show_avatar},
                                                     {"show_phone", p.show_phone},
                                                     {"show_email", p.show_email}};
  for (const auto &[key, flag] : flags)
    o.boolean(key, flag);
  const models::ProfilePrivacy &v = p.privacy;
  const std::pair<std::string_view, const std::string &> audiences[] = {
      {"privacy_first_name", v.first_name},
      {"privacy_last_name", v.last_name},
      {"privacy_username_color", v.username_color},
      {"privacy_about", v.about},
      {"privacy_avatar", v.avatar},
      {"privacy_phone", v.phone},
      {"privacy_email", v.email},
      {"privacy_birthday", v.birthday},
      {"privacy_last_seen", v.last_seen},
      {"privacy_location", v.location}};
  for (const auto &[key, value] : audiences)
    o.string(key, value);
  o.boolean("location_tracking", v.location_tracking)
      .value("profile_coordinates",
             [&](std::string &text) {
               location_ui::location_types::append_optional_json(text, v.coordinates);
             })
      .nullable_string("encrypted_profile_payload", encrypted_profile_payload)
      .close();
  return out;
}

std::expected<UserProfileDetails, std::string>
UserProfileDetails::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_object())
    return std::unexpected(std::string("invalid type: expected struct UserProfileDetails"));
  UserProfileDetails out;
  if (const auto found = parsed->find("game_activity");
      found != parsed->end() && !found->is_null()) {
    if (!found->is_array())
      return std::unexpected("invalid type: " + std::string(sj::kind_name(*found)) +
                             ", expected a sequence for `game_activity`");
    std::vector<game_activity::ActiveGame> games;
    for (const nlohmann::json &item : *found) {
      auto game = game_activity::ActiveGame::from_value(item);
      if (!game) return std::unexpected(std::move(game.error()));
      games.push_back(std::move(*game));
    }
    out.game_activity = std::move(games);
  }
  // Every other key, known or not, is the user's record; it skips "game_activity" as unknown.
  auto user = models::UserSearchResult::from_json(text);
  if (!user) return std::unexpected(std::move(user.error()));
  out.user = std::move(*user);
  return out;
}

} // namespace client_core::protocol::user_profile

// ---- the profile calls ----------------------------------------------------------------------

namespace client_core::protocol::server_endpoint {

using auth::AuthResponse;
namespace detail = request_helpers::detail;

std::expected<AuthResponse, std::string>
ServerEndpoint::current_user(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // The older route first; its failure, whatever it is, only sends us to the newer one.
  if (auto own = get_json_with_fallback<AuthResponse>(*client, "/users/me")) return own;
  return get_json_with_fallback<AuthResponse>(*client, "/users/me/profile");
}

std::expected<AuthResponse, std::string>
ServerEndpoint::update_profile(std::string_view token, const models::UserProfile &profile,
                               const std::optional<std::string> &avatar_path,
                               const std::optional<std::string> &encrypted_profile_payload,
                               const std::optional<std::string> &profile_background_photo) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  const user_profile::ProfileUpdatePayload body{profile, avatar_path, encrypted_profile_payload,
                                                profile_background_photo};
  return detail::json_loop<AuthResponse>(*this, *client, http_client::Method::post,
                                         "/users/me/profile", body.to_json());
}

std::expected<user_profile::UserProfileDetails, std::string>
ServerEndpoint::user_profile(std::string_view token, int64_t public_user_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return get_json_with_fallback<user_profile::UserProfileDetails>(
      *client, "/users/" + path_segment(public_user_id) + "/profile");
}

} // namespace client_core::protocol::server_endpoint
