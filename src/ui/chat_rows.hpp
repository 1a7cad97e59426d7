// Chat rows and their helpers. So far only the one-line shortener that every list, row and menu
// of the program cuts its labels with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client_core::models {
struct Chat;
struct ChatMember;
enum class ChatKind : uint8_t;
} // namespace client_core::models

namespace ui::toolkit {
class Ui;
struct Response;
} // namespace ui::toolkit

namespace screens::chat_rows {

// A 60-point row of a chat picker (share, forward, folder): avatar, prefixed title and age, a
// tinted card with an accent bar while selected. Paints only when in view; the caller reads
// the click. (Drawn by the screens library, which owns the painting.)
ui::toolkit::Response chat_picker_row(ui::toolkit::Ui &ui, const client_core::models::Chat &chat,
                                      bool selected, std::optional<std::uint64_t> avatar_texture,
                                      bool online, bool dark);

// A text for one-line rows and menus: a poll payload becomes "📊 " and its question; a text of
// more than max_chars Unicode scalar values is cut to max_chars - 1 of them followed by "..."
// (just "..." when max_chars is 0). An ill-formed byte counts as one character.
std::string trim_for_row(std::string_view text, std::size_t max_chars);

// A label for one painted line: control characters, line breaks and tabs become spaces, then
// the text is cut like trim_for_row but never inside a grapheme cluster (a flag, a ZWJ emoji or
// a letter with its marks stays whole). Ill-formed UTF-8 becomes U+FFFD.
std::string one_line_text(std::string_view text, std::size_t max_chars);
// `one_line_text` of what `trim_for_row` shows: a poll payload's title, any other text as it is.
std::string one_line_row_text(std::string_view text, std::size_t max_chars);

// A message body as a bubble shows it: other control characters than line feeds and tabs become
// spaces, and a body of more than max_chars characters is cut on a cluster boundary with "…".
// Only the first 4 × max_chars bytes are ever read, so a huge body costs no more than that.
std::string display_body(std::string_view body, std::size_t max_chars);

// The title prefix by kind: "@ " for a group, "# " for a channel, none for a direct chat.
std::string_view chat_title_prefix(client_core::models::ChatKind kind);

// The unread badge of a row: the count for 1..99, "+99" from 100; its width is
// clamp(7 per character + 18, 28, 42) points.
std::string unread_badge_text(int64_t unread_count);
float unread_badge_width(std::string_view badge_text);
// The mute icon's centre from the card's right edge: left of the badge when there is one.
inline float mute_icon_offset(bool badge_shown) { return badge_shown ? -58.0f : -17.0f; }

// The compact age of a Unix time: "now", "{}m", "{}h", "{}d".
std::string relative_time(int64_t unix_seconds, int64_t now_unix);

// Whether a chat offers "Clear history": a system chat only when it is the saved messages or the
// program's own chat (by its trimmed, lower-cased title); a direct chat always; a group or
// channel only when everyone may post.
bool chat_can_clear_history(const client_core::models::Chat &chat);

// Whether the other side of a direct chat is online ("online" in any ASCII case).
bool direct_chat_online(const std::vector<client_core::models::ChatMember> *members,
                        std::optional<int64_t> own_public_id,
                        const client_core::models::Chat &chat);

// "Direct" for a direct chat; else the member count with its word ("3 participants",
// "1 subscriber"; Russian words by n mod 10 and n mod 100).
std::string chat_member_count_text(bool english, client_core::models::ChatKind kind,
                                   std::size_t count);

} // namespace screens::chat_rows
