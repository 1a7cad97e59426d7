// Text edits in a real window: keys typed through the X server end up in the field's buffer
// (the field they were typed into, when a click on another field waits for the same frame),
// the clipboard shortcuts go through the system clipboard, and the fields look as a user sees
// them (hint, selection with emoji, password dots, an input method's pre-edit).
#include "support/gui/gui_harness.hpp"
#include "ui/toolkit/color_emoji.hpp"
#include "ui/toolkit/embedded_fonts.hpp"
#include "ui/toolkit/gui_fixture.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace ui::toolkit;
using namespace velmora::testing::gui;

Ui root(Context &ctx) {
  const Rect inside = ctx.screen_rect().shrunk(10);
  Ui ui(ctx, LayerId::background(), Id::from_text("root"), inside, ctx.screen_rect());
  ui.painter().rect_filled(ctx.screen_rect(), {}, ctx.style().visuals.panel_fill);
  ui.style_mut().spacing.item_spacing.y = 8;
  return ui;
}

struct OneField {
  std::string text;
  TextEditOutput out;
  void operator()(Context &ctx) {
    Ui ui = root(ctx);
    PlainBuffer buffer(text);
    out = TextEdit::single_line(buffer).id(Id::from_text("typed")).desired_width(200).show(ui);
  }
};

struct TwoFields {
  std::string first;
  std::string second;
  TextEditOutput first_out;
  TextEditOutput second_out;
  void operator()(Context &ctx) {
    Ui ui = root(ctx);
    PlainBuffer a(first);
    first_out = TextEdit::single_line(a).id(Id::from_text("first")).desired_width(200).show(ui);
    PlainBuffer b(second);
    second_out = TextEdit::single_line(b).id(Id::from_text("second")).desired_width(200).show(ui);
  }
};

// A slow frame: keys typed into one field and a click on the next, with more keys, all wait for
// it. The click moves the focus only after the keys typed before it.
TEST(TextEditWindow, KeysTypedBeforeAClickStayInTheirField) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(240, 100));
  ASSERT_TRUE(window);
  window->focus();
  Context ctx;
  TwoFields scene;
  serve_passes_until_quiet(*loop, ctx, scene);
  ASSERT_TRUE(serve_passes_until(*loop, ctx, scene, [&] {
    return (SDL_GetWindowFlags(SDL_GetWindowFromID(window->id())) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }));
  const auto at = window->position();
  const Vec2 a = scene.first_out.response.rect.center();
  const Vec2 b = scene.second_out.response.rect.center();
  click(at[0] + static_cast<int>(a.x), at[1] + static_cast<int>(a.y));
  ASSERT_TRUE(
      serve_passes_until(*loop, ctx, scene, [&] { return scene.first_out.response.has_focus; }));
  // No frame runs while these arrive.
  for (const char ch : std::string("ann"))
    type_character(ch);
  click(at[0] + static_cast<int>(b.x), at[1] + static_cast<int>(b.y));
  for (const char ch : std::string("pw"))
    type_character(ch);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(serve_passes_until(*loop, ctx, scene, [&] {
    return scene.first == "ann" && scene.second == "pw";
  })) << "first \"" << scene.first << "\", second \"" << scene.second << "\"";
}

TEST(TextEditWindow, APasteTakesAtMostTheClipboardLimit) {
  auto loop = make_loop({});
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(120, 40));
  ASSERT_TRUE(window);
  // A two-byte character crosses the limit: the paste ends before it.
  const std::size_t limit = EventLoop::max_clipboard_bytes;
  const std::string huge = std::string(limit - 1, 'a') + "\xc3\xa9" + std::string(64, 'b');
  ASSERT_TRUE(EventLoop::set_clipboard_text(huge));
  const std::string pasted = EventLoop::clipboard_text();
  EXPECT_EQ(pasted.size(), limit - 1);
  EXPECT_EQ(pasted, huge.substr(0, limit - 1));
  ASSERT_TRUE(EventLoop::set_clipboard_text("short é"));
  EXPECT_EQ(EventLoop::clipboard_text(), "short é");
}

