#include "client_core/protocol/auth.hpp"

#include <initializer_list>
#include <string_view>

#include "client_core/protocol/request_helpers.hpp"
#include "client_core/protocol/sensitive.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "records/message_style_types.hpp"

namespace client_core::protocol::auth {
namespace {

namespace sj = common::strict_json;
namespace jw = common::json_writer;
using request_helpers::FieldReader;

std::expected<AuthUser, std::string> read_user(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::string("invalid type: expected struct AuthUser"));
  AuthUser u;
  FieldReader f(*reader);
  f.required("id", u.id);
  f.optional("public_user_id", u.public_user_id);
  f.required("username", u.username);
  f.required("email", u.email);
  f.required("first_name", u.first_name);
  f.required("last_name", u.last_name);
  f.optional("phone", u.phone);
  f.optional("avatar_path", u.avatar_path);
  f.defaulted("about", u.about);
  f.defaulted("birthday", u.birthday);
  f.optional("username_color", u.username_color);
  f.defaulted("show_first_name", u.show_first_name);
  f.defaulted("show_last_name", u.show_last_name);
  f.defaulted("show_username_color", u.show_username_color);
  f.defaulted("show_about", u.show_about);
  f.defaulted("show_avatar", u.show_avatar);
  f.defaulted("show_phone", u.show_phone);
  f.defaulted("show_email", u.show_email);
  f.defaulted("privacy_first_name", u.privacy_first_name);
  f.defaulted("privacy_last_name", u.privacy_last_name);
  f.defaulted("privacy_username_color", u.privacy_username_color);
  f.defaulted("privacy_about", u.privacy_about);
  f.defaulted("privacy_avatar", u.privacy_avatar);
  f.defaulted("privacy_phone", u.privacy_phone);
  f.defaulted("privacy_email", u.privacy_email);
  f.defaulted("privacy_birthday", u.privacy_birthday);
  f.defaulted("privacy_last_seen", u.privacy_last_seen);
  f.defaulted("privacy_location", u.privacy_location);
  f.defaulted("location_tracking", u.location_tracking);
  if (f.error) return std::unexpected(std::move(*f.error));
  if (const nlohmann::json *point = reader->raw("profile_coordinates")) {
    auto coordinates = location_ui::location_types::optional_from_value(*point);
    if (!coordinates) return std::unexpected(std::move(coordinates.error()));
    u.profile_coordinates = std::move(*coordinates);
  }
  return u;
}

std::string audience(const std::string &given, std::string_view fallback) {
  return is_audience(given) ? given : std::string(fallback);
}

std::string_view shown(bool flag) { return flag ? "everyone" : "nobody"; }

} // namespace

bool is_audience(std::string_view text) {
  return text == "everyone" || text == "contacts" || text == "nobody";
}

std::expected<AuthUser, std::string> AuthUser::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read_user(*parsed);
}

std::expected<AuthResponse, std::string> AuthResponse::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto reader = sj::ObjectReader::of(*parsed);
  if (!reader) return std::unexpected(std::string("invalid type: expected struct AuthResponse"));
  AuthResponse out;
  FieldReader f(*reader);
  f.defaulted("token", out.token);
  f.defaulted("refresh_token", out.refresh_token);
  f.defaulted("expires_in", out.expires_in);
  f.optional("session_id", out.session_id);
  const nlohmann::json *user = f.raw_required("user");
  if (f.error) return std::unexpected(std::move(*f.error));
  auto read = read_user(*user);
  if (!read) return std::unexpected(std::move(read.error()));
  out.user = std::move(*read);
  return out;
}

models::UserProfile AuthResponse::into_profile() && {
  AuthUser &u = user;
  models::UserProfile p;
  p.id = 0;
  p.server_user_id = u.id;
  p.public_user_id = u.public_user_id;
  p.first_name = std::move(u.first_name);
  p.last_name = std::move(u.last_name);
  p.username = std::move(u.username);
  p.email = std::move(u.email);
  p.phone = std::move(u.phone);
  p.avatar_path = std::move(u.avatar_path);
  p.about = std::move(u.about);
  p.personal_channel.clear();
  p.username_color = u.username_color ? std::move(*u.username_color)
                                      : std::string(message_style_types::default_username_color);
  p.profile_background = std::string(message_style_types::default_profile_background);
  p.profile_background_photo.reset();
  p.birthday = std::move(u.birthday);
  p.show_first_name = u.show_first_name;
  p.show_last_name = u.show_last_name;
  p.show_username_color = u.show_username_color;
  p.show_about = u.show_about;
  p.show_avatar = u.show_avatar;
  p.show_phone = u.show_phone;
  p.show_email = u.show_email;

  models::ProfilePrivacy &privacy = p.privacy;
  privacy.first_name = audience(u.privacy_first_name, shown(u.show_first_name));
  privacy.last_name = audience(u.privacy_last_name, shown(u.show_last_name));
  privacy.username_color = audience(u.privacy_username_color, shown(u.show_username_color));
  privacy.about = audience(u.privacy_about, shown(u.show_about));
  privacy.avatar = audience(u.privacy_avatar, shown(u.show_avatar));
  privacy.phone = audience(u.privacy_phone, shown(u.show_phone));
  privacy.email = audience(u.privacy_email, shown(u.show_email));
  privacy.birthday = audience(u.privacy_birthday, "contacts");
  privacy.last_seen = audience(u.privacy_last_seen, "everyone");
  privacy.location = audience(u.privacy_location, "contacts");
  privacy.location_tracking = u.location_tracking;
  privacy.coordinates = std::move(u.profile_coordinates);

  // The token stays in the keyring session (see `session_token`), never in a stored profile.
  p.auth_token.reset();
  p.updated_at = 0;
  return p;
}

