// The birthday picker: the text forms and their checks against a fixed today, the calendar's
// weekday columns, and the field with its popup driven headless.
#include <gtest/gtest.h>

#include "screens/birthday_picker.hpp"
#include "support/headless_frame_host.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace bp = birthday_picker;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;

// Two days before the end of a month and a year, so 30 and 31 December 2026 are real dates that
// are still too late. Tests that pass it to the picker do not depend on the real clock.
constexpr bp::Date fixed_today{2026, 12, 29};

TEST(BirthdayPicker, ParseTakesThreePlainNumbersOfARealDateFrom1900) {
  struct Case {
    const char *text;
    std::optional<bp::Date> date;
  };
  // Four cases pass: outer spaces are trimmed, leading zeros may be missing, and each number may
  // carry one plus sign. A space inside, a second plus or a hex prefix makes the text no date.
  // 1900 has no 29 February because a century is a leap year only when 400 divides it, as it does
  // 2000.
  for (const Case &c : {
           // The months 4294967296 and 4294967297 are 2^32 and 2^32 + 1. Cut to 32 bits they would
           // read as 0 and 1, and the second would pass as January.
           Case{"2000-02-29", bp::Date{2000, 2, 29}},
           Case{" 1990-07-05 ", bp::Date{1990, 7, 5}},
           Case{"1900-1-1", bp::Date{1900, 1, 1}},
           Case{"+1990-+7-+5", bp::Date{1990, 7, 5}},
           Case{"1900-02-29", std::nullopt},
           Case{"2023-02-29", std::nullopt},
           Case{"1899-12-31", std::nullopt},
           Case{"1990-04-31", std::nullopt},
           Case{"1990-07-05-1", std::nullopt},
           Case{"1990--05", std::nullopt},
           Case{"-1990-1-1", std::nullopt},
           Case{"1990-4294967296-1", std::nullopt},
           Case{"1990-4294967297-1", std::nullopt},
           Case{"99999999999-1-1", std::nullopt},
           Case{"1990-07", std::nullopt},
           Case{"1990-0x7-05", std::nullopt},
           Case{"1990-++7-05", std::nullopt},
           Case{"1990- 7-05", std::nullopt},
           Case{"1990-13-01", std::nullopt},
           Case{"1990-12-00", std::nullopt},
           Case{"", std::nullopt},
       })
    EXPECT_EQ(bp::Date::parse(c.text), c.date) << c.text;
  EXPECT_EQ((bp::Date{1990, 7, 5}).stored(), "1990-07-05");
  EXPECT_EQ((bp::Date{1990, 7, 5}).shown(), "05.07.1990");
}

TEST(BirthdayPicker, ValidIsBlankOrADateNotAfterToday) {
  EXPECT_TRUE(bp::valid("", fixed_today));
  EXPECT_TRUE(bp::valid("   ", fixed_today));
  EXPECT_FALSE(bp::valid("x", fixed_today));
  EXPECT_FALSE(bp::valid("2026-12-30", fixed_today)) << "tomorrow";
  EXPECT_TRUE(bp::valid("2026-12-29", fixed_today)) << "today";
  EXPECT_FALSE(bp::valid("2027-01-01", fixed_today));
  EXPECT_TRUE(bp::valid("1900-01-01", fixed_today));
  // The real clock: today is valid, next year is not.
  const bp::Date now = bp::today();
  // The date is read before valid is called, so midnight passing in between leaves it in the past,
  // which is still valid.
  EXPECT_TRUE(bp::valid(now.stored()));
  EXPECT_FALSE(bp::valid(bp::Date{now.year + 1, 1, 1}.stored()));
}

