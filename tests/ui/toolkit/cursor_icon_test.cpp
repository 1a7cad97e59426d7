// The pointer shape a pass asks for: the default unless a widget under the pointer sets one, and
// the text shape over an editable field.
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/text_buffer.hpp"
#include "ui/toolkit/text_edit.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cursor_icon_test {
namespace {

using namespace ui::toolkit;

TEST(CursorIcon, EachPassStartsFromTheDefault) {
  Headless h;
  const PassOutput &asked =
      h.run([](Context &ctx) { ctx.set_cursor_icon(CursorIcon::not_allowed); });
  EXPECT_EQ(asked.cursor_icon, CursorIcon::not_allowed);
  EXPECT_EQ(h.run([](Context &) {}).cursor_icon, CursorIcon::default_arrow);
}

TEST(CursorIcon, ATextFieldUnderThePointerShowsTheTextShape) {
  Headless h;
  std::string text = "hello";
  Rect field;
  const auto content = [&](Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(), ctx.screen_rect());
    PlainBuffer buffer(text);
    field = TextEdit::single_line(buffer).id(Id::from_text("field")).show(ui).response.rect;
  };
  h.run(content);
  h.move_pointer(field.center());
  EXPECT_EQ(h.run(content).cursor_icon, CursorIcon::text);
  h.move_pointer({field.max.x + 50, field.max.y + 50});
  EXPECT_EQ(h.run(content).cursor_icon, CursorIcon::default_arrow);
}

} // namespace
} // namespace cursor_icon_test