models::UserProfile into_profile(AuthResponse response) {
  return std::move(response).into_profile();
}

std::optional<std::string> session_token(const AuthResponse &response) {
  if (common::utf8::is_blank(response.token)) return std::nullopt;
  return response.token;
}

// ---- request bodies -------------------------------------------------------------------------

namespace {

// Room for the fields at their worst escaping (six bytes a byte), so that a body holding a
// secret never grows and leaves a partial copy behind in freed memory.
std::string reserved_body(std::initializer_list<std::string_view> fields) {
  std::size_t size = 128;
  for (const std::string_view field : fields)
    size += 6 * field.size();
  std::string out;
  out.reserve(size);
  return out;
}

} // namespace

std::string LoginPayload::to_json() const {
  std::string out = reserved_body({login, password});
  out += "{\"login\":";
  jw::append_string(out, login);
  out += ",\"password\":";
  jw::append_string(out, password);
  out += '}';
  return out;
}

std::string VerifyLoginPayload::to_json() const {
  std::string out = reserved_body({challenge_id, code, device_name, device_os});
  out += "{\"challenge_id\":";
  jw::append_string(out, challenge_id);
  out += ",\"code\":";
  jw::append_string(out, code);
  out += ",\"device_name\":";
  jw::append_string(out, device_name);
  out += ",\"device_os\":";
  jw::append_string(out, device_os);
  out += '}';
  return out;
}

std::string RefreshTokenPayload::to_json() const {
  std::string out = reserved_body({refresh_token});
  out += "{\"refresh_token\":";
  jw::append_string(out, refresh_token);
  out += '}';
  return out;
}

RegisterPayload RegisterPayload::from_draft(const models::RegistrationDraft &draft,
                                            std::string_view device_name,
                                            std::string_view device_os) {
  return RegisterPayload{common::utf8::trimmed(draft.first_name),
                         common::utf8::trimmed(draft.last_name),
                         common::utf8::trimmed(draft.username),
                         common::utf8::trimmed(draft.email),
                         common::utf8::trimmed(draft.phone),
                         draft.password,
                         std::string(device_name),
                         std::string(device_os)};
}

std::string RegisterPayload::to_json() const {
  // Reserved for the worst case of escaping, so that growing never leaves a copy of the password
  // behind in freed memory.
  std::string out;
  out.reserve(128 + 6 * (first_name.size() + last_name.size() + username.size() + email.size() +
                         phone.size() + password.size() + device_name.size() + device_os.size()));
  out += "{\"firstName\":";
  jw::append_string(out, first_name);
  out += ",\"lastName\":";
  jw::append_string(out, last_name);
  out += ",\"username\":";
  jw::append_string(out, username);
  out += ",\"email\":";
  jw::append_string(out, email);
  out += ",\"phone\":";
  jw::append_string(out, phone);
  out += ",\"password\":";
  jw::append_string(out, password);
  out += ",\"device_name\":";
  jw::append_string(out, device_name);
  out += ",\"device_os\":";
  jw::append_string(out, device_os);
  out += '}';
  return out;
}

} // namespace client_core::protocol::auth

// ---- the sign-in calls ----------------------------------------------------------------------

namespace client_core::protocol::server_endpoint {

using auth::AuthResponse;
namespace {

std::expected<http_client::Client, std::string> public_client() {
  return ServerEndpoint::cached_http_client(std::nullopt, false);
}

} // namespace

std::expected<models::LoginChallenge, std::string>
ServerEndpoint::login(const models::LoginDraft &draft) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auth::LoginPayload body{std::string(trim(draft.login)), draft.password};
  crypto::WipeOnExit wipe_password(body.password);
  return sensitive::post_json<models::LoginChallenge>(*this, *client, "/auth/login",
                                                      body.to_json());
}

std::expected<AuthResponse, std::string>
ServerEndpoint::verify_login_code(std::string_view challenge_id, std::string_view code,
                                  std::string_view device_name, std::string_view device_os) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auth::VerifyLoginPayload body{std::string(challenge_id), std::string(code),
                                std::string(device_name), std::string(device_os)};
  crypto::WipeOnExit wipe_code(body.code);
  return sensitive::post_json<AuthResponse>(*this, *client, "/auth/login/verify", body.to_json());
}

std::expected<models::LoginChallenge, std::string>
ServerEndpoint::resend_login_code(std::string_view challenge_id) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  return post_json_with_retries<request_helpers::ResendCodePayload, models::LoginChallenge>(
      *client, "/auth/login/resend", request_helpers::ResendCodePayload{std::string(challenge_id)});
}

std::expected<AuthResponse, std::string>
ServerEndpoint::register_account(const models::RegistrationDraft &draft,
                                 std::string_view device_name, std::string_view device_os) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto body = auth::RegisterPayload::from_draft(draft, device_name, device_os);
  crypto::WipeOnExit wipe_password(body.password);
  return sensitive::post_json<AuthResponse>(*this, *client, "/auth/register", body.to_json());
}

std::expected<AuthResponse, std::string>
ServerEndpoint::refresh_session(std::string_view refresh_token) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auth::RefreshTokenPayload body{std::string(refresh_token)};
  crypto::WipeOnExit wipe_token(body.refresh_token);
  return sensitive::post_json<AuthResponse>(*this, *client, "/auth/refresh", body.to_json());
}

std::expected<void, std::string>
ServerEndpoint::revoke_session(std::string_view refresh_token) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auth::RefreshTokenPayload body{std::string(refresh_token)};
  crypto::WipeOnExit wipe_token(body.refresh_token);
  return sensitive::post_no_answer(*this, *client, "/auth/logout", body.to_json());
}

} // namespace client_core::protocol::server_endpoint
