// The birthday of the own profile: kept as text ("1990-07-05", empty for none), shown on a button
// as "05.07.1990", chosen in a calendar popup that offers no day after today and none before
// 1900. The popup's open flag and shown month live in the toolkit's temporary memory under the
// field's button id. Dates are proleptic Gregorian; "today" is the local calendar date.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::toolkit {
class Ui;
}

namespace birthday_picker {

inline constexpr std::int32_t first_year = 1900;

struct Date {
  std::int32_t year = first_year;
  std::uint32_t month = 1;
  std::uint32_t day = 1;

  // Trimmed, three "-"-separated decimal parts, each may carry one leading "+"; the year at least
  // 1900, a real month and a day of it. Anything else (overflow too) gives none.
  static std::optional<Date> parse(std::string_view text);
  // "1990-07-05".
  std::string stored() const;
  // "05.07.1990".
  std::string shown() const;
  friend auto operator<=>(const Date &, const Date &) = default;
};

bool leap_year(std::int32_t year);
// 1..31 for a month 1..12, else 0.
std::uint32_t days_in_month(std::int32_t year, std::uint32_t month);
// The weekday column of the month's first day, 0 Monday .. 6 Sunday.
int first_day_column(std::int32_t year, std::uint32_t month);
// The calendar's cells, week rows of seven: leading blanks, the days 1..n, blanks to a full week.
std::vector<std::optional<std::uint32_t>> month_cells(std::int32_t year, std::uint32_t month);

// The local calendar date now (the system clock plus the local UTC offset).
Date today();

// True for an empty or blank text, or a date not after `today`.
bool valid(std::string_view text, Date today);
bool valid(std::string_view text);

// The label, the button with the shown date (or "Choose date") and, while open, the calendar.
// Choosing a day writes its stored form and closes the popup; "Clear birthday" empties the text.
void birthday_field(ui::toolkit::Ui &ui, std::string &text, bool english);
// The same with a fixed today.
void birthday_field(ui::toolkit::Ui &ui, std::string &text, bool english, Date today);

} // namespace birthday_picker
