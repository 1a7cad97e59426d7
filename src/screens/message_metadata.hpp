// The small texts around messages in the timeline: the time-and-status line of a bubble and its
// pill, the clock time and day label of a timestamp, the day divider, the unread divider and the
// centred label of a system message.
//
// The texts are pure functions (any thread); the painters draw into a rectangle the timeline
// gives them (it lays its rows out itself), keep nothing and run on the interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client_core/models.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/color.hpp"

namespace ui::toolkit {
class Painter;
class Ui;
} // namespace ui::toolkit

namespace screens::message_metadata {

inline constexpr ui::toolkit::Color32 kPillFill = ui::toolkit::Color32::from_rgb(34, 45, 57);
inline constexpr ui::toolkit::Color32 kPillText = ui::toolkit::Color32::from_rgb(236, 246, 255);
inline constexpr ui::toolkit::Color32 kDateText = ui::toolkit::Color32::from_rgb(246, 252, 248);
inline constexpr ui::toolkit::Color32 kCheckTint = ui::toolkit::Color32::from_rgb(42, 139, 224);
inline constexpr float kDividerHeight = 28.0f;

// "HH:MM" in local time (UTC when the instant has no local calendar date).
std::string message_clock_time(int64_t unix_seconds);

// "Today"/"Сегодня" on the local day of `now`, else "March 5"/"5 марта" (no year, no
// "yesterday"). A `now` before 1970 counts as 1970-01-01 00:00 UTC.
std::string message_date_label(int64_t unix_seconds, bool english, int64_t now);
// The same against the system clock.
std::string message_date_label(int64_t unix_seconds, bool english);

// Whether two instants fall on the same local calendar day.
bool same_local_day(int64_t a, int64_t b);

// The time, "edited | time" when edited; a read outgoing message ends with six spaces under its
// check mark, a read incoming one has nothing more, every other status adds " | " and the
// status's stored word.
std::string message_status_line(const client_core::models::Message &message, bool english);

// The status line's pill with its bottom-right corner at `anchor`; the text fades with
// `opacity`, the pill does not. Returns the pill's rectangle.
ui::toolkit::Rect paint_message_metadata(ui::toolkit::Painter &painter,
                                         const client_core::models::Message &message, bool english,
                                         ui::toolkit::Vec2 anchor, float opacity);
// The status line laid out by the toolkit in a child area limited to `rect`, right to left with
// 5 points between items: the check mark of a read outgoing message at the right edge, then the
// line without its trailing spaces. The child area's response (hover only).
ui::toolkit::Response message_metadata_ui(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                                          const client_core::models::Message &message,
                                          bool english);
// The strip's contents, added to the given area whatever its layout.
void metadata_strip(ui::toolkit::Ui &ui, const client_core::models::Message &message, bool english);

// The status line's text size (size 11, one line).
ui::toolkit::Vec2 metadata_text_size(ui::toolkit::Painter &painter,
                                     const client_core::models::Message &message, bool english);

// The day pill's width: 7.4 points a character and 24, within 74..148.
float date_pill_width(std::string_view text);
// The day pill centred at the top of `row` (28 high); its text is neither wrapped nor clipped.
void paint_date_divider(ui::toolkit::Painter &painter, ui::toolkit::Rect row,
                        std::string_view text);

// The unread pill centred in a 28-point row, as wide as its text + 24 and never wider than
// the row.
float unread_pill_width(float text_width, float row_width);
void paint_unread_divider(ui::toolkit::Painter &painter, ui::toolkit::Rect row,
                          std::string_view text);

// The same three as toolkit widgets, each taking the area's full width at its cursor: the day
// pill (hover sense on the pill), the unread row and the system label's row. The timeline lays
// its rows out itself and hands each a child area of the row.
ui::toolkit::Response date_divider_label(ui::toolkit::Ui &ui, std::string_view text);
ui::toolkit::Response unread_divider_label(ui::toolkit::Ui &ui, std::string_view text);
// The pill's rectangle.
ui::toolkit::Rect system_message_label(ui::toolkit::Ui &ui, std::string_view text);

// The system label wraps at the row's width − 48, at least 80.
float system_label_wrap(float row_width);
// The height a system label takes in a row of that width.
float system_label_height(ui::toolkit::Painter &painter, std::string_view text, float row_width);
// The pill centred in `row`; its rectangle.
ui::toolkit::Rect paint_system_label(ui::toolkit::Painter &painter, ui::toolkit::Rect row,
                                     std::string_view text);

} // namespace screens::message_metadata
