/*
 * Picks the first form a message fits and returns it as one line of text. notification_preview
 * tests the poll, place, card, security-event and voice forms in a fixed order, and whatever
 * matches none of them goes to compose, which puts attachment counts in front of the body text.
 * White space is folded in collapse alone; compact_notification_text adds the length limit on top,
 * while poll questions use collapse without a limit. The label tables are constants, so calls
 * share no mutable state.
 */
#include "app/notification_text.hpp"

#include <array>
#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/utf8.hpp"
#include "records/location_types.hpp"
#include "screens/attachment_files.hpp"
#include "screens/message_payloads.hpp"
#include "shared/polls.hpp"

namespace notifications {
namespace {

using client_core::models::MessageKind;
namespace payloads = screens::message_payloads;

struct Pair {
  std::string_view en;
  std::string_view ru;
  std::string_view in(bool english) const { return english ? en : ru; }
};

constexpr Pair location_label{"Location", "Геопозиция"};
constexpr std::string_view gif_label = "GIF";
constexpr Pair contact_label{"Contact", "Контакт"};
constexpr Pair qr_label{"QR code", "QR-код"};
constexpr Pair voice_label{"Voice message", "Голосовое сообщение"};
constexpr Pair video_note_label{"Video message", "Видеосообщение"};
constexpr Pair attachments_label{"Attachments", "Вложения"};
constexpr Pair new_message_label{"New message", "Новое сообщение"};
constexpr std::string_view separator = ", ";
constexpr std::string_view poll_mark = "\xF0\x9F\x93\x8A "; // U+1F4CA and a space

// By `AttachmentKind`: image, video, audio, file.
constexpr std::array<Pair, 4> group_labels = {Pair{"Photo", "Фото"}, Pair{"Video", "Видео"},
                                              Pair{"Audio", "Аудио"}, Pair{"Files", "Файлы"}};

// A body prefix that stands for attachments. `group` indexes group_labels, and `plural` marks the
// prefixes that may be followed by a count. The trailing space belongs to the prefix, so a body of
// just "[Photo]" is ordinary text.
struct Marker {
  std::string_view text;
  std::size_t group;
  bool plural;
};
constexpr std::array<Marker, 7> markers = {{
    {"[Photo] ", 0, false},
    {"[Photos] ", 0, true},
    {"[Video] ", 1, false},
    {"[Videos] ", 1, true},
    {"[Audio] ", 2, false},
    {"[File] ", 3, false},
    {"[Files] ", 3, true},
}};

// Control characters are tested separately because many of them, such as NUL or BEL, are not
// Unicode white space yet must not reach a one-line preview.
bool separates(UChar32 c) { return u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR; }

// Words of the text joined by one space; stops once `limit` scalar values are out (the caller
// only needs to know there were more).
std::string collapse(std::string_view text, std::size_t limit, std::size_t &chars) {
  std::string out;
  // A scalar value takes at most four UTF-8 bytes. For the poll's limit of SIZE_MAX - 1 the
  // unsigned product wraps, but to SIZE_MAX - 7, so the text size still wins.
  out.reserve(std::min(text.size(), limit * 4));
  chars = 0;
  bool pending_space = false;
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  // The ICU macros work on int32_t offsets, so bytes past INT32_MAX are not read.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  // The loop runs until the count exceeds the limit, which is how the caller learns of a longer
  // text. One pass can add a space and a character, so with a limit of 160 `chars` may end at 162.
  while (i < length && chars <= limit) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT yields a negative value for ill-formed input but still moves `i` on, so the loop
    // ends on broken text too.
    if (c < 0) c = 0xFFFD;
    if (separates(c)) {
      // The space is only noted here and written just before the next word. That drops white space
      // at both ends: "  a \n b " becomes "a b" with chars = 3.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      ++chars;
      pending_space = false;
    }
    common::utf8::append_code_point(out, static_cast<char32_t>(c));
    ++chars;
  }
  return out;
}

// An optional "+" and decimal digits, without overflow.
std::optional<uint64_t> parse_count(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops at the first character that is not a digit, so the end test refuses "3x"; a
  // number too large for 64 bits comes back through `ec`.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The first word after leading white space.
std::string_view first_word(std::string_view text) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t begin = -1;
  int32_t i = 0;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Ill-formed bytes count as part of a word here, so they end up in the result and make
    // parse_count refuse it.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (begin < 0 && !space) begin = at;
    // `at` is the offset before the white space just read. For " 3 cats", begin is 1 and at is 2,
    // giving "3". The result is a view into the caller's text.
    if (begin >= 0 && space) return text.substr(begin, at - begin);
  }
  return begin < 0 ? std::string_view() : text.substr(begin);
}

