/*
 * Converts the client's records between JSON, stored column texts and the texts shown to the user.
 * Account and directory answers are parsed into a JSON value, then read through constant field
 * tables, while the privacy and auto-delete readers walk the parsed value by hand, accept an
 * object or an array, and start from default values. Failures travel up as error strings in
 * std::expected, so a caller gets a finished record or none. The display functions work from the
 * record's own fields and fall back step by step when a text is blank. The public-link host is the
 * one piece of mutable shared state, guarded by a mutex and read when a link is built from a slug.
 */
#include "client_core/models.hpp"

#include <array>
#include <mutex>
#include <type_traits>

#include "common/json.hpp"

#include "common/json_writer.hpp"
#include "common/record_reader.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "shared/polls.hpp"

namespace client_core::models {
namespace sj = common::strict_json;
namespace jw = common::json_writer;
namespace utf8 = common::utf8;
using nlohmann::json;

namespace {

// The three text tables are indexed by the enum's numeric value, so their order must follow the
// enum declarations: MessageKind::voice is 3 and picks "voice". Reordering either side alone would
// change the meaning of rows already stored.
constexpr std::array<std::string_view, 3> chat_kind_texts = {"direct", "group", "channel"};
constexpr std::array<std::string_view, 6> message_kind_texts = {"message", "animation",  "poll",
                                                                "voice",   "video_note", "system"};
constexpr std::array<std::string_view, 6> message_status_texts = {
    "draft", "sent_local", "synced", "delivered", "read", "failed"};

// Strips every leading "@", not just one, so callers can put exactly one back: "@@ann" becomes
// "ann". The result is a view into the caller's text and must not outlive it.
std::string_view without_leading_at(std::string_view text) {
  while (text.starts_with('@'))
    text.remove_prefix(1);
  return text;
}

// Trimmed first name, a space and the trimmed last name, trimmed as a whole.
std::string joined_name(std::string_view first, std::string_view last) {
  std::string joined(utf8::trim(first));
  joined += ' ';
  joined += utf8::trim(last);
  // The outer trim drops the separator when one part is blank: "" and "Lee" join to " Lee" and
  // come out as "Lee". Two blank parts give an empty string, which the display_name methods test
  // for.
  return std::string(utf8::trim(joined));
}

// ---- JSON readers of the profile records ----------------------------------------------------

std::string record_type_error(const json &value, std::string_view record) {
  return sj::detail::type_error(value, "struct " + std::string(record), "");
}

// Any string is accepted as an audience, while null or a number is a type error that carries the
// field's name.
std::expected<void, std::string> read_audience(const json &value, std::string_view name,
                                               std::string &out) {
  if (!value.is_string()) return std::unexpected(sj::detail::type_error(value, "a string", name));
  out = value.get_ref<const std::string &>();
  return {};
}

// Field `index` of ProfilePrivacy, in field order.
std::expected<void, std::string> read_privacy_field(ProfilePrivacy &privacy, std::size_t index,
                                                    const json &value) {
  // Names and pointers are parallel lists, and both must keep the order of the first ten entries
  // of privacy_keys, because one index selects from all three.
  static constexpr std::array<std::string_view, 10> audience_names = {
      "first_name", "last_name", "username_color", "about",     "avatar",
      "phone",      "email",     "birthday",       "last_seen", "location"};
  std::array<std::string *, 10> audiences = {
      &privacy.first_name, &privacy.last_name, &privacy.username_color, &privacy.about,
      &privacy.avatar,     &privacy.phone,     &privacy.email,          &privacy.birthday,
      &privacy.last_seen,  &privacy.location};
  if (index < audiences.size())
    return read_audience(value, audience_names[index], *audiences[index]);
  // Index 10 is the single boolean, so it can't go through the string table above.
  if (index == 10) {
    auto flag = sj::as<bool>(value, "location_tracking");
    if (!flag) return std::unexpected(std::move(flag.error()));
    privacy.location_tracking = *flag;
    return {};
  }
  // Whatever index remains is read as the coordinates. Callers keep the index below 12, so in
  // practice this is index 11.
  auto point = location_ui::location_types::optional_from_value(value);
  if (!point) return std::unexpected(std::move(point.error()));
  privacy.coordinates = *point;
  return {};
}

// Drives both directions: the position of a key is its index in read_privacy_field and its place
// in the array form, and to_json takes its first ten key texts from here. A new field has to be
// added in the same place in all of them.
constexpr std::array<std::string_view, 12> privacy_keys = {"first_name",
                                                           "last_name",
                                                           "username_color",
                                                           "about",
                                                           "avatar",
                                                           "phone",
                                                           "email",
                                                           "birthday",
                                                           "last_seen",
                                                           "location",
                                                           "location_tracking",
                                                           "coordinates"};

std::expected<ProfilePrivacy, std::string> privacy_from_value(const json &value) {
  // Starting from the defaults is what makes fields optional: a one-element array ["nobody"]
  // changes first_name and leaves the other eleven at their default values.
  ProfilePrivacy privacy = ProfilePrivacy::defaults();
  if (value.is_array()) {
    // Shorter arrays are fine, but a longer one is refused before the loop, which also keeps the
    // index passed to read_privacy_field within range.
    if (value.size() > privacy_keys.size())
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct ProfilePrivacy with 12 elements");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto field = read_privacy_field(privacy, i, value[i]); !field)
        return std::unexpected(std::move(field.error()));
    }
    return privacy;
  }
  if (!value.is_object()) return std::unexpected(record_type_error(value, "ProfilePrivacy"));
  // Looks up the known keys instead of walking the object, so unknown keys are ignored and, with
  // several bad fields, the error reported is the first in field order rather than in document
  // order.
  for (std::size_t i = 0; i < privacy_keys.size(); ++i) {
    const auto it = value.find(privacy_keys[i]);
    if (it == value.end()) continue;
    if (auto field = read_privacy_field(privacy, i, *it); !field)
      return std::unexpected(std::move(field.error()));
  }
  return privacy;
}

// Entries go into the map as they are read, so a bad value can leave it partly filled. The caller
// then returns the error and drops the whole policy.
std::expected<void, std::string> read_chats(const json &value,
                                            std::map<std::string, int64_t> &out) {
  if (!value.is_object()) return std::unexpected(sj::detail::type_error(value, "a map", "chats"));
  for (const auto &[key, seconds] : value.items()) {
    auto number = sj::as<int64_t>(seconds, key);
    if (!number) return std::unexpected(std::move(number.error()));
    out[key] = *number;
  }
  return {};
}

// Both input forms are first reduced to two pointers, then converted by the same code below, so
// the object and the array follow identical rules.
std::expected<AutoDeletePolicy, std::string> policy_from_value(const json &value) {
  AutoDeletePolicy policy;
  // These point into value and own nothing. Null means the field was absent and its default stays.
  // A JSON null that is present gives a non-null pointer, so "chats": null is a type error, not an
  // empty map.
  const json *global = nullptr;
  const json *chats = nullptr;
  if (value.is_array()) {
    if (value.size() > 2)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct AutoDeletePolicy with 2 elements");
    // Array positions are fixed, global first and chats second: [3600] sets the global lifetime
    // and leaves the map empty.
    if (value.size() > 0) global = &value[0];
    if (value.size() > 1) chats = &value[1];
  } else if (value.is_object()) {
    if (const auto it = value.find("global_seconds"); it != value.end()) global = &*it;
    if (const auto it = value.find("chats"); it != value.end()) chats = &*it;
  } else {
    return std::unexpected(record_type_error(value, "AutoDeletePolicy"));
  }
  if (global != nullptr) {
    auto seconds = sj::as<int64_t>(*global, "global_seconds");
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    policy.global_seconds = *seconds;
  }
  if (chats != nullptr) {
    if (auto read = read_chats(*chats, policy.chats); !read)
      return std::unexpected(std::move(read.error()));
  }
  return policy;
}

// ---- the public-link host setting -----------------------------------------------------------

std::mutex &host_mutex() {
  // A function-local static is built on first use, and its initialisation is thread-safe, so the
  // host can be used during the start-up of other static objects.
  static std::mutex mutex;
  return mutex;
}

// Hands out a reference to the shared string, so hold host_mutex for as long as the reference is
// used.
std::string &host_value() {
  static std::string host(default_public_link_host);
  return host;
}

// ---- account and directory records ----------------------------------------------------------

namespace rr = common::record_reader;
using rr::field;
using rr::not_required;
using rr::required;
template <class Record> using AccountField = rr::Field<Record>;

using USR = UserSearchResult;
// Each entry ties a JSON key to a member. The order is also the order of values in the array form,
// so entries can't be moved freely. As the last two are required, an array must carry all 24
// values.
const std::array<AccountField<USR>, 24> user_search_fields = {
    field<USR, &USR::profile_background>("profile_background", not_required),
    field<USR, &USR::profile_background_photo>("profile_background_photo", not_required),
    field<USR, &USR::public_user_id>("public_user_id", required),
    field<USR, &USR::username>("username", required),
    field<USR, &USR::first_name>("first_name", required),
    field<USR, &USR::last_name>("last_name", required),
    field<USR, &USR::phone>("phone", not_required),
    field<USR, &USR::email>("email", not_required),
    field<USR, &USR::avatar_path>("avatar_path", not_required),
    field<USR, &USR::about>("about", not_required),
    field<USR, &USR::birthday>("birthday", not_required),
    field<USR, &USR::username_color>("username_color", not_required),
    field<USR, &USR::show_username_color>("show_username_color", not_required),
    field<USR, &USR::show_about>("show_about", not_required),
    field<USR, &USR::show_avatar>("show_avatar", not_required),
    field<USR, &USR::show_first_name>("show_first_name", not_required),
    field<USR, &USR::show_last_name>("show_last_name", not_required),
    field<USR, &USR::show_phone>("show_phone", not_required),
    field<USR, &USR::show_email>("show_email", not_required),
    field<USR, &USR::show_birthday>("show_birthday", not_required),
    field<USR, &USR::show_last_seen>("show_last_seen", not_required),
    rr::nested<USR, &USR::profile_coordinates, &location_ui::location_types::optional_from_cursor>(
        "profile_coordinates", not_required),
    field<USR, &USR::status>("status", required),
    field<USR, &USR::last_seen_label>("last_seen_label", required),
};

// The last required entry is the fourth, so an array answer may stop after last_name, as in [7,
// "ann", "Ann", "Lee"].
const std::array<AccountField<BlockedUser>, 6> blocked_user_fields = {
    field<BlockedUser, &BlockedUser::public_user_id>("public_user_id", required),
    field<BlockedUser, &BlockedUser::username>("username", required),
    field<BlockedUser, &BlockedUser::first_name>("first_name", required),
    field<BlockedUser, &BlockedUser::last_name>("last_name", required),
    field<BlockedUser, &BlockedUser::avatar_path>("avatar_path", not_required),
    field<BlockedUser, &BlockedUser::blocked_at>("blocked_at", not_required),
};

const std::array<AccountField<LinkedAccount>, 2> linked_account_fields = {
    field<LinkedAccount, &LinkedAccount::public_user_id>("public_user_id", required),
    field<LinkedAccount, &LinkedAccount::username>("username", required),
};

// Wraps the table in a function that takes only the cursor, the shape needed to pass it as a
// template argument to rr::nested below.
std::expected<LinkedAccount, std::string> read_linked_account(rr::Cursor &cursor) {
  return rr::read(cursor, "LinkedAccount", linked_account_fields);
}

// The reader given for accounts handles one element, while the member it fills is a vector of
// them.
const std::array<AccountField<LinkedAccounts>, 2> linked_accounts_fields = {
    rr::nested<LinkedAccounts, &LinkedAccounts::accounts, &read_linked_account>("accounts",
                                                                                required),
    field<LinkedAccounts, &LinkedAccounts::can_add>("can_add", required),
};

// The first four entries are required, so an array may leave out delivery_method and available_at.
const std::array<AccountField<LoginChallenge>, 6> login_challenge_fields = {
    field<LoginChallenge, &LoginChallenge::challenge_id>("challenge_id", required),
    field<LoginChallenge, &LoginChallenge::masked_email>("masked_email", required),
    field<LoginChallenge, &LoginChallenge::expires_in_seconds>("expires_in_seconds", required),
    field<LoginChallenge, &LoginChallenge::attempts_remaining>("attempts_remaining", required),
    field<LoginChallenge, &LoginChallenge::delivery_method>("delivery_method", not_required),
    field<LoginChallenge, &LoginChallenge::available_at>("available_at", not_required),
};

// A whole answer body holding one record; only white space may follow it.
template <class Record, std::size_t N>
std::expected<Record, std::string> read_body(std::string_view body, std::string_view name,
                                             const std::array<AccountField<Record>, N> &fields) {
  // The parsed value stays alive in root while rr::read works on it, and a parse error is passed
  // on unchanged.
  const auto root = sj::parse(body);
  if (!root) return std::unexpected(root.error());
  return rr::read(*root, name, fields);
}

// {"users": [records]}: other keys skipped, one bad record fails the whole list.
template <class Record, std::size_t N>
std::expected<std::vector<Record>, std::string>
read_users_answer(std::string_view body, std::string_view name,
                  const std::array<AccountField<Record>, N> &fields) {
  const auto root = sj::parse(body);
  if (!root) return std::unexpected(root.error());
  auto answer = sj::ObjectReader::of(*root);
  if (!answer) return std::unexpected(answer.error());
  // A missing key and a value of the wrong type give different errors, so "users": null is a type
  // error and not an empty list. An empty array succeeds with an empty vector.
  const json *users = answer->raw("users");
  if (users == nullptr) return std::unexpected(std::string("missing field `users`"));
  if (!users->is_array())
    return std::unexpected(sj::detail::type_error(*users, "a sequence", "users"));
  std::vector<Record> records;
  records.reserve(users->size());
  for (const json &item : *users) {
    auto record = rr::read(item, name, fields);
    // Returning here discards the records already read, so a caller never sees a shortened list as
    // if it were complete.
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

} // namespace

// ---- enums ----------------------------------------------------------------------------------

std::string_view as_db(ChatKind kind) { return chat_kind_texts[static_cast<std::size_t>(kind)]; }
// The value is used directly as an index, so it must be one of the declared enumerators. The
// returned view refers to a string literal and stays valid for the whole run.
std::string_view as_db(MessageKind kind) {
  return message_kind_texts[static_cast<std::size_t>(kind)];
}
std::string_view as_db(MessageStatus status) {
  return message_status_texts[static_cast<std::size_t>(status)];
}

// "direct" needs no test of its own, because it shares the final return with unknown texts.
template <> ChatKind from_db<ChatKind>(std::string_view text) {
  if (text == "group") return ChatKind::group;
  if (text == "channel") return ChatKind::channel;
  return ChatKind::direct;
}

template <> MessageKind from_db<MessageKind>(std::string_view text) {
  for (std::size_t i = 0; i < message_kind_texts.size(); ++i) {
    // The index of the match is the enum value, the reverse of as_db: "video_note" is found at 4,
    // which is MessageKind::video_note.
    if (message_kind_texts[i] == text) return static_cast<MessageKind>(i);
  }
  return MessageKind::message;
}

template <> MessageStatus from_db<MessageStatus>(std::string_view text) {
  if (text == "draft") return MessageStatus::draft;
  // Three texts collapse into one state, so a status read as "accepted" is written back by as_db
  // as "synced".
  if (text == "synced" || text == "sent" || text == "accepted") return MessageStatus::synced;
  if (text == "delivered") return MessageStatus::delivered;
  if (text == "read") return MessageStatus::read;
  if (text == "failed") return MessageStatus::failed;
  // Reached both by "sent_local" itself and by any text not listed above.
  return MessageStatus::sent_local;
}

// ---- display operations ---------------------------------------------------------------------

std::string Message::display_text() const {
  namespace location = location_ui::location_types;
  // A location is recognised from the body alone, whatever the kind, so this test comes before the
  // kind checks. A deleted message skips it and goes on to them.
  if (!deleted_at) {
    if (const auto place = location::Location::decode(body))
      return location::Location::preview(*place);
  }
  if (kind == MessageKind::animation) return "GIF";
  if (kind == MessageKind::poll) {
    // A poll with question "Lunch?" and options "Pizza" and "Soup" gives the chart sign and
    // "Lunch?", then the lines "1. Pizza" and "2. Soup". A body that doesn't decode falls through
    // to the general text below.
    if (const auto poll = shared::polls::PollDefinition::decode(body)) {
      std::string out = "\xF0\x9F\x93\x8A "; // U+1F4CA bar chart
      out += poll->question;
      if (!poll->description.empty()) {
        out += '\n';
        out += poll->description;
      }
      for (std::size_t i = 0; i < poll->options.size(); ++i) {
        out += '\n';
        out += std::to_string(i + 1);
        out += ". ";
        out += poll->options[i];
      }
      return out;
    }
  }
  if (kind == MessageKind::video_note) return "Видеосообщение";
  // The decoded document takes precedence, since body then holds its source text. Voice and system
  // messages have no case of their own and end in these last two returns.
  if (document) return document->plain_text();
  return formatting::preview(body);
}

std::string ForwardOrigin::display_name() const {
  // chat_kind is a plain text here, not the enum, so the match is exact. For a channel the
  // username is never used, and for other kinds chat_name is never used.
  if (chat_kind == "channel") {
    if (chat_name && !utf8::is_blank(*chat_name)) return std::string(utf8::trim(*chat_name));
    return "Channel";
  }
  if (username && !utf8::is_blank(*username))
    return "@" + std::string(without_leading_at(utf8::trim(*username)));
  return "@unknown";
}

std::string ChatMember::display_name() const {
  std::string name = joined_name(first_name, last_name);
  if (!name.empty()) return name;
  // The username is not trimmed or tested here, so a member with no names and an empty username
  // shows as a bare "@".
  return "@" + std::string(without_leading_at(username));
}

// Unlike the other records, the fallback is the username exactly as stored, with no "@" added, and
// then the email, which may itself be empty.
std::string UserProfile::display_name() const {
  std::string name = joined_name(first_name, last_name);
  if (!name.empty()) return name;
  if (!utf8::is_blank(username)) return username;
  return email;
}

std::string UserProfile::username_label() const {
  // The literal text "@username" is returned as a placeholder, so the label is never blank.
  if (utf8::is_blank(username)) return "@username";
  return "@" + std::string(without_leading_at(username));
}

int64_t AutoDeletePolicy::seconds_for(const Chat &chat) const {
  // Tested first so that neither the global value nor an entry in chats can give a system chat a
  // lifetime.
  if (chat.is_system) return 0;
  int64_t seconds = global_seconds;
  if (chat.remote_id) {
    // An entry for the chat replaces the global value even when it is 0: with global_seconds 86400
    // and an entry of 0, the chat's result is 0. A chat without a remote_id can't have an entry
    // and uses the global value.
    if (const auto it = chats.find(*chat.remote_id); it != chats.end()) seconds = it->second;
  }
  // Negative values count as off, so callers only need to compare the result with 0.
  return seconds >= 1 ? seconds : 0;
}

// A complete stored URL wins and is returned trimmed, independent of the host setting. A link made
// from the slug follows the host in force at the time of the call. With both blank or absent there
// is no link.
std::optional<std::string> Chat::public_link() const {
  if (public_link_url && !utf8::is_blank(*public_link_url))
    return std::string(utf8::trim(*public_link_url));
  if (public_link_slug && !utf8::is_blank(*public_link_slug))
    return public_chat_link_url(*public_link_slug);
  return std::nullopt;
}

std::string public_link_host() {
  const std::lock_guard lock(host_mutex());
  // The return value is copied before the lock is released, so the caller owns its string and a
  // later host change can't affect it.
  return host_value();
}

// The host is stored as given, with no trimming or checks, and public_chat_link_url adds the
// scheme and the slash itself, so pass the bare host.
void set_public_link_host(std::string host) {
  const std::lock_guard lock(host_mutex());
  host_value() = std::move(host);
}

std::string public_chat_link_url(std::string_view slug) {
  // White space goes first, then the slashes, so " //team " becomes "team" and the link has a
  // single slash after the host.
  std::string_view rest = utf8::trim(slug);
  while (rest.starts_with('/'))
    rest.remove_prefix(1);
  // public_link_host takes the mutex, which is not recursive, so this function must not be called
  // with host_mutex already held.
  return "https://" + public_link_host() + "/" + std::string(rest);
}

// ---- JSON forms -----------------------------------------------------------------------------

std::string ProfilePrivacy::to_json() const {
  // Must keep the order of privacy_keys, or values would be written under the wrong keys.
  const std::array<const std::string *, 10> audiences = {
      &first_name, &last_name, &username_color, &about,     &avatar,
      &phone,      &email,     &birthday,       &last_seen, &location};
  std::string out = "{";
  // The bound is the ten audiences, not the twelve keys. The last two fields aren't strings and
  // are written separately after the loop.
  for (std::size_t i = 0; i < audiences.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += privacy_keys[i];
    out += "\":";
    jw::append_string(out, *audiences[i]);
  }
  out += ",\"location_tracking\":";
  jw::append_bool(out, location_tracking);
  out += ",\"coordinates\":";
  location_ui::location_types::append_optional_json(out, coordinates);
  out += '}';
  return out;
}

std::expected<ProfilePrivacy, std::string> ProfilePrivacy::from_json(std::string_view text) {
  // Checked before parsing, so bad bytes get this fixed message instead of a parser error.
  if (!utf8::valid(text)) return std::unexpected(std::string("invalid UTF-8"));
  const auto value = sj::parse(text);
  if (!value) return std::unexpected(value.error());
  return privacy_from_value(*value);
}

std::string AutoDeletePolicy::to_json() const {
  std::string out = "{\"global_seconds\":";
  jw::append_int(out, global_seconds);
  out += ",\"chats\":{";
  bool first = true;
  // The map iterates in key order, so equal policies give identical text, such as
  // {"global_seconds":3600,"chats":{"a":0}}. With no entries the result still contains an empty
  // chats object.
  for (const auto &[chat, seconds] : chats) {
    if (!first) out += ',';
    first = false;
    // Chat ids are arbitrary text, so they go through append_string, unlike the fixed keys that
    // are written literally.
    jw::append_string(out, chat);
    out += ':';
    jw::append_int(out, seconds);
  }
  out += "}}";
  return out;
}

std::expected<AutoDeletePolicy, std::string> AutoDeletePolicy::from_json(std::string_view text) {
  if (!utf8::valid(text)) return std::unexpected(std::string("invalid UTF-8"));
  // Inside "chats" a repeated key keeps its last value; anywhere else it is an error.
  const auto value = sj::parse_keeping_last_in(text, "chats");
  if (!value) return std::unexpected(value.error());
  return policy_from_value(*value);
}

std::expected<AutoDeletePolicy, std::string>
AutoDeletePolicy::from_json(std::span<const uint8_t> bytes) {
  // Views the bytes as characters without copying them. The buffer is needed only during the call,
  // because the returned policy owns its strings.
  return from_json(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// ---- account and directory records ----------------------------------------------------------

std::string UserSearchResult::display_name() const {
  std::string name = joined_name(first_name, last_name);
  if (!name.empty()) return name;
  return "@" + std::string(without_leading_at(username));
}

std::expected<UserSearchResult, std::string> UserSearchResult::from_json(std::string_view body) {
  return read_body(body, "UserSearchResult", user_search_fields);
}

std::expected<std::vector<UserSearchResult>, std::string>
UserSearchResult::list_from_json(std::string_view body) {
  // Uses the same field table as from_json, so a change to that table affects both the single
  // record and the search list.
  return read_users_answer(body, "UserSearchResult", user_search_fields);
}

std::string BlockedUser::display_name() const {
  std::string name = joined_name(first_name, last_name);
  if (!name.empty()) return name;
  return "@" + std::string(without_leading_at(username));
}

std::expected<std::vector<BlockedUser>, std::string>
BlockedUser::list_from_json(std::string_view body) {
  return read_users_answer(body, "BlockedUser", blocked_user_fields);
}

std::expected<LinkedAccounts, std::string> LinkedAccounts::from_json(std::string_view body) {
  // Reads the nested accounts in the same pass, so one bad account fails the whole answer.
  return read_body(body, "LinkedAccounts", linked_accounts_fields);
}

std::expected<LoginChallenge, std::string> LoginChallenge::from_json(std::string_view body) {
  return read_body(body, "LoginChallenge", login_challenge_fields);
}

} // namespace client_core::models
