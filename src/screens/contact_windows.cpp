// The pure rules of the share contact window and the user card.
#include "screens/contact_windows.hpp"

#include <algorithm>
#include <cmath>

#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace screens::contact_windows {

namespace {

// Only `text` is lowered here; the caller lowers the query once before its loop, and a query with
// capitals would never match.
bool holds(std::string_view text, const std::string &lowered_query) {
  return common::text_case::to_lower(text).find(lowered_query) != std::string::npos;
}

// "@@bob" becomes "bob" and "@" becomes empty; at-signs further in stay.
std::string_view without_leading_at(std::string_view text) {
  while (text.starts_with('@'))
    text.remove_prefix(1);
  return text;
}

} // namespace

// The result holds copies in the order of `chats`, so it stays valid when that list changes.
std::vector<Chat> share_candidates(const std::vector<Chat> &chats, std::string_view query) {
  const std::string q = common::text_case::to_lower(common::utf8::trim(query));
  std::vector<Chat> out;
  for (const Chat &chat : chats)
    if (q.empty() || holds(chat.title, q) || holds(chat.subtitle, q)) out.push_back(chat);
  return out;
}

// The escaped bytes are an em dash in UTF-8: "Ann" with "@@ann" gives "Ann — @ann".
std::string share_subtitle(const ContactCardPayload &card) {
  return card.display_name + " \xE2\x80\x94 @" + std::string(without_leading_at(card.username));
}

float share_window_max_height(float screen_height) {
  return std::max(screen_height - 32.0f, 300.0f);
}

// On a screen 800 high, no previous frame counts as 390 and gives 170. A remembered 600 on a
// screen 500 high is first cut to 468 and gives 248. The smallest window, 290, would leave 70, so
// the list gets 90.
float share_list_height(float screen_height, std::optional<float> last_window_height) {
  const float last =
      std::max(last_window_height.value_or(share_window_height), share_window_min_height);
  return std::max(std::min(share_window_max_height(screen_height), last) - 220.0f, 90.0f);
}

// The indices hold only while `contacts` keeps its order and size.
std::vector<std::size_t> contacts_matching(const std::vector<ChatMember> &contacts,
                                           std::string_view query) {
  const std::string q = common::text_case::to_lower(common::utf8::trim(query));
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < contacts.size(); ++i)
    if (q.empty() || holds(contacts[i].username, q) || holds(contacts[i].display_name(), q))
      out.push_back(i);
  return out;
}

float contacts_window_min_height(float screen_height) {
  return std::min(share_window_max_height(screen_height), 400.0f);
}

// Unlike the share window, the lower bound follows the screen. At 800 with no previous frame the
// list gets 520 - 190 = 330; at 340 the window is limited to 308 and the list to 118.
float contacts_list_height(float screen_height, std::optional<float> last_window_height) {
  const float available = share_window_max_height(screen_height);
  const float last = std::max(contacts_window_min_height(screen_height),
                              last_window_height.value_or(contacts_window_height));
  return std::max(std::min(available, last) - 190.0f, 90.0f);
}

// Later flags are built from earlier ones, so the order of assignments matters. For example, a
// moderator with id 7 opening their own card in a group created by 3 gets can_change_role but not
// can_remove.
CardFlags card_flags(const ChatMember &member, const Chat *source, std::optional<int64_t> own_id,
                     const std::vector<BlockedUser> &blocked,
                     const std::vector<ChatMember> &contacts) {
  CardFlags flags;
  const int64_t id = member.public_user_id;
  flags.blocked =
      std::ranges::any_of(blocked, [&](const auto &b) { return b.public_user_id == id; });
  flags.contact =
      std::ranges::any_of(contacts, [&](const auto &c) { return c.public_user_id == id; });
  if (source == nullptr) return flags;
  const auto creator = source->created_by_public_user_id;
  // A chat without a known creator has no owner here, whatever the member's role says.
  flags.owner = creator && *creator == id;
  const std::string role = common::text_case::to_lower_ascii(common::utf8::trim(source->role));
  // `source->role` is the viewer's role, not the card user's. Either creating the chat or holding
  // one of these roles is enough, so the role still counts when own_id is none.
  flags.can_manage = (own_id && creator && *own_id == *creator) || role == "owner" ||
                     role == "admin" || role == "moderator";
  flags.group = source->kind != client_core::models::ChatKind::direct;
  flags.can_change_role = flags.can_manage && flags.group && !flags.owner;
  // With own_id none the viewer cannot be compared with the user, and can_remove equals
  // can_change_role.
  flags.can_remove = flags.can_change_role && (!own_id || *own_id != id);
  return flags;
}

