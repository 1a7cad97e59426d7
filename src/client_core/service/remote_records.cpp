/*
 * Turns server time texts into Unix seconds and builds chat members from three kinds of source.
 * parse_server_timestamp cuts the text at "T", checks each number and lets days_from_civil count
 * the days. The member record and the search result share member_of for their common fields, and
 * each caller then adds phone, e-mail and role by its own rule. The signed-in profile is copied
 * separately, because some of its visibility settings are texts and not flags.
 */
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
  // std::from_chars does not accept a plus sign itself. Only one is removed, so "++5" still fails,
  // and "+" alone is caught by the empty check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters as in "12a", and the sign check refuses "+-5", which
  // parses as -5 once the plus is gone.
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Stricter than plain_number: exactly two ASCII digits, so "7" and "+7" are both refused.
std::optional<int64_t> two_digit_field(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
    return std::nullopt;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

template <class T> std::optional<T> shown(bool show, const std::optional<T> &value) {
  return show ? value : std::nullopt;
}
std::string shown(bool show, const std::string &value) { return show ? value : std::string(); }

// What a server member record and a search result give a member alike: the names, the values
// behind their visibility flags, the flags themselves and the presence.
template <class Record> models::ChatMember member_of(int64_t chat_id, const Record &r) {
  // Phone, e-mail and role are left unset here, so a new caller has to fill them.
  models::ChatMember out;
  out.chat_id = chat_id;
  out.public_user_id = r.public_user_id;
  out.username = r.username;
  out.first_name = r.first_name;
  out.last_name = r.last_name;
  out.avatar_path = shown(r.show_avatar, r.avatar_path);
  out.about = shown(r.show_about, r.about);
  out.birthday = shown(r.show_birthday, r.birthday);
  out.username_color = shown(r.show_username_color, r.username_color);
  out.show_username_color = r.show_username_color;
  out.show_about = r.show_about;
  out.show_avatar = r.show_avatar;
  out.show_first_name = r.show_first_name;
  out.show_last_name = r.show_last_name;
  out.show_phone = r.show_phone;
  out.show_email = r.show_email;
  out.show_birthday = r.show_birthday;
  out.show_last_seen = r.show_last_seen;
  out.profile_coordinates = r.profile_coordinates;
  out.status = r.status;
  out.last_seen_label = r.last_seen_label;
  return out;
}

} // namespace

// Counts years from March, which puts the leap day at the end of the year and keeps it out of the
// month arithmetic. For 2000-03-01 the era is 5 and the other parts are 0, giving 5 * 146097 -
// 719468 = 11017.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates towards zero, so negative years are shifted first: year -1 gives era -1 and
  // year 399 within it, which keeps yoe between 0 and 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t m = month > 2 ? month - 3 : month + 9;
  // The fraction yields the days before a month counted from March: 31 for April (m = 1), 61 for
  // May (m = 2).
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
    // Only the day may lack a dash after it, so "2024-05" stops at the month.
    if (dash == std::string_view::npos && &part != &parts[2]) return std::nullopt;
    part = plain_number(date.substr(0, dash));
    if (!part) return std::nullopt;
    date = dash == std::string_view::npos ? std::string_view() : date.substr(dash + 1);
  }
  const int64_t year = *parts[0], month = *parts[1], day = *parts[2];
  // Bounding the year keeps the later multiplication by 86400 well inside int64_t.
  if (year > std::numeric_limits<int32_t>::max()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;

  // The length test comes first because the indexing and the substr calls below rely on eight
  // characters being there.
  if (time.size() < 8 || time[2] != ':' || time[5] != ':') return std::nullopt;
  const auto hour = two_digit_field(time.substr(0, 2));
  const auto minute = two_digit_field(time.substr(3, 2));
  const auto second = two_digit_field(time.substr(6, 2));
  // Second 60 is allowed for a leap second and counts as the first second of the next minute.
  if (!hour || !minute || !second || *hour >= 24 || *minute >= 60 || *second >= 61)
    return std::nullopt;
  const auto offset = parse_timezone_offset(time.substr(8));
  if (!offset) return std::nullopt;
  // Local time minus its offset gives UTC: 1970-01-01T03:00:00+03:00 is 10800 - 10800 = 0.
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         *hour * 3600 + *minute * 60 + *second - *offset;
}

models::ChatMember chat_member_from_remote(int64_t chat_id,
                                           const protocol::chat_records::RemoteChatMember &m) {
  models::ChatMember out = member_of(chat_id, m);
  out.phone = m.phone;
  out.email = m.email;
  out.role = m.role;
  return out;
}

models::ChatMember chat_member_from_search(int64_t chat_id, const models::UserSearchResult &user,
                                           std::string_view role) {
  models::ChatMember out = member_of(chat_id, user);
  // Unlike in chat_member_from_remote, the flags are applied to the contact values here, so a
  // phone number present in the result is dropped when show_phone is off.
  out.phone = shown(user.show_phone, user.phone);
  out.email = shown(user.show_email, user.email);
  out.role = std::string(role);
  return out;
}

models::ChatMember chat_member_from_profile(int64_t chat_id, int64_t public_user_id,
                                            const models::UserProfile &profile) {
  models::ChatMember out;
  out.chat_id = chat_id;
  out.public_user_id = public_user_id;
  out.username = profile.username;
  out.first_name = profile.first_name;
  out.last_name = profile.last_name;
  out.phone = shown(profile.show_phone, profile.phone);
  out.email = shown(profile.show_email, profile.email);
  out.avatar_path = shown(profile.show_avatar, profile.avatar_path);
  out.about = shown(profile.show_about, profile.about);
  out.birthday = profile.birthday;
  // With the flag off the field keeps the value of a newly made ChatMember.
  if (profile.show_username_color) out.username_color = profile.username_color;
  out.show_username_color = profile.show_username_color;
  out.show_about = profile.show_about;
  out.show_avatar = profile.show_avatar;
  out.show_first_name = profile.show_first_name;
  out.show_last_name = profile.show_last_name;
  out.show_phone = profile.show_phone;
  out.show_email = profile.show_email;
  // Any text other than exactly "nobody" counts as visible, including an empty one.
  out.show_birthday = profile.privacy.birthday != "nobody";
  out.show_last_seen = profile.privacy.last_seen != "nobody";
  out.profile_coordinates = profile.privacy.coordinates;
  out.role = "admin";
  out.status = "online";
  out.last_seen_label = "online";
  return out;
}

} // namespace client_core::service
