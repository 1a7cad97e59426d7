// The program's fonts in a real window, at one and two pixels per point: Latin, Cyrillic, colour
// emoji and a serif line, and a field over a GraphemeBuffer edited with keys typed through the X
// server (Backspace takes a whole flag, then a whole family).
#include "support/gui/gui_harness.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/toolkit/gui_fixture.hpp"
#include "ui/toolkit/text_edit.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;

// Draws a small sheet of text lines and one text field through real passes at zoom 1 and 2, and
// edits the field only with synthetic clicks and keys. The sheet is a callable that keeps the
// field's string and last output across passes, so the test can read the field's rectangle, focus
// and text from it. The order matters: fonts are installed before the first pass, the window has
// input focus before the click, and the field has focus before the keys.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string kFlag = "\U0001F1E9\U0001F1EA";
const std::string kGrin = "\U0001F600";

struct FontSheet {
  // The flag is two code points and the family five, three people with two joiners between them.
  // Deleting by code point would leave a partial emoji that equals neither of the strings the test
  // waits for.
  std::string field = "hi " + kGrin + kFamily + kFlag;
  TextEditOutput out;
  void operator()(Context &ctx) {
    const Rect inside = ctx.screen_rect().shrunk(8);
    Ui ui(ctx, LayerId::background(), Id::from_text("root"), inside, ctx.screen_rect());
    ui.painter().rect_filled(ctx.screen_rect(), {}, ctx.style().visuals.panel_fill);
    const Color32 text = ctx.style().visuals.widgets.inactive.fg_stroke.color;
    ui.label("Quick brown fox, 1234");
    ui.label("\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 "
             "\u0431\u0443\u043B\u043E\u043A");
    ui.label("Emoji \U0001F44B\U0001F3FD " + kFlag + " \u2764\uFE0F \u2764\uFE0E \u00A9 \u2022");
    const Rect serif = ui.allocate_space({inside.width(), 20});
    ui.painter().text(serif.min, {0, 0}, "A serif line, \u0441\u0435\u0440\u0438\u0444",
                      FontId{15, FontFamily::named(ui::emoji_fonts::kSerif)}, text);
    ui::grapheme_edit::GraphemeBuffer buffer(field);
    const Id id = Id::from_text("field");
    out = TextEdit::single_line(buffer).id(id).desired_width(200).show(ui);
    // Runs after show, because the edit writes to field through the buffer and this pass may
    // already have changed the text the cursor refers to.
    ui::grapheme_edit::normalize_cursor(ctx, id, field);
  }
};

TEST(EmojiFontsWindow, TextAndATypedFieldAtOneAndTwoPixelsPerPoint) {
  for (const float zoom : {1.0f, 2.0f}) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    auto options = small_window(static_cast<int>(230 * zoom), static_cast<int>(140 * zoom));
    options.zoom = zoom;
    auto window = make_window(*loop, options);
    ASSERT_TRUE(window);
    window->focus();
    Context ctx;
    ui::emoji_fonts::install(ctx);
    FontSheet sheet;
    serve_passes_until_quiet(*loop, ctx, sheet);
    ASSERT_TRUE(serve_passes_until(*loop, ctx, sheet, [&] {
      return (SDL_GetWindowFlags(SDL_GetWindowFromID(window->id())) & SDL_WINDOW_INPUT_FOCUS) != 0;
    }));

    const auto at = window->position();
    // The response rectangle is in points, while the window was sized in points times zoom. A
    // centre of (100, 90) therefore becomes an offset of (200, 180) at zoom 2, added to the
    // window's position.
    const Vec2 c = sheet.out.response.rect.center() * zoom;
    click(at[0] + static_cast<int>(c.x), at[1] + static_cast<int>(c.y));
    ASSERT_TRUE(
        serve_passes_until(*loop, ctx, sheet, [&] { return sheet.out.response.has_focus; }));
    press_keys({"End"});
    // Each Backspace takes one whole cluster: the flag, then the family.
    for (const std::string &left : {"hi " + kGrin + kFamily, "hi " + kGrin}) {
      press_keys({"BackSpace"});
      EXPECT_TRUE(serve_passes_until(*loop, ctx, sheet, [&] { return sheet.field == left; }))
          << sheet.field;
    }
    type_character('o');
    type_character('k');
    EXPECT_TRUE(serve_passes_until(*loop, ctx, sheet, [&] {
      return sheet.field == "hi " + kGrin + "ok";
    })) << sheet.field;
    serve_passes_until_quiet(*loop, ctx, sheet);

    run_pass(*window, ctx, [&](Context &cx) { sheet(cx); });
    EXPECT_TRUE(matches_reference(window->renderer().read_frame(),
                                  zoom == 1.0f ? "emoji_fonts_text" : "emoji_fonts_text_zoom2",
                                  Tolerance{8, 40}));
  }
}

} // namespace
