#include "client_core/service/remote_records.hpp"

#include <charconv>
#include <limits>
#include <string>

#include "client_core/service/client_core.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

// A decimal number with an optional leading "+" and nothing else.
std::optional<int64_t> plain_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<int64_t> two_digit_field(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
    return std::nullopt;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

template <class T> std::optional<T> shown(bool show, const std::optional<T> &value) {
  return show ? value : std::nullopt;
}
std::string shown(bool show, const std::string &value) { return show ? value : std::string(); }

} // namespace

int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t m = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * m + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<int64_t> parse_server_timestamp(std::string_view text) {
  text = common::utf8::trim(text);
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  std::string_view date = text.substr(0, t);
  const std::string_view time = text.substr(t + 1);

  std::optional<int64_t> parts[3];
  for (auto &part : parts) {
    const std::size_t dash = date.find('-');
    if (dash == std::string_view::npos && &part != &parts[2]) return std::nullopt;
    part = plain_number(date.substr(0, dash));
    if (!part) return std::nullopt;
    date = dash == std::string_view::npos ? std::string_view() : date.substr(dash + 1);
  }
  const int64_t year = *parts[0], month = *parts[1], day = *parts[2];
  if (year > std::numeric_limits<int32_t>::max()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;

  if (time.size() < 8 || time[2] != ':' || time[5] != ':') return std::nullopt;
  const auto hour = two_digit_field(time.substr(0, 2));
  const auto minute = two_digit_field(time.substr(3, 2));
  const auto second = two_digit_field(time.substr(6, 2));
  if (!hour || !minute || !second || *hour >= 24 || *minute >= 60 || *second >= 61)
    return std::nullopt;
  const auto offset = parse_timezone_offset(time.substr(8));
  if (!offset) return std::nullopt;
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         *hour * 3600 + *minute * 60 + *second - *offset;
}

models::ChatMember chat_member_from_remote(int64_t chat_id,
                                           const protocol::chat_records::RemoteChatMember &m) {
  models::ChatMember out;
  out.chat_id = chat_id;
  out.public_user_id = m.public_user_id;
  out.username = m.username;
  out.first_name = m.first_name;
  out.last_name = m.last_name;
  out.phone = m.phone;
  out.email = m.email;
  out.avatar_path = shown(m.show_avatar, m.avatar_path);
  out.about = shown(m.show_about, m.about);
  out.birthday = shown(m.show_birthday, m.birthday);
  out.username_color = shown(m.show_username_color, m.username_color);
  out.show_username_color = m.show_username_color;
  out.show_about = m.show_about;
  out.show_avatar = m.show_avatar;
  out.show_first_name = m.show_first_name;
  out.show_last_name = m.show_last_name;
  out.show_phone = m.show_phone;
  out.show_email = m.show_email;
  out.show_birthday = m.show_birthday;
  out.show_last_seen = m.show_last_seen;
  out.profile_coordinates = m.profile_coordinates;
  out.role = m.role;
  out.status = m.status;
  out.last_seen_label = m.last_seen_label;
  return out;
}

models::ChatMember chat_member_from_search(int64_t chat_id, const models::UserSearchResult &user,
                                           std::string_view role) {
  models::ChatMember out;
  out.chat_id = chat_id;
  out.public_user_id = user.public_user_id;
  out.username = user.username;
  out.first_name = user.first_name;
  out.last_name = user.last_name;
  out.phone = shown(user.show_phone, user.phone);
  out.email = shown(user.show_email, user.email);
  out.avatar_path = shown(user.show_avatar, user.avatar_path);
  out.about = shown(user.show_about, user.about);
  out.birthday = shown(user.show_birthday, user.birthday);
  out.username_color = shown(user.show_username_color, user.username_color);
  out.show_username_color = user.show_username_color;
  out.show_about = user.show_about;
  out.show_avatar = user.show_avatar;
  out.show_first_name = user.show_first_name;
  out.show_last_name = user.show_last_name;
  out.show_phone = user.show_phone;
  out.show_email = user.show_email;
  out.show_birthday = user.show_birthday;
  out.show_last_seen = user.show_last_seen;
  out.profile_coordinates = user.profile_coordinates;
  out.role = std::string(role);
  out.status = user.status;
  out.last_seen_label = user.last_seen_label;
  return out;
}

} // namespace client_core::service
