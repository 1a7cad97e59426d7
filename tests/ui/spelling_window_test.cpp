// The gallery's spelling section with the real dictionaries: as its executable draws it (an
// editor with two underlined words and the spelling section of its edit menu), and in a window
// of the test's own, where the worker's answer arrives without input and the pointer opens the
// Spelling and licences sub-menus.
#include "support/gui/gui_harness.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/gallery/gallery.hpp"
#include "ui/icons.hpp"
#include "ui/spelling.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace velmora::testing::gui;

// Pixels near the underline's red.
int underline_pixels(const ui::toolkit::RgbaImage &image) {
  int count = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const int r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
    if (std::abs(r - 0xDC) < 40 && std::abs(g - 0x41) < 40 && std::abs(b - 0x41) < 40) ++count;
  }
  return count;
}

TEST(GalleryScreenshot, AnEditorWithTwoUnderlinedWordsAndItsSpellingMenu) {
  for (const bool dark : {false, true}) {
    const std::string name = dark ? "gallery_spelling_dark" : "gallery_spelling_light";
    const auto image = gallery_screenshot(VELMORA_GALLERY_PATH, "spelling", dark);
    ASSERT_TRUE(image.has_value()) << name;
    EXPECT_GT(underline_pixels(*image), 20) << name << ": the misspelt words are underlined";
    EXPECT_TRUE(matches_reference(*image, name, {.per_channel = 24, .differing_pixels = 400}));
  }
}

struct GalleryScene {
  ui::gallery::GalleryState state;
  GalleryScene() { state.section = "spelling"; }
  void operator()(ui::toolkit::Context &ctx) { ui::gallery::draw(ctx, state); }
};

// Where a label of the gallery's menu (or one of its sub-menus) was painted, in window points.
std::optional<ui::toolkit::Rect> label_rect(ui::toolkit::Context &ctx, ui::toolkit::Id layer,
                                            std::string_view text) {
  using namespace ui::toolkit;
  if (const auto *shapes = ctx.find_layer_shapes({Order::foreground, layer}))
    for (std::size_t i = 0; i < ctx.layer_shape_count({Order::foreground, layer}); ++i)
      if (const auto *t = std::get_if<TextShape>(&(*shapes)[i].shape);
          t && t->galley->job && t->galley->job->text == text)
        return Rect::from_min_size(t->pos, t->galley->size());
  return std::nullopt;
}

TEST(SpellingOnScreen, TheAnswerArrivesWithoutInputAndThePointerOpensTheSubMenus) {
  using namespace ui::toolkit;
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(640, 440));
  ASSERT_TRUE(window);
  Context ctx;
  ui::emoji_fonts::install(ctx);
  ui::icons::warm_app_icons(ctx, window->renderer(),
                            ui::icons::icon_pixel_size(24, window->pixels_per_point()));
  GalleryScene scene;
  const Id editor = Id::from_text("gallery-spelling-editor");
  const auto underlined = [&] {
    const ui::spelling::Editor *record = ui::spelling::find_editor(ctx, editor);
    return record != nullptr && record->errors.size() == 2;
  };
  // Nothing but the worker's repaint brings the frame that shows its answer.
  ASSERT_TRUE(serve_passes_until(*loop, ctx, scene, underlined));
  serve_passes_until_quiet(*loop, ctx, scene);

  const auto origin = window->position();
  const auto point_at = [&](Rect r) {
    move_pointer(origin[0] + static_cast<int>(r.center().x),
                 origin[1] + static_cast<int>(r.center().y));
  };
  const Id menu = Id::from_text("gallery-spelling-menu");
  const auto spelling = label_rect(ctx, menu, "Spelling");
  ASSERT_TRUE(spelling);
  point_at(*spelling);
  const Id sub_menu = editor.with("spelling-menu");
  ASSERT_TRUE(serve_passes_until(*loop, ctx, scene, [&] {
    return label_rect(ctx, sub_menu, "Dictionary licenses").has_value();
  }));
  serve_passes_until_quiet(*loop, ctx, scene);
  point_at(*label_rect(ctx, sub_menu, "Dictionary licenses"));
  const Id licences = editor.with("spelling-licenses-menu");
  ASSERT_TRUE(serve_passes_until(*loop, ctx, scene, [&] {
    return label_rect(ctx, licences, "Dictionary licenses").has_value();
  }));
  serve_passes_until_quiet(*loop, ctx, scene);
  EXPECT_TRUE(matches_reference(window->renderer().read_frame(), "spelling_sub_menus",
                                {.per_channel = 24, .differing_pixels = 600}));
}

} // namespace
