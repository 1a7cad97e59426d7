/*
 * Turns a message's timestamp and status into short texts and paints those texts, the dividers and
 * the system label as pills. Each text and size comes from one helper that measuring and painting
 * both call, so a row reserved from the measured height fits what is drawn later. The painters
 * work on a rectangle the caller has already placed, while the widget versions derive the row from
 * the area's cursor, call or mirror the painters and then reserve the space. Nothing is kept
 * between calls; the shared values are constant fonts, colours and month names.
 */
#include "screens/message_metadata.hpp"

#include "common/utf8.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace screens::message_metadata {

using client_core::models::Message;
using client_core::models::MessageStatus;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

namespace {

// The status line is measured in metadata_text_size and drawn in paint_message_metadata and
// metadata_strip with this one font; a different font in one of them would make the reserved size
// wrong.
const FontId kMetaFont{11.0f, FontFamily::proportional()};
const FontId kDateFont{12.5f, FontFamily::proportional()};
const FontId kUnreadFont{13.0f, FontFamily::proportional()};
const FontId kSystemFont{12.5f, FontFamily::proportional()};

// Local calendar time; UTC when the instant has no local date.
std::tm calendar(int64_t unix_seconds) {
  // The _r variants fill the caller's buffer instead of a shared static one, which lets the text
  // functions run on any thread. If both conversions fail, the zeroed result reads as 00:00.
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm out{};
  if (localtime_r(&t, &out) != nullptr) return out;
  if (gmtime_r(&t, &out) != nullptr) return out;
  return std::tm{};
}

constexpr std::array<std::string_view, 12> kMonthsEnglish = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Genitive forms, because the name follows a day number: "5 марта".
constexpr std::array<std::string_view, 12> kMonthsRussian = {
    "января", "февраля", "марта",    "апреля",  "мая",    "июня",
    "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

} // namespace

std::string message_clock_time(int64_t unix_seconds) {
  const std::tm t = calendar(unix_seconds);
  char text[16];
  // The remainders keep both numbers to two digits, so the text is five characters and its
  // terminator, well within the buffer.
  std::snprintf(text, sizeof text, "%02d:%02d", t.tm_hour % 100, t.tm_min % 100);
  return text;
}

bool same_local_day(int64_t a, int64_t b) {
  const std::tm x = calendar(a);
  const std::tm y = calendar(b);
  // The day of the year needs the year beside it: 1 March 2023 and 1 March 2025 share a tm_yday.
  // Instants a minute apart around local midnight are different days.
  return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

std::string message_date_label(int64_t unix_seconds, bool english, int64_t now) {
  // The test is for the same day, not for the past, so a timestamp later today is also "Today",
  // while one from tomorrow gets its month and day.
  if (same_local_day(unix_seconds, std::max<int64_t>(now, 0))) return english ? "Today" : "Сегодня";
  const std::tm t = calendar(unix_seconds);
  const auto month = static_cast<std::size_t>(std::clamp(t.tm_mon, 0, 11));
  const std::string day = std::to_string(t.tm_mday);
  if (english) return std::string(kMonthsEnglish[month]) + " " + day;
  return day + " " + std::string(kMonthsRussian[month]);
}

std::string message_date_label(int64_t unix_seconds, bool english) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return message_date_label(unix_seconds, english, now);
}

std::string message_status_line(const Message &message, bool english) {
  const std::string time = message_clock_time(message.sent_at);
  // The time stays that of sending even for an edited message; edited_at only adds the word in
  // front. Sent at 09:05 and edited at 10:00 gives "edited | 09:05".
  const std::string base =
      message.edited_at ? std::string(english ? "edited" : "изменено") + " | " + time : time;
  // The spaces widen the text at its right end, where paint_message_metadata draws the check mark;
  // without them the mark would cover the minutes.
  if (message.status == MessageStatus::read) return message.outgoing ? base + "      " : base;
  return base + " | " + std::string(client_core::models::as_db(message.status));
}

// The size of the text alone: the pill's padding of 7 points at each side and 3 above and below is
// not in it.
Vec2 metadata_text_size(ui::toolkit::Painter &painter, const Message &message, bool english) {
  return painter.ctx()
      .fonts()
      .layout_text(message_status_line(message, english), kMetaFont, kPillText)
      ->size();
}

Rect paint_message_metadata(ui::toolkit::Painter &painter, const Message &message, bool english,
                            Vec2 anchor, float opacity) {
  const Color32 colour = Color32::from_rgba_unmultiplied(
      kPillText.r, kPillText.g, kPillText.b,
      Color32::alpha_from_float(std::clamp(opacity, 0.0f, 1.0f) * 255.0f));
  auto text =
      painter.ctx().fonts().layout_text(message_status_line(message, english), kMetaFont, colour);
  // The text ends at the anchor and the pill reaches beyond it. With the anchor at (200, 100) and
  // a text of 40 × 13, the text spans x 160 to 200 and y 87 to 100, the pill x 153 to 207 and y 84
  // to 103.
  const Rect text_rect = Rect::from_min_size(anchor - text->size(), text->size());
  const Rect pill{{text_rect.min.x - 7, text_rect.min.y - 3},
                  {text_rect.max.x + 7, text_rect.max.y + 3}};
  painter.rect_filled(pill, CornerRadius::same(8.0f), kPillFill);
  if (message.outgoing && message.status == MessageStatus::read)
    ui::icons::paint_app_icon(
        painter,
        Rect{{text_rect.max.x - 13, text_rect.min.y}, {text_rect.max.x, text_rect.min.y + 13}},
        ui::icons::AppIcon::check, kCheckTint);
  if (text->char_count() > 0) painter.galley(text_rect.min, text, colour);
  return pill;
}

void metadata_strip(ui::toolkit::Ui &ui, const Message &message, bool english) {
  // This changes the spacing of the area passed in, so items added to it afterwards are also 5
  // points apart.
  ui.style_mut().spacing.item_spacing.x = 5.0f;
  // The check mark is added first, so a right-to-left layout puts it at the right edge, with the
  // text to its left.
  if (message.outgoing && message.status == MessageStatus::read) {
    const Rect check = ui.allocate_response({13.0f, 13.0f}, ui::toolkit::Sense::hover()).rect;
    ui::icons::paint_app_icon(ui.painter(), check, ui::icons::AppIcon::check, kCheckTint);
  }
  std::string line = message_status_line(message, english);
  // The mark has its own 13-point place here, so the spaces that stand in for it would only leave
  // a second gap.
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  auto text = ui.ctx().fonts().layout_text(line, kMetaFont, kPillText);
  const Rect at = ui.allocate_response(text->size(), ui::toolkit::Sense::hover()).rect;
  if (text->char_count() > 0) ui.painter().galley(at.min, text, kPillText);
}

ui::toolkit::Response message_metadata_ui(ui::toolkit::Ui &ui, Rect rect, const Message &message,
                                          bool english) {
  // The message's id is part of the child's id, so strips of several messages under one parent do
  // not share an id.
  ui::toolkit::Ui child =
      ui.child_ui(rect, ui::toolkit::Layout::right_to_left(ui::toolkit::Align::center),
                  ui.id().with("message-metadata").with(static_cast<std::uint64_t>(message.id)));
  child.set_clip_rect(ui.clip_rect().intersected(rect));
  metadata_strip(child, message, english);
  // If the child has placed nothing, the hover area becomes an empty rectangle at the bottom-right
  // corner.
  const Rect used = child.min_rect().is_nothing() ? Rect{rect.max, rect.max} : child.min_rect();
  return ui.interact(used, child.id(), ui::toolkit::Sense::hover());
}

float date_pill_width(std::string_view text) {
  // Counts characters, not bytes, as a Cyrillic letter takes two bytes in UTF-8. "Сегодня" gives 7
  // × 7.4 + 24 = 75.8; "Today" gives 61 and is raised to 74.
  const auto chars = static_cast<float>(common::utf8::char_count(text));
  return std::clamp(chars * 7.4f + 24.0f, 74.0f, 148.0f);
}

void paint_date_divider(ui::toolkit::Painter &painter, Rect row, std::string_view text) {
  const float w = date_pill_width(text);
  const Rect pill =
      Rect::from_min_size({row.center().x - w * 0.5f, row.min.y}, {w, kDividerHeight});
  painter.rect_filled(pill, CornerRadius::same(14.0f), kPillFill);
  // Shrinking by half the line's width keeps the outline's path just inside the edge of the fill.
  painter.rect_stroke(pill.shrunk(0.5f), CornerRadius::same(14.0f),
                      {1.0f, Color32::from_white_alpha(72)});
  painter.text(pill.center(), {0.5f, 0.5f}, text, kDateFont, kDateText);
}

float unread_pill_width(float text_width, float row_width) {
  // A text of 120 gives 144 in a row of 300, but 100 in a row of 100. A negative row width counts
  // as zero.
  return std::min(text_width + 24.0f, std::max(row_width, 0.0f));
}

void paint_unread_divider(ui::toolkit::Painter &painter, Rect row, std::string_view text) {
  auto galley = painter.ctx().fonts().layout_text(text, kUnreadFont, kPillText);
  const float w = unread_pill_width(galley->size().x, row.width());
  const Rect pill =
      Rect::from_min_size({row.center().x - w * 0.5f, row.min.y}, {w, kDividerHeight});
  painter.rect_filled(pill, CornerRadius::same(14.0f), kPillFill);
  // Centring leaves 12 points at each side. When the row has capped the pill, the text keeps its
  // size and may overhang.
  painter.galley(pill.center() - galley->size() * 0.5f, galley, kPillText);
}

// A row of 300 wraps at 252, one of 100 at 80. With the padding of 24 a pill can then be 104 wide
// and overhang a very narrow row.
float system_label_wrap(float row_width) { return std::max(row_width - 48.0f, 80.0f); }

// Must use the font, wrap width and vertical padding of paint_system_label, or the label would not
// fit the row reserved for it.
float system_label_height(ui::toolkit::Painter &painter, std::string_view text, float row_width) {
  return painter.ctx()
             .fonts()
             .layout_text(text, kSystemFont, kPillText, system_label_wrap(row_width))
             ->size()
             .y +
         10.0f;
}

Rect paint_system_label(ui::toolkit::Painter &painter, Rect row, std::string_view text) {
  auto galley = painter.ctx().fonts().layout_text(text, kSystemFont, kPillText,
                                                  system_label_wrap(row.width()));
  const Vec2 size = galley->size() + Vec2{24.0f, 10.0f};
  const Rect pill = Rect::from_min_size(
      {row.center().x - size.x * 0.5f, row.min.y + (row.height() - size.y) * 0.5f}, size);
  painter.rect_filled(pill, CornerRadius::same(8.0f), kPillFill);
  // Half of the 24 × 10 padding added to the size, which puts the text in the middle of the pill.
  painter.galley(pill.min + Vec2{12.0f, 5.0f}, galley, kPillText);
  return pill;
}

namespace {
// The row the next widget of a full-width item takes.
Rect full_row(const ui::toolkit::Ui &ui, float height) {
  // Only computes the rectangle; the cursor stays where it is until the caller reserves the space.
  return Rect::from_min_size(ui.cursor().min, {std::max(ui.available_size().x, 0.0f), height});
}
} // namespace

ui::toolkit::Response date_divider_label(ui::toolkit::Ui &ui, std::string_view text) {
  const Rect row = full_row(ui, kDividerHeight);
  const float w = date_pill_width(text);
  paint_date_divider(ui.painter(), row, text);
  // Reserves the pill and not the whole row, so hovering beside the pill does not count. The
  // rectangle repeats the one in paint_date_divider and must change with it.
  return ui.allocate_rect(
      Rect::from_min_size({row.center().x - w * 0.5f, row.min.y}, {w, kDividerHeight}),
      ui::toolkit::Sense::hover());
}

ui::toolkit::Response unread_divider_label(ui::toolkit::Ui &ui, std::string_view text) {
  const Rect row = full_row(ui, kDividerHeight);
  paint_unread_divider(ui.painter(), row, text);
  ui.advance_cursor_after_rect(row);
  // Unlike the day pill, the whole row senses hovering. The id is fixed, so two unread dividers in
  // the same area would share it.
  return ui.interact(row, ui.id().with("unread-divider"), ui::toolkit::Sense::hover());
}

Rect system_message_label(ui::toolkit::Ui &ui, std::string_view text) {
  // The same clamped width that full_row uses, so the height is measured at the wrap width the
  // painter will apply.
  const float width = std::max(ui.available_size().x, 0.0f);
  const Rect row = full_row(ui, system_label_height(ui.painter(), text, width));
  const Rect pill = paint_system_label(ui.painter(), row, text);
  ui.advance_cursor_after_rect(row);
  return pill;
}

} // namespace screens::message_metadata