// An unknown own_id does not disable the tile; only a known, equal one does.
bool call_tile_enabled(int64_t user_id, std::optional<int64_t> own_id, bool blocked,
                       bool voice_server, bool call_busy) {
  return (!own_id || *own_id != user_id) && !blocked && voice_server && !call_busy;
}

// Ownership comes from the flags alone: a member whose role text is "owner" without the flag is
// shown as "member". The views returned point to literals, so they outlive `member`.
std::string_view card_role(const ChatMember &member, const CardFlags &flags) {
  if (flags.owner) return "owner";
  const std::string_view role = common::utf8::trim(member.role);
  if (role == "admin") return "admin";
  if (role == "moderator") return "moderator";
  return "member";
}

float card_header_height(float width) { return 72.0f + width / 3.3333f; }

// A width of 370 gives 354 / 7.2, so 49 characters; a width of 60 gives 6, raised to 8. The lower
// bound also keeps a negative value from reaching the conversion to size_t, which would be
// undefined.
std::size_t card_username_chars(float width) {
  return static_cast<std::size_t>(std::max(8.0f, std::floor(std::max(width - 16.0f, 0.0f) / 7.2f)));
}

bool online_status(std::string_view status) {
  return common::text_case::to_lower_ascii(status) == "online";
}

// While a game is shown, a user who is not online gets the playing word alone, without the
// presence. The escaped bytes are a middle dot in UTF-8.
std::string card_presence_line(std::string_view presence, std::string_view status, bool playing,
                               std::string_view playing_word) {
  if (!playing) return std::string(presence);
  if (online_status(status))
    return std::string(presence) + " \xC2\xB7 " + std::string(playing_word);
  return std::string(playing_word);
}

std::vector<std::string> card_info_lines(const ChatMember &member, const InfoLabels &labels,
                                         std::string_view presence) {
  std::vector<std::string> lines{"User ID: " + std::to_string(member.public_user_id)};
  // Blankness only decides whether the line appears; the value itself is written untrimmed.
  const auto field = [&](bool shown, const std::string &label, std::string_view value) {
    if (shown && !common::utf8::is_blank(value)) lines.push_back(label + ": " + std::string(value));
  };
  field(member.show_first_name, labels.first_name, member.first_name);
  field(member.show_last_name, labels.last_name, member.last_name);
  // What value_or returns lives until this call ends, and the lambda copies it into the line
  // before that.
  field(member.show_phone && member.phone.has_value(), labels.phone, member.phone.value_or(""));
  field(member.show_email, labels.email, member.email);
  field(member.show_birthday, labels.birthday, member.birthday);
  // The value is the caller's `presence`, not the member's own last_seen_label.
  field(member.show_last_seen, labels.last_seen, presence);
  if (member.show_about && !common::utf8::is_blank(member.about))
    lines.emplace_back(common::utf8::trim(member.about));
  return lines;
}