std::string counted(std::string_view label, uint64_t count) {
  return std::string(label) + " (" + std::to_string(count) + ")";
}

// Joins what is known of the attachments with the body. Their records come first, then a marker in
// the body, then the announced count. Two images and the body "hello" give "Photo (2): hello".
std::string compose(const PreviewInput &in) {
  const Marker *marker = nullptr;
  for (const Marker &m : markers) {
    if (in.body.starts_with(m.text)) {
      marker = &m;
      break;
    }
  }

  // The numeric value of the kind is the index, so AttachmentKind, this array and group_labels
  // must keep the same size and order.
  std::array<uint64_t, 4> groups{};
  for (const auto &attachment : in.attachments)
    ++groups[static_cast<std::size_t>(screens::attachment_files::attachment_kind(attachment))];
  std::string parts;
  const auto add = [&](std::string part) {
    if (!parts.empty()) parts += separator;
    parts += part;
  };
  // Groups come out in table order, not in the order of the attachments: a file and two images
  // read "Photo (2), Files (1)".
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (groups[g] > 0) add(counted(group_labels[g].in(in.english), groups[g]));

  if (parts.empty() && marker) {
    std::optional<uint64_t> count;
    // "[Photos] 5" gives 5. A singular marker, or a word that is not a number, leaves the count to
    // announced_count and finally to 1.
    if (marker->plural) count = parse_count(first_word(in.body.substr(marker->text.size())));
    if (!count) count = in.announced_count > 0 ? in.announced_count : 1;
    add(counted(group_labels[marker->group].in(in.english), *count));
  }
  if (parts.empty() && !marker && in.announced_count > 0)
    add(counted(attachments_label.in(in.english), in.announced_count));

  // Compacted before the emptiness test, so a body of nothing but white space counts as empty.
  std::string text = compact_notification_text(in.body);
  // Text after a marker is never shown. A marker always leaves something in `parts`, so the "New
  // message" label is reached only by an empty body with no attachments known.
  if (marker || text.empty())
    return parts.empty() ? std::string(new_message_label.in(in.english)) : parts;
  if (parts.empty()) return text;
  // The label can push a text that already fits over the limit: "Photo (2): " adds 11 to as many
  // as 160, so the joined line is compacted once more.
  return compact_notification_text(parts + ": " + text);
}

} // namespace

std::string compact_notification_text(std::string_view text) {
  std::size_t chars = 0;
  std::string out = collapse(text, max_preview_chars, chars);
  if (chars <= max_preview_chars) return out;
  // Cut after 157 scalar values; the words are well-formed UTF-8 by now.
  std::size_t pos = 0;
  // More than 160 scalar values are present here, so 157 steps stay inside the string and end on a
  // character boundary.
  for (std::size_t n = 0; n < max_preview_chars - 3; ++n)
    pos += common::utf8::char_length(out, pos);
  out.resize(pos);
  out += "...";
  return out;
}

// The order of the tests decides when several fit: a body that decodes as a location wins over the
// animation kind. A poll whose body does not decode falls through to the later tests.
std::string notification_preview(const PreviewInput &in) {
  if (in.kind == MessageKind::poll)
    if (const auto poll = shared::polls::PollDefinition::decode(in.body)) {
      // Whole, however long, but on one line.
      std::size_t chars = 0;
      return std::string(poll_mark) + collapse(poll->question, SIZE_MAX - 1, chars);
    }
  if (location_ui::location_types::Location::decode(in.body))
    return std::string(location_label.in(in.english));
  if (in.kind == MessageKind::animation) return std::string(gif_label);
  if (const auto card = payloads::ContactCardPayload::decode(in.body))
    return compact_notification_text(std::string(contact_label.in(in.english)) + ": " +
                                     card->display_name);
  if (payloads::QrCardPayload::decode(in.body)) return std::string(qr_label.in(in.english));
  if (in.system_chat)
    if (const auto event = payloads::SecurityEventPayload::decode(in.body))
      return compact_notification_text(event->display_text(in.english));
  // Voice and video notes return before compose, so their attachments are not counted in the line.
  if (in.kind == MessageKind::voice) return std::string(voice_label.in(in.english));
  if (in.kind == MessageKind::video_note) return std::string(video_note_label.in(in.english));
  return compose(in);
}

std::optional<std::string>
notification_avatar_path(const client_core::models::Chat *chat,
                         const std::optional<std::string> &sender_avatar) {
  const std::optional<std::string> &taken =
      chat && chat->avatar_path ? chat->avatar_path : sender_avatar;
  if (!taken) return std::nullopt;
  std::string trimmed = common::utf8::trimmed(*taken);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

} // namespace notifications