TEST(TextEditWindow, KeysTypedThroughTheXServerReachTheBuffer) {
  // Two seconds pass between frames, so every edit stands still long enough to be its own undo
  // point whatever the machine's speed.
  EventLoopOptions options;
  options.clock = [t = 0.0]() mutable { return t += 2.0; };
  auto loop = make_loop(std::move(options));
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(240, 60));
  ASSERT_TRUE(window);
  window->focus();
  Context ctx;
  OneField scene;
  serve_passes_until_quiet(*loop, ctx, scene);
  ASSERT_TRUE(serve_passes_until(*loop, ctx, scene, [&] {
    return (SDL_GetWindowFlags(SDL_GetWindowFromID(window->id())) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }));
  const auto at = window->position();
  const Vec2 c = scene.out.response.rect.center();
  click(at[0] + static_cast<int>(c.x), at[1] + static_cast<int>(c.y));
  ASSERT_TRUE(serve_passes_until(*loop, ctx, scene, [&] { return scene.out.response.has_focus; }));

  for (const char ch : std::string("hello7"))
    type_character(ch);
  EXPECT_TRUE(serve_passes_until(*loop, ctx, scene, [&] { return scene.text == "hello7"; }))
      << scene.text;
  press_keys({"BackSpace"});
  EXPECT_TRUE(serve_passes_until(*loop, ctx, scene, [&] { return scene.text == "hello"; }))
      << scene.text;
  // Select all, copy, go to the end and paste: through the system clipboard.
  press_keys({"Control_L", "a"});
  press_keys({"Control_L", "c"});
  EXPECT_TRUE(serve_passes_until(*loop, ctx, scene,
                                 [&] { return EventLoop::clipboard_text() == "hello"; }));
  press_keys({"End"});
  press_keys({"Control_L", "v"});
  EXPECT_TRUE(serve_passes_until(*loop, ctx, scene, [&] { return scene.text == "hellohello"; }))
      << scene.text;
  press_keys({"Control_L", "z"});
  EXPECT_TRUE(serve_passes_until(*loop, ctx, scene, [&] { return scene.text == "hello"; }))
      << scene.text;
}

// The four kinds of field a user meets, in the default dark look.
struct Sheet {
  std::string search;
  std::string message = "Good morning \U0001F44B\nsee you at ten \U0001F1E9\U0001F1EA";
  std::string password = "hunter2\U0001F600";
  std::string composing = "Type ";
  void operator()(Context &ctx) {
    Ui ui = root(ctx);
    PlainBuffer a(search);
    TextEdit::single_line(a)
        .id(Id::from_text("search"))
        .hint_text("Search chats")
        .desired_width(240)
        .show(ui);
    PlainBuffer b(message);
    TextEdit::multi_line(b)
        .id(Id::from_text("message"))
        .desired_width(240)
        .desired_rows(2)
        .show(ui);
    PlainBuffer c(password);
    TextEdit::single_line(c)
        .id(Id::from_text("password"))
        .password(true)
        .desired_width(240)
        .show(ui);
    PlainBuffer d(composing);
    TextEdit::single_line(d).id(Id::from_text("composing")).desired_width(240).show(ui);
  }
};

TEST(TextEditWindow, FieldsAsAUserSeesThem) {
  color_emoji::install(embedded_fonts::noto_color_emoji());
  for (const float zoom : {1.0f, 2.0f}) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    auto options = small_window(static_cast<int>(260 * zoom), static_cast<int>(160 * zoom));
    options.zoom = zoom;
    auto window = make_window(*loop, options);
    ASSERT_TRUE(window);
    Context ctx;
    Sheet sheet;
    // "morning" selected in the message; the last field has the focus and an input method
    // composing in it.
    TextEditState selected;
    selected.cursor_range = CCursorRange::two({5}, {12});
    selected.store(ctx, Id::from_text("message"));
    ctx.request_focus(Id::from_text("composing"));
    serve_passes_until_quiet(*loop, ctx, sheet);

    SDL_Event edit{};
    edit.type = SDL_TEXTEDITING;
    edit.edit.windowID = window->id();
    std::strcpy(edit.edit.text, "ni hao"); // pinyin before it becomes characters
    edit.edit.start = 6;
    SDL_PushEvent(&edit);
    serve_passes_until_quiet(*loop, ctx, sheet);
    EXPECT_EQ(sheet.composing, "Type ni hao");
    EXPECT_EQ(sheet.password, "hunter2\U0001F600");
    run_pass(*window, ctx, [&](Context &c) { sheet(c); });
    EXPECT_TRUE(matches_reference(window->renderer().read_frame(),
                                  zoom == 1.0f ? "text_edit_fields" : "text_edit_fields_zoom2",
                                  Tolerance{8, 40}));
  }
}

} // namespace