// Hidden values are copied along with their false flags, so whoever reads the result must apply
// the flags. Converting back with chat_member_from_user_search drops the hidden phone, e-mail,
// avatar, about, birthday and colour. A field added to both types must be added by hand in both
// functions.
UserSearchResult user_search_from_chat_member(const ChatMember &m) {
  UserSearchResult u;
  u.public_user_id = m.public_user_id;
  u.username = m.username;
  u.first_name = m.first_name;
  u.last_name = m.last_name;
  u.phone = m.phone;
  u.email = m.email;
  u.avatar_path = m.avatar_path;
  u.about = m.about;
  u.birthday = m.birthday;
  u.username_color = m.username_color;
  u.show_username_color = m.show_username_color;
  u.show_about = m.show_about;
  u.show_avatar = m.show_avatar;
  u.show_first_name = m.show_first_name;
  u.show_last_name = m.show_last_name;
  u.show_phone = m.show_phone;
  u.show_email = m.show_email;
  u.show_birthday = m.show_birthday;
  u.show_last_seen = m.show_last_seen;
  u.profile_coordinates = m.profile_coordinates;
  u.status = m.status;
  u.last_seen_label = m.last_seen_label;
  return u;
}

// Taken by value so the strings can be moved out; a caller that passes a named object keeps its
// own copy intact.
ChatMember chat_member_from_user_search(UserSearchResult u) {
  ChatMember m;
  m.public_user_id = u.public_user_id;
  m.username = std::move(u.username);
  // Names and the last seen label travel whatever their flags say: the screens apply them.
  m.first_name = std::move(u.first_name);
  m.last_name = std::move(u.last_name);
  // What the user hides is not carried into the member at all.
  if (u.show_phone) m.phone = std::move(u.phone);
  if (u.show_email) m.email = std::move(u.email);
  if (u.show_avatar) m.avatar_path = std::move(u.avatar_path);
  if (u.show_about) m.about = std::move(u.about);
  if (u.show_birthday) m.birthday = std::move(u.birthday);
  if (u.show_username_color) m.username_color = std::move(u.username_color);
  // The flags travel even where the value was left out, so a screen can still tell hidden from
  // shown.
  m.show_username_color = u.show_username_color;
  m.show_about = u.show_about;
  m.show_avatar = u.show_avatar;
  m.show_first_name = u.show_first_name;
  m.show_last_name = u.show_last_name;
  m.show_phone = u.show_phone;
  m.show_email = u.show_email;
  m.show_birthday = u.show_birthday;
  m.show_last_seen = u.show_last_seen;
  m.profile_coordinates = u.profile_coordinates;
  m.status = std::move(u.status);
  m.last_seen_label = std::move(u.last_seen_label);
  // A search result carries no chat and no role, so neutral values are set here.
  m.chat_id = 0;
  m.role = "member";
  return m;
}

// Hidden names are left out here, unlike in chat_member_from_user_search, because the payload has
// no flags set beside them to apply later.
ContactCardPayload card_payload(const ChatMember &member, const std::string &profile_background,
                                const std::optional<std::string> &profile_background_photo) {
  ContactCardPayload card;
  card.public_user_id = member.public_user_id;
  card.username = member.username;
  std::string name;
  // The space goes in only between two non-empty parts: " Ann " and "Lee" give "Ann Lee", and a
  // blank first name gives "Lee". With both hidden or blank, display_name stays empty.
  const auto add = [&](std::string_view part) {
    part = common::utf8::trim(part);
    if (part.empty()) return;
    if (!name.empty()) name += ' ';
    name += part;
  };
  if (member.show_first_name) add(member.first_name);
  if (member.show_last_name) add(member.last_name);
  card.display_name = std::move(name);
  // A hidden field keeps the payload's default, so its value never enters the card.
  if (member.show_phone) card.phone = member.phone;
  if (member.show_avatar) card.avatar_path = member.avatar_path;
  if (member.show_username_color) card.username_color = member.username_color;
  card.profile_background = profile_background;
  card.profile_background_photo = profile_background_photo;
  return card;
}

// Exactly one at-sign leads the result: "bob" and "@@bob" both give "@bob", and an empty username
// gives "@".
std::string qr_username(std::string_view username) {
  return "@" + std::string(without_leading_at(username));
}

} // namespace screens::contact_windows