TEST(BirthdayPicker, TheCalendarStartsEachMonthInItsWeekdayColumn) {
  // February 2021 starts on a Monday: no leading cell and exactly four rows.
  EXPECT_EQ(bp::first_day_column(2021, 2), 0);
  // 28 days from column 0 fill 28 cells, four full weeks with no padding.
  EXPECT_EQ(bp::month_cells(2021, 2).size(), 28u);
  EXPECT_EQ(bp::month_cells(2021, 2).front(), 1u);
  // August 2021 starts on a Sunday: six leading cells.
  EXPECT_EQ(bp::first_day_column(2021, 8), 6);
  // Six empty cells and 31 days make 37, padded at the end to 42, six weeks of seven. Day 1
  // therefore sits at index 6.
  const auto august = bp::month_cells(2021, 8);
  for (int i = 0; i < 6; ++i)
    EXPECT_FALSE(august[static_cast<std::size_t>(i)]);
  EXPECT_EQ(august[6], 1u);
  EXPECT_EQ(august.size(), 42u);
  EXPECT_EQ(bp::first_day_column(1900, 1), 0);  // a Monday
  EXPECT_EQ(bp::first_day_column(2000, 3), 2);  // a Wednesday
  EXPECT_EQ(bp::first_day_column(2026, 12), 1); // a Tuesday
  EXPECT_EQ(bp::days_in_month(2024, 2), 29u);
  EXPECT_EQ(bp::days_in_month(2100, 2), 28u);
}

class BirthdayField : public ::testing::Test {
protected:
  void SetUp() override {
    // The screen size and the recording are set before the first frame, because find reads what a
    // drawn frame recorded.
    host.headless().input().screen_rect = {{0, 0}, {500, 800}};
    ui::probe::set_recording(host.ctx(), true);
  }
  void frame() {
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      const auto screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("form"), screen.shrunk(20.0f),
                         screen);
      bp::birthday_field(ui, text, true, fixed_today);
    });
  }
  const ui::probe::Record *find(std::string_view id) { return ui::probe::find(host.ctx(), id); }
  // Draws once for a current rectangle, then gives the move, the press and the release a frame
  // each, so the field sees them as separate events. A missing widget ends this helper but not the
  // calling test.
  void click(std::string_view id) {
    frame();
    const auto *w = find(id);
    ASSERT_NE(w, nullptr) << id;
    auto &h = host.headless();
    h.move_pointer(w->rect.center());
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    h.set_button(PointerButton::primary, false);
    frame();
    frame(); // what the click changed, drawn
  }

  velmora::testing::HeadlessFrameHost host;
  std::string text;
  double time = 5.0;
};

TEST_F(BirthdayField, ADayIsWrittenInItsStoredFormAndTheFutureIsOffered) {
  text = "1990-07-05";
  click("birthday-button");
  ASSERT_NE(find("birthday-day-31"), nullptr) << "July 1990 shown";
  click("birthday-next");
  ASSERT_NE(find("birthday-day-31"), nullptr) << "August";
  EXPECT_EQ(find("birthday-day-32"), nullptr);
  click("birthday-day-9");
  EXPECT_EQ(text, "1990-08-09");
  EXPECT_EQ(find("birthday-day-1"), nullptr) << "the popup closed";

  // A future date opens on this year - 20; in this month the days after today are off.
  text = "2030-01-01";
  click("birthday-button");
  ASSERT_NE(find("birthday-day-31"), nullptr);
  // The popup opens on December 2006, so 20 * 12 = 240 steps end on December 2026, the month of
  // the fixed today.
  for (int i = 0; i < 20 * 12; ++i)
    click("birthday-next");
  ASSERT_NE(find("birthday-day-29"), nullptr);
  EXPECT_TRUE(find("birthday-day-29")->enabled);
  EXPECT_FALSE(find("birthday-day-30")->enabled);
  // The next month would begin on 1 January 2027, after today, so the calendar goes no further.
  EXPECT_FALSE(find("birthday-next")->enabled);
  click("clear-birthday");
  EXPECT_EQ(text, "");
  // An empty text has nothing to clear, so the button itself is gone in the frame drawn after the
  // click.
  EXPECT_EQ(find("clear-birthday"), nullptr);
}

} // namespace
