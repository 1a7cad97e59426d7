/*
 * Turns chat data into the short strings and yes/no answers that a row of a chat list shows. Two
 * cutters, for labels and for message bodies, first take a byte-limited prefix, pass it through
 * one shared control-character filter and then cut by characters. The row variants swap a poll
 * payload for its title before cutting. The functions hold no state, so they may be called in any
 * order.
 */
#include "ui/chat_rows.hpp"

#include "client_core/models.hpp"
#include "client_core/text.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "shared/polls.hpp"

#include <algorithm>

namespace screens::chat_rows {
namespace {

// Valid UTF-8 with control characters replaced by a space (line feeds and tabs kept if asked).
std::string without_controls(std::string_view text, bool keep_breaks) {
  // Validation comes first, so the loop below can step by whole characters and read the second
  // byte of a two-byte one without a bounds check.
  std::string valid;
  common::utf8::append_valid(valid, text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t length = common::utf8::char_length(valid, pos);
    const auto byte = static_cast<unsigned char>(valid[pos]);
    const bool c0 = length == 1 && (byte < 0x20 || byte == 0x7F);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so both bytes give way to one space.
    const bool c1 =
        length == 2 && byte == 0xC2 && static_cast<unsigned char>(valid[pos + 1]) < 0xA0;
    if (c0 && keep_breaks && (byte == '\n' || byte == '\t'))
      out.push_back(valid[pos]);
    else if (c0 || c1)
      out.push_back(' ');
    else
      out.append(valid, pos, length);
    pos += length;
  }
  return out;
}

} // namespace

std::string one_line_text(std::string_view text, std::size_t max_chars) {
  // More bytes than this always hold more than max_chars characters: read no further.
  const std::size_t limit = 4 * max_chars + 4;
  // The prefix may end inside a character, but that broken tail never shows. With max_chars 10 the
  // limit is 44 bytes, at least 11 characters, and no more than 9 are kept below.
  std::string clean = without_controls(text.substr(0, std::min(text.size(), limit)), false);
  // The size test is needed as well as the count, because `clean` holds just the prefix of a
  // longer text. An empty text returns here even when max_chars is 0.
  if (text.size() <= limit && client_core::text::graphemes::char_count(clean) <= max_chars)
    return clean;
  if (max_chars == 0) return "...";
  // The dots come on top of the kept characters: "abcdef" with max_chars 5 gives "abcd...", seven
  // characters in all.
  client_core::text::graphemes::truncate(clean, max_chars - 1);
  clean += "...";
  return clean;
}

std::string display_body(std::string_view body, std::size_t max_chars) {
  const std::size_t limit = 4 * max_chars;
  std::string clean = without_controls(body.substr(0, std::min(body.size(), limit)), true);
  const std::size_t chars = client_core::text::graphemes::char_count(clean);
  // A body that was cut at the byte limit must get its ellipsis even if the prefix alone would fit
  // max_chars.
  if (body.size() <= limit && chars <= max_chars) return clean;
  std::size_t keep = max_chars;
  // The byte limit may have cut the last cluster short: it goes.
  if (body.size() > limit)
    keep = std::min(keep, client_core::text::graphemes::floor(clean, chars > 0 ? chars - 1 : 0));
  // For max_chars 2, "abcdefg" fits the 8-byte limit and gives "ab…". Three 4-byte emoji do not
  // fit: the prefix holds two, the last is dropped, and one remains before the ellipsis.
  client_core::text::graphemes::truncate(clean, keep);
  clean += "\u2026";
  return clean;
}

std::string_view chat_title_prefix(client_core::models::ChatKind kind) {
  using client_core::models::ChatKind;
  // The view points at a string literal, so it stays valid after the call.
  return kind == ChatKind::group ? "@ " : kind == ChatKind::channel ? "# " : "";
}

std::string unread_badge_text(int64_t unread_count) {
  // A negative count shows as "0".
  return unread_count >= 100 ? "+99" : std::to_string(std::max<int64_t>(unread_count, 0));
}

float unread_badge_width(std::string_view badge_text) {
  // Bytes stand for characters here, which holds for the ASCII badge texts: "5" gives 25, raised
  // to 28, "42" gives 32 and "+99" gives 39.
  return std::clamp(7.0f * static_cast<float>(badge_text.size()) + 18.0f, 28.0f, 42.0f);
}

std::string relative_time(int64_t t, int64_t now) {
  now = std::max<int64_t>(now, 0);
  // With `now` at least 0, the subtraction can overflow only for a very negative `t`. The test
  // adds instead, which cannot overflow while `t` is below 0, and caps the age.
  const int64_t age = t < 0 && now > INT64_MAX + t ? INT64_MAX : now - t;
  // A time in the future has a negative age and also reads "now". Later units round down: 7199
  // seconds give "1h".
  if (age < 60) return "now";
  if (age < 3600) return std::to_string(age / 60) + "m";
  if (age < 86400) return std::to_string(age / 3600) + "h";
  return std::to_string(age / 86400) + "d";
}

bool chat_can_clear_history(const client_core::models::Chat &chat) {
  using client_core::models::ChatKind;
  constexpr std::string_view saved_ru = // "избранное"
      "\xD0\xB8\xD0\xB7\xD0\xB1\xD1\x80\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xBE\xD0\xB5";
  if (chat.is_system) {
    // The lower-casing has to cover Cyrillic, not just ASCII, for the Russian title to match.
    const std::string title = common::text_case::to_lower(common::utf8::trim(chat.title));
    return title == "velmora" || title == "saved messages" || title == "bot velmora" ||
           title == saved_ru;
  }
  // A channel that is not a system chat gets false here whatever `admin_only_messages` says; that
  // flag decides for the remaining kinds.
  return chat.kind == ChatKind::direct ||
         (!chat.admin_only_messages && chat.kind != ChatKind::channel);
}

bool direct_chat_online(const std::vector<client_core::models::ChatMember> *members,
                        std::optional<int64_t> own, const client_core::models::Chat &chat) {
  if (chat.kind != client_core::models::ChatKind::direct || members == nullptr || members->empty())
    return false;
  return std::ranges::any_of(*members, [&](const client_core::models::ChatMember &m) {
    // Without an own id no member is skipped, so the user's own entry can then make the chat count
    // as online.
    return (!own || m.public_user_id != *own) &&
           common::text_case::to_lower_ascii(m.status) == "online";
  });
}

namespace {

// "📊 " and the question of a poll payload; none for any other text.
std::optional<std::string> poll_row_title(std::string_view text) {
  if (!text.starts_with(shared::polls::poll_prefix)) return std::nullopt;
  // A text with the prefix that does not decode gives no title, and callers then show it as plain
  // text.
  auto poll = shared::polls::PollDefinition::decode(text);
  if (!poll) return std::nullopt;
  return "\xF0\x9F\x93\x8A " + poll->question; // U+1F4CA and a space
}

} // namespace

std::string one_line_row_text(std::string_view text, std::size_t max_chars) {
  if (const auto title = poll_row_title(text)) return one_line_text(*title, max_chars);
  return one_line_text(text, max_chars);
}

std::string trim_for_row(std::string_view text, std::size_t max_chars) {
  const std::optional<std::string> poll_title = poll_row_title(text);
  // `text` now views into `poll_title`, which must therefore live until the function returns.
  if (poll_title) text = *poll_title;
  const std::size_t keep = max_chars == 0 ? 0 : max_chars - 1;
  std::size_t pos = 0;
  std::size_t count = 0;
  std::size_t cut = 0;
  while (pos < text.size()) {
    // Remembers the byte position after `keep` characters, in case the text proves too long. For
    // "abcd" and max_chars 3, `keep` is 2, the cut is noted at byte 2, and the fourth character
    // triggers "ab...".
    if (count == keep) cut = pos;
    if (++count > max_chars) {
      std::string out(text.substr(0, cut));
      out += "...";
      return out;
    }
    pos += common::utf8::char_length(text, pos);
  }
  return std::string(text);
}

std::string chat_member_count_text(bool english, client_core::models::ChatKind kind,
                                   std::size_t n) {
  using client_core::models::ChatKind;
  if (kind == ChatKind::direct) return english ? "Direct" : "Личный чат";
  const bool channel = kind == ChatKind::channel;
  if (english) {
    if (n == 1) return channel ? "1 subscriber" : "1 participant";
    return std::to_string(n) + (channel ? " subscribers" : " participants");
  }
  const std::size_t tens = n % 100, ones = n % 10;
  // Index 0 is the form for one, 1 for two to four, 2 for the rest. The teens are tested first
  // because they ignore their last digit: 21 takes form 0, 3 takes form 1, while 11 and 112 take
  // form 2.
  const int form = tens >= 11 && tens <= 14 ? 2 : ones == 1 ? 0 : ones >= 2 && ones <= 4 ? 1 : 2;
  static constexpr const char *members[] = {"участник", "участника", "участников"};
  static constexpr const char *subscribers[] = {"подписчик", "подписчика", "подписчиков"};
  return std::to_string(n) + " " + (channel ? subscribers[form] : members[form]);
}

} // namespace screens::chat_rows
