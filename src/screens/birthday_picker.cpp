/*
 * Draws the birthday field and its calendar popup, and holds the date arithmetic and text checks
 * behind them. On each frame birthday_field parses the caller's text, handles a click on its
 * button, then lets calendar draw the popup and overwrite the text directly. Nothing is kept
 * between frames except small values in the context's temporary memory, keyed under the button's
 * id: the open flags, the shown month and the last drawn rectangles. Those rectangles come from
 * the frame before, because clicks outside are judged before the popup or list is drawn again.
 * Dates, months and grid cells come from plain functions that need no interface.
 */
#include "screens/birthday_picker.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

#include "common/utf8.hpp"
#include "ui/buttons.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/ui.hpp"

namespace birthday_picker {
namespace {

using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Sense;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

// One part: one optional "+" and then decimal digits only, within T.
template <class T> std::optional<T> number(std::string_view part) {
  // std::from_chars does not accept a leading plus, so one is dropped by hand; "++5" still fails
  // at the digit check below.
  if (part.starts_with('+')) part.remove_prefix(1);
  // The first character must be a digit because from_chars would accept a minus for signed types,
  // so "-5" or "+-5" is turned away here.
  if (part.empty() || part.front() < '0' || part.front() > '9') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The end check rejects trailing text: "19x" converts to 19 but stops before the x. A value too
  // large for T comes back as an error code and also gives none.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

using Month = std::pair<std::int32_t, std::uint32_t>; // year, month

constexpr std::array<std::string_view, 12> months_en = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> months_ru = {"Январь",   "Февраль", "Март",   "Апрель",
                                                        "Май",      "Июнь",    "Июль",   "Август",
                                                        "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
// Both weekday rows start on Monday to agree with first_day_column, where column 0 is Monday.
// Changing one without the other shifts the headings against the days.
constexpr std::array<std::string_view, 7> weekdays_en = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
constexpr std::array<std::string_view, 7> weekdays_ru = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};

constexpr Color32 accent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr float cell = 38.0f;
constexpr float gap = 4.0f;
// Seven cells and the six gaps between them: 7 * 38 + 6 * 4 = 290. The popup's width is derived
// from this, so the day grid fits exactly.
constexpr float content_width = 7 * cell + 6 * gap;

// Pairs compare by year first and then month, so the day of today plays no part: the current month
// is not after today, whatever its day.
bool after(Month m, Date today) { return m > Month{today.year, today.month}; }

// A small drop-down list of its own: the button shows the label, the list opens below it in a
// tooltip-order layer, scrolls past max_height and closes on a choice or a click elsewhere.
struct ListRow {
  std::string label;
  bool enabled = true;
};

// Returns the index of the row clicked in this frame, otherwise none; the caller maps it back to a
// month or year. The open flag lives under id.with("list-open"), the key any_list_open reads, so
// the two must stay in step.
std::optional<std::size_t> list_box(Ui &ui, Id id, float width, std::string_view label,
                                    const std::vector<ListRow> &rows, float max_height,
                                    std::string_view probe) {
  ui::toolkit::Context &ctx = ui.ctx();
  const Rect button = ui.allocate_space({width, 30.0f});
  const ui::toolkit::Response response = ui.interact(button, id, Sense::click_only());
  ui::probe::record(ctx, probe, response);
  bool &open = ctx.get_temp_or_default<bool>(id.with("list-open"));
  const Rect *last = ctx.get_temp<Rect>(id.with("list-rect"));
  // A click on the button itself is left out here because the toggle below handles it; otherwise
  // the list would be closed here and opened again at once. The test uses the list rectangle of
  // the previous frame, and a missing pointer or rectangle counts as outside.
  if (open && ctx.input().any_click() && !response.clicked) {
    const auto at = ctx.input().pointer;
    if (!at || last == nullptr || !last->contains(*at)) open = false;
  }
  if (response.clicked) open = !open;
  const auto &w = response.hovered ? ui.visuals().widgets.hovered : ui.visuals().widgets.inactive;
  ui.painter().rect_filled(button, CornerRadius::same(std::uint8_t{8}), w.weak_bg_fill);
  ui.painter().rect_stroke(button, CornerRadius::same(std::uint8_t{8}), w.bg_stroke);
  ui.painter().text({button.min.x + 10.0f, button.center().y}, {0.0f, 0.5f}, label,
                    FontId{14.0f, FontFamily::proportional()}, ui.visuals().text_color());
  ui.painter().text({button.max.x - 10.0f, button.center().y}, {1.0f, 0.5f}, "▾",
                    FontId{12.0f, FontFamily::proportional()}, ui.visuals().weak_text());
  std::optional<std::size_t> chosen;
  if (!open) {
    // Forgets the rectangle of a closed list, so a later click is not compared with a place where
    // nothing is drawn.
    ctx.remove_temp<Rect>(id.with("list-rect"));
    return chosen;
  }
  // Each row is 28 high, and 8 covers the 4 of padding above and below. Twelve months would need
  // 12 * 28 + 8 = 344, so a limit of 252 makes that list scroll.
  const float height = std::min(max_height, static_cast<float>(rows.size()) * 28.0f + 8.0f);
  const Rect list = Rect::from_min_size({button.min.x, button.max.y + 4.0f}, {width, height});
  ctx.insert_temp(id.with("list-rect"), list);
  ui::toolkit::Area(id.with("list-area"))
      .order(ui::toolkit::Order::tooltip)
      .fixed_pos(list.min)
      .constrain_to_screen(false)
      .show(ctx, [&](Ui &area) {
        area.painter().rect_filled(list, CornerRadius::same(std::uint8_t{8}),
                                   area.visuals().window_fill);
        area.painter().rect_stroke(list, CornerRadius::same(std::uint8_t{8}),
                                   area.visuals().window_stroke);
        Ui inner = area.child_ui(list.shrunk(4.0f), ui::toolkit::Layout::top_down(),
                                 id.with("list-inner"));
        ui::toolkit::ScrollArea::vertical()
            .id_salt("birthday-list")
            .max_height(height - 8.0f)
            .auto_shrink(false)
            .show(inner, [&](Ui &body) {
              for (std::size_t i = 0; i < rows.size(); ++i) {
                const Rect r = body.allocate_space({width - 8.0f, 28.0f});
                // A disabled row senses only hovering, and the choice below tests enabled again,
                // so a greyed month can't be returned.
                const auto row =
                    body.interact(r, id.with("row").with(i),
                                  rows[i].enabled ? Sense::click_only() : Sense::hover());
                if (row.hovered && rows[i].enabled)
                  body.painter().rect_filled(r, CornerRadius::same(std::uint8_t{6}),
                                             body.visuals().widgets.hovered.weak_bg_fill);
                body.painter().text({r.min.x + 8.0f, r.center().y}, {0.0f, 0.5f}, rows[i].label,
                                    FontId{14.0f, FontFamily::proportional()},
                                    rows[i].enabled ? body.visuals().text_color()
                                                    : body.visuals().weak_text());
                if (row.clicked && rows[i].enabled) chosen = i;
              }
            });
      });
  if (chosen) open = false;
  return chosen;
}

// Tells birthday_field whether a list was left open by the previous frame. A list may reach past
// the popup's rectangle, so a click on one of its rows must not count as a click outside the
// popup.
bool any_list_open(ui::toolkit::Context &ctx, Id month_list, Id year_list) {
  for (const Id id : {month_list, year_list})
    if (const bool *open = ctx.get_temp<bool>(id.with("list-open")); open && *open) return true;
  return false;
}

// A square button of the popup: the month arrows and the days.
ui::toolkit::Response cell_button(Ui &ui, Id id, Vec2 size, std::string_view text, bool enabled,
                                  std::optional<Color32> fill, Color32 ink, bool outlined,
                                  const std::string &probe) {
  const Rect r = ui.allocate_space(size);
  ui::toolkit::Response response =
      ui.interact(r, id, enabled ? Sense::click_only() : Sense::hover());
  // Set before the probe records the response, so the record carries the disabled state.
  response.enabled = enabled;
  ui::probe::record(ui.ctx(), probe, response);
  const CornerRadius radius = CornerRadius::same(std::uint8_t{10});
  // A given fill takes precedence over the hover colour, so the picked day keeps its accent under
  // the pointer.
  if (fill)
    ui.painter().rect_filled(r, radius, *fill);
  else if (enabled && response.hovered)
    ui.painter().rect_filled(r, radius, ui.visuals().widgets.hovered.weak_bg_fill);
  if (outlined) ui.painter().rect_stroke(r, radius, {1.0f, accent});
  ui.painter().text(r.center(), {0.5f, 0.5f}, text, FontId{14.0f, FontFamily::proportional()},
                    enabled ? ink : ink.gamma_multiply(0.35f));
  if (!enabled) response.clicked = false;
  return response;
}

// The popup's contents; true when the popup is to close.
bool calendar(Ui &ui, Id field, std::string &text, bool english, Date now,
              std::optional<Date> parsed) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::system_windows::content_style(ui);
  ui.style_mut().spacing.item_spacing = {5.0f, 7.0f};
  // A zero-height strip that claims the grid's full width, so the layout is at least 290 wide
  // before narrower content is placed.
  ui.allocate_space({content_width, 0.0f});
  ui.heading(english ? "Date of birth" : "Дата рождения");
  ui.add_space(6.0f);
  Month shown = ctx.get_temp_or_default<Month>(field.with("birthday-month"));
  // A default pair has month 0, which would index the name tables out of range; such a value is
  // replaced by the current month twenty years back.
  if (shown.second < 1 || shown.second > 12) shown = {now.year - 20, now.month};
  const auto &names = english ? months_en : months_ru;
  const Id month_list = field.with("birthday-month-list");
  const Id year_list = field.with("birthday-year-list");
  ui.horizontal([&](Ui &row) {
    row.style_mut().spacing.item_spacing = {5.0f, 7.0f};
    const Color32 ink = row.visuals().text_color();
    // Stops at January 1900, the first month offered. From January the step goes to December of
    // the year before, so 1990-01 becomes 1989-12.
    if (cell_button(row, field.with("birthday-prev"), {30.0f, 30.0f}, "‹",
                    shown != Month{first_year, 1}, std::nullopt, ink, false, "birthday-prev")
            .clicked)
      shown = shown.second == 1 ? Month{shown.first - 1, 12} : Month{shown.first, shown.second - 1};
    // In the current year the months still to come are listed but disabled; in earlier years all
    // twelve can be chosen.
    std::vector<ListRow> month_rows;
    for (std::uint32_t m = 1; m <= 12; ++m)
      month_rows.push_back({std::string(names[m - 1]), shown.first < now.year || m <= now.month});
    if (const auto chosen = list_box(row, month_list, 132.0f, names[shown.second - 1], month_rows,
                                     252.0f, "birthday-month-list"))
      shown.second = static_cast<std::uint32_t>(*chosen) + 1;
    std::vector<ListRow> year_rows;
    for (std::int32_t y = now.year; y >= first_year; --y)
      year_rows.push_back({std::to_string(y), true});
    // Rows run from the current year downwards, so the index is the distance back: with now in
    // 2024, row 3 is 2021. The list order and this subtraction must change together.
    if (const auto chosen = list_box(row, year_list, 66.0f, std::to_string(shown.first), year_rows,
                                     220.0f, "birthday-year-list"))
      shown.first = now.year - static_cast<std::int32_t>(*chosen);
    // Worked out after both lists, so the arrow steps from a month or year chosen in this same
    // frame and is disabled when that step would pass the current month.
    const Month next =
        shown.second == 12 ? Month{shown.first + 1, 1} : Month{shown.first, shown.second + 1};
    if (cell_button(row, field.with("birthday-next"), {30.0f, 30.0f}, "›", !after(next, now),
                    std::nullopt, ink, false, "birthday-next")
            .clicked)
      shown = next;
  });
  // Choosing the current year can leave a month that has not come yet: in May 2024, going from
  // October 2023 to 2024 gives October, which is pulled back to May.
  if (shown.first == now.year) shown.second = std::min(shown.second, now.month);
  ctx.insert_temp(field.with("birthday-month"), shown);
  ui.add_space(8.0f);

  bool close = false;
  const auto &weekdays = english ? weekdays_en : weekdays_ru;
  ui.horizontal([&](Ui &row) {
    row.style_mut().spacing.item_spacing = {gap, gap};
    for (const std::string_view name : weekdays) {
      const Rect r = row.allocate_space({cell, 24.0f});
      row.painter().text(r.center(), {0.5f, 0.5f}, name, FontId{12.0f, FontFamily::proportional()},
                         row.visuals().weak_text());
    }
  });
  const auto cells = month_cells(shown.first, shown.second);
  for (std::size_t start = 0; start < cells.size(); start += 7) {
    ui.horizontal([&](Ui &row) {
      row.style_mut().spacing.item_spacing = {gap, gap};
      for (std::size_t i = start; i < start + 7 && i < cells.size(); ++i) {
        if (!cells[i]) {
          // Blank cells still take up space; without it the first day would slide to the Monday
          // column.
          row.allocate_space({cell, cell});
          continue;
        }
        const Date day{shown.first, shown.second, *cells[i]};
        const bool picked = parsed && *parsed == day;
        // Days after now are drawn faded and cannot be clicked. The accent fill marks the stored
        // date and the outline marks today, so one cell can show both.
        const auto response =
            cell_button(row, field.with("birthday-day").with(static_cast<std::uint64_t>(*cells[i])),
                        {cell, cell}, std::to_string(*cells[i]), day <= now,
                        picked ? std::optional<Color32>(accent) : std::nullopt,
                        picked ? ui::toolkit::kWhite : row.visuals().text_color(), day == now,
                        "birthday-day-" + std::to_string(*cells[i]));
        if (response.clicked) {
          text = day.stored();
          close = true;
        }
      }
    });
  }
  ui.separator();
  if (buttons::wide_text_button(ui, english ? "Clear birthday" : "Убрать дату рождения", true,
                                "clear-birthday")
          .clicked) {
    text.clear();
    close = true;
  }
  return close;
}

} // namespace

std::optional<Date> Date::parse(std::string_view text) {
  text = common::utf8::trim(text);
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  while (true) {
    const std::size_t dash = text.find('-');
    // Checked before the write, so a fourth part such as in "1990-07-05-1" ends the parse instead
    // of running past the array.
    if (count == parts.size()) return std::nullopt;
    parts[count++] = text.substr(0, dash);
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  if (count != 3) return std::nullopt;
  const auto year = number<std::int32_t>(parts[0]);
  const auto month = number<std::uint32_t>(parts[1]);
  const auto day = number<std::uint32_t>(parts[2]);
  if (!year || !month || !day || *year < first_year) return std::nullopt;
  // This also validates the month: days_in_month gives 0 for month 0 or 13, so every day is too
  // large. 1900-02-29 fails because 1900 is no leap year.
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return Date{*year, *month, *day};
}

std::string Date::stored() const {
  // Even the widest values fit: 11 characters for the year, 10 each for month and day, two
  // separators and the terminator make 34.
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", year, month, day);
  return out;
}

std::string Date::shown() const {
  char out[40];
  std::snprintf(out, sizeof out, "%02u.%02u.%04d", day, month, year);
  return out;
}

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool leap_year(std::int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

std::uint32_t days_in_month(std::int32_t year, std::uint32_t month) {
  switch (month) {
  case 4:
  case 6:
  case 9:
  case 11:
    return 30;
  case 2:
    return leap_year(year) ? 29 : 28;
  default:
    return month >= 1 && month <= 12 ? 31 : 0;
  }
}

int first_day_column(std::int32_t year, std::uint32_t month) {
  static constexpr std::array<std::int64_t, 12> t = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  std::int64_t y = year;
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  if (month < 3) y -= 1;
  // Keeps the table index in range for a month outside 1..12; 0 is treated as January and 13 as
  // December.
  const std::int64_t m = std::clamp<std::int64_t>(month, 1, 12);
  // For July 1990: 1990 + 497 - 19 + 4 + 5 + 7 = 2484, and 2484 % 7 = 6, a Sunday. The 64-bit sum
  // cannot overflow for any 32-bit year.
  const std::int64_t column = (y + y / 4 - y / 100 + y / 400 + t[m - 1] + 7) % 7;
  // The remainder takes the sign of the sum, so negative years may need 7 added to land in 0..6.
  return static_cast<int>(column < 0 ? column + 7 : column);
}

std::vector<std::optional<std::uint32_t>> month_cells(std::int32_t year, std::uint32_t month) {
  // The sized constructor makes that many empty optionals, the leading blanks. July 1990 gets 6
  // blanks and 31 days, 37 cells, padded below to 42 or six weeks.
  std::vector<std::optional<std::uint32_t>> cells(
      static_cast<std::size_t>(first_day_column(year, month)));
  for (std::uint32_t d = 1; d <= days_in_month(year, month); ++d)
    cells.emplace_back(d);
  while (cells.size() % 7 != 0)
    cells.emplace_back();
  return cells;
}

Date today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // On failure the default Date, 1900-01-01, is returned. Otherwise tm_year counts from 1900 and
  // tm_mon from 0, hence the two additions.
  if (::localtime_r(&now, &local) == nullptr) return {};
  return {local.tm_year + 1900, static_cast<std::uint32_t>(local.tm_mon + 1),
          static_cast<std::uint32_t>(local.tm_mday)};
}

// Unparsable text and future dates both give false; today itself is accepted.
bool valid(std::string_view text, Date now) {
  if (common::utf8::trim(text).empty()) return true;
  const auto date = Date::parse(text);
  return date && *date <= now;
}

bool valid(std::string_view text) { return valid(text, today()); }

void birthday_field(Ui &ui, std::string &text, bool english) {
  birthday_field(ui, text, english, today());
}

void birthday_field(Ui &ui, std::string &text, bool english, Date now) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui.add_space(8.0f);
  ui.colored_label(ui.visuals().weak_text(), english ? "Birthday" : "День рождения");
  const std::optional<Date> parsed = Date::parse(text);
  const Rect button = ui.allocate_space({std::max(ui.available_size().x, 1.0f), 40.0f});
  const Id id = ui.make_id("birthday-button");
  const ui::toolkit::Response response = ui.interact(button, id, Sense::click_only());
  ui::probe::record(ctx, "birthday-button", response);
  const auto &w = response.hovered ? ui.visuals().widgets.hovered : ui.visuals().widgets.inactive;
  ui.painter().rect_filled(button, CornerRadius::same(std::uint8_t{12}), w.weak_bg_fill);
  ui.painter().rect_stroke(button, CornerRadius::same(std::uint8_t{12}), w.bg_stroke);
  const std::string label =
      "▦  " + (parsed ? parsed->shown() : std::string(english ? "Choose date" : "Выбрать дату"));
  ui.painter().text({button.min.x + 14.0f, button.center().y}, {0.0f, 0.5f}, label,
                    FontId{15.0f, FontFamily::proportional()}, ui.visuals().text_color());

  const Id open_id = id.with("birthday-open");
  const Id popup_rect_id = id.with("birthday-popup-rect");
  // A copy, unlike the reference in list_box, so each change below takes effect only through the
  // write at the end.
  bool open = ctx.get_temp_or_default<bool>(open_id);
  // Must be read before calendar runs, since its lists may close themselves on this very click.
  // The first click outside therefore closes just the list, and the next one closes the popup.
  const bool list_open =
      any_list_open(ctx, id.with("birthday-month-list"), id.with("birthday-year-list"));
  if (response.clicked) {
    open = !open;
    // Each click on the button resets the shown month, so the popup opens at the stored date and
    // not where browsing ended. With no date, or one in the future, it opens twenty years back:
    // 2004-05 when now is 2024-05.
    const Month shown = parsed && *parsed <= now ? Month{parsed->year, parsed->month}
                                                 : Month{now.year - 20, now.month};
    ctx.insert_temp(id.with("birthday-month"), shown);
  } else if (open && ctx.input().any_click() && !list_open) {
    const auto at = ctx.input().pointer;
    const Rect *last = ctx.get_temp<Rect>(popup_rect_id);
    if (!at || last == nullptr || !last->contains(*at)) open = false;
  }
  if (open) {
    // The foreground order keeps the popup below the month and year lists, which use the tooltip
    // order. The frame's margin is added to the width so that the full content width remains
    // inside it.
    const auto shown = ui::toolkit::Area(id.with("birthday-popup"))
                           .order(ui::toolkit::Order::foreground)
                           .fixed_pos({button.min.x, button.max.y + 8.0f})
            .default_width(content_width +
                           ui::toolkit::Frame::popup(ui.style()).inner_margin.sum().x)
                           .show(ctx, [&](Ui &area) {
                             ui::toolkit::Frame::popup(area.style()).show(area, [&](Ui &inner) {
                               if (calendar(inner, id, text, english, now, parsed)) open = false;
                             });
                           });
    // Kept for the next frame's click test. After a choice the popup has still been drawn once,
    // and the next frame removes this rectangle.
    ctx.insert_temp(popup_rect_id, shown.response.rect);
  } else {
    ctx.remove_temp<Rect>(popup_rect_id);
  }
  ctx.insert_temp(open_id, open);
}

} // namespace birthday_picker
