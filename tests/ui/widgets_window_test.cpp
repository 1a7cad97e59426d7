// The form fields in a real window driven through XTest: holding the password's eye shows the
// password only while the button is held there, and typing into a text field fills the caller's
// text. The gallery's widgets section and its fonts and icons sheets, as its executable draws
// them.
#include "support/gui/gui_harness.hpp"
#include "ui/form_fields.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;

// The scene run for each pass: it lays out the form again and hands its own strings to the fields,
// so the tests read what was typed straight from the scene.
struct FormScene {
  std::string name;
  std::string password = "hunter22";
  // Replaced in each pass; its rectangle tells a test where to click, so a pass must have run
  // before it is read.
  Response name_field;
  void operator()(Context &ctx) {
    ctx.layer_painter(LayerId::background()).rect_filled(ctx.screen_rect(), {}, kWhite);
    Ui ui(ctx, LayerId::background(), Id::from_text("form"), ctx.screen_rect().shrunk(20),
          ctx.screen_rect());
    name_field = form_fields::form_text(ui, "Name", name, "Your name");
    ui.add_space(8);
    form_fields::form_password(ui, "Password", password, "Password");
  }
};

class FormOnScreen : public ::testing::Test {
protected:
  void SetUp() override {
    loop = make_loop();
    ASSERT_TRUE(loop);
    window = make_window(*loop, small_window(360, 200));
    ASSERT_TRUE(window);
    // Lays the form out before a test body starts, as both tests look up a field's rectangle
    // first.
    serve_passes_until_quiet(*loop, ctx, scene);
    origin = window->position();
  }
  // Takes a point in window coordinates, adds the window's screen position and drops fractions,
  // then serves passes so that the shapes reflect the new pointer place.
  void pointer_to(Vec2 at) {
    move_pointer(origin[0] + static_cast<int>(at.x), origin[1] + static_cast<int>(at.y));
    serve_passes_until_quiet(*loop, ctx, scene);
  }
  // The password field: the last 32-point rectangle of the pass.
  Rect password_field() const {
    // Later matches overwrite earlier ones, which picks the password field because the scene draws
    // it after the name field.
    Rect found;
    if (const auto *shapes = ctx.find_layer_shapes(LayerId::background()))
      for (const ClippedShape &s : *shapes)
        if (const auto *r = std::get_if<RectShape>(&s.shape);
            r && std::abs(r->rect.height() - 32.0f) < 1e-3f)
          found = r->rect;
    return found;
  }
  // Looks for a text shape equal to the whole password; the label and hint "Password" differ from
  // "hunter22" and so don't count.
  bool password_in_plain_text() const {
    const std::size_t n = ctx.layer_shape_count(LayerId::background());
    const auto *shapes = ctx.find_layer_shapes(LayerId::background());
    for (std::size_t i = 0; shapes && i < n; ++i)
      if (const auto *t = std::get_if<TextShape>(&(*shapes)[i].shape);
          t && t->galley->job->text == scene.password)
        return true;
    return false;
  }

  // Declared before the window, so it is destroyed after the window made from it.
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  Context ctx;
  FormScene scene;
  std::array<int, 2> origin{};
};

TEST_F(FormOnScreen, HoldingTheEyeShowsThePassword) {
  const Rect field = password_field();
  ASSERT_GT(field.width(), 0.0f);
  // The eye sits 17 points in from the right edge at mid-height: an edge at 340 gives x = 323.
  const Vec2 eye{field.max.x - 17, field.center().y};
  pointer_to(eye);
  // Hovering alone must not reveal anything.
  EXPECT_FALSE(password_in_plain_text());
  press_button();
  serve_passes_until_quiet(*loop, ctx, scene);
  EXPECT_TRUE(password_in_plain_text());
  // The button stays down through both moves, so coming back to the eye must reveal the password
  // without a second press.
  pointer_to({field.min.x + 40, field.center().y});
  EXPECT_FALSE(password_in_plain_text()) << "held off the eye";
  pointer_to(eye);
  EXPECT_TRUE(password_in_plain_text());
  release_button();
  serve_passes_until_quiet(*loop, ctx, scene);
  EXPECT_FALSE(password_in_plain_text());
  // Pressing and dragging inside the field must leave its text alone.
  EXPECT_EQ(scene.password, "hunter22");
}

TEST_F(FormOnScreen, TypingIntoATextField) {
  pointer_to(scene.name_field.rect.center());
  press_button();
  release_button();
  serve_passes_until_quiet(*loop, ctx, scene);
  for (const char c : std::string("anna7"))
    type_character(c);
  // Waits for the text itself, since keys come through the X server and may take several passes;
  // the check after it prints what did arrive.
  serve_passes_until(*loop, ctx, scene, [&] { return scene.name == "anna7"; });
  EXPECT_EQ(scene.name, "anna7");
  press_keys({"BackSpace"});
  serve_passes_until(*loop, ctx, scene, [&] { return scene.name == "anna"; });
  EXPECT_EQ(scene.name, "anna");
}

// Names join section and theme, as in "gallery_widgets_dark"; a missing image ends the test, while
// a mismatch still lets the remaining shots be compared.
TEST(GalleryScreenshot, WidgetsFontsAndIcons) {
  const std::pair<std::string, bool> shots[] = {
      {"widgets", false}, {"widgets", true}, {"fonts", false}, {"icons", false}};
  for (const auto &[section, dark] : shots) {
    const std::string name = "gallery_" + section + (dark ? "_dark" : "_light");
    const auto image = gallery_screenshot(VELMORA_GALLERY_PATH, section, dark);
    ASSERT_TRUE(image.has_value()) << name;
    EXPECT_TRUE(matches_reference(*image, name, {.per_channel = 24, .differing_pixels = 400}));
  }
}

} // namespace
