// Profile appearance in a real window on the test's X server with Mesa's llvmpipe: the
// customization window with its background controls and the name effect editor on "fire" with
// particles, light and dark, as loose screenshots; and the largest background mesh (361 x 181
// vertices on a 760 x 400 band) drawn whole after other shapes, its far corner read back.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "screens/profile_windows.hpp"
#include "ui/profile_background.hpp"
#include "ui/toolkit/window_pass.hpp"

namespace profile_appearance_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using namespace ui::profile_background;

class ProfileAppearanceOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(780, 720);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    start(std::move(*store), std::nullopt);
  }
  // The window layer alone over a plain background.
  void draw(Context &c) override {
    ui::probe::begin_pass(c);
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background()).rect_filled(screen, {}, background_fill);
    if (band) {
      Painter p = c.layer_painter(LayerId::background());
      // Shapes before the band fill the draw list, so the mesh starts at a vertex offset.
      for (int i = 0; i < 400; ++i)
        p.circle_filled({5.0f + static_cast<float>(i % 40), 5.0f}, 2.0f,
                        Color32::from_rgb(250, 252, 255));
      paint_profile_background(p, {{0, 0}, {760, 400}}, *band, std::nullopt, {});
      return;
    }
    Ui root(c, LayerId::background(), Id::from_text("window-layer"), screen, screen);
    app->app_windows(root, screen, false, c.input().time);
  }

  Color32 background_fill = Color32::from_rgb(250, 252, 255);
  std::optional<ProfileBackground> band;
};

TEST_F(ProfileAppearanceOnScreen, TheControlsAndTheFireEffectEditorLightAndDark) {
  app::configure_style_for_theme(ctx, false);
  auto &p = app->profile_windows;
  p.profile_editor.username = "ann";
  p.profile_editor.username_start_color = Color32::from_rgb(0xE0, 0x24, 0x5E);
  p.profile_editor.username_end_color = Color32::from_rgb(0x2A, 0x6B, 0xE0);
  p.profile_editor.username_gradient = true;
  p.profile_editor.profile_background_mode = ProfileBackgroundMode::gradient2;
  p.profile_editor.profile_background_shape = ProfileBackgroundShape::cone;
  p.profile_editor.profile_background_colors[0] = Color32::from_rgb(0xD6, 0x58, 0x60);
  p.profile_editor.profile_background_colors[1] = Color32::from_rgb(0x78, 0x54, 0xDA);
  p.profile_editor.username_effect.style = shared::name_effects::NameStyle::fire;
  p.profile_editor.username_effect.particles = true;
  p.profile_customization_open = true;
  window->request_repaint();
  settle();
  ASSERT_NE(ui::probe::find(ctx, "profile-bg-shape#1"), nullptr);
  ASSERT_NE(ui::probe::find(ctx, "name-effect-density"), nullptr) << "fire's particle controls";
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "profile_customization_controls",
                                {.per_channel = 32, .differing_pixels = 600}));
  // Scrolled down to the effect editor and its preview.
  const auto *save = ui::probe::find(ctx, "customize-save");
  ASSERT_NE(save, nullptr);
  move_pointer(sx(save->rect.min.x + 40.0f), sy(save->rect.min.y - 120.0f));
  settle();
  for (int i = 0; i < 30; ++i) {
    press_button(5);
    release_button(5);
  }
  settle();
  const auto *preview = ui::probe::find(ctx, "name-effect-rotation-speed");
  ASSERT_NE(preview, nullptr);
  EXPECT_LT(preview->rect.max.y, save->rect.min.y) << "scrolled into view";
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "profile_customization_fire",
                                {.per_channel = 32, .differing_pixels = 700}));

  app->dark_mode = true;
  app::configure_style_for_theme(ctx, true);
  background_fill = Color32::from_rgb(18, 22, 28);
  window->request_repaint();
  settle();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "profile_customization_fire_dark",
                                {.per_channel = 32, .differing_pixels = 700}));
}

TEST_F(ProfileAppearanceOnScreen, TheLargestMeshDrawsWhole) {
  band = ProfileBackground{ProfileBackgroundMode::gradient4,
                           ProfileBackgroundShape::parallel,
                           {Color32::from_rgb(255, 0, 0), Color32::from_rgb(0, 255, 0),
                            Color32::from_rgb(0, 0, 255), Color32::from_rgb(255, 255, 0)}};
  window->request_repaint();
  settle();
  const RgbaImage shot = capture_window(window->native_handle());
  const auto at = [&](int x, int y) {
    const auto p = shot.at(x, y);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const float scale = static_cast<float>(shot.width) / 780.0f;
  const auto px = [&](float points) { return static_cast<int>(points * scale); };
  // Near the band's bottom-left corner: the fourth colour under the veil (1 - 42 / 255).
  const auto bottom_left = at(px(4), px(395));
  EXPECT_NEAR(bottom_left[0], 213, 12);
  EXPECT_NEAR(bottom_left[1], 213, 12);
  EXPECT_LT(bottom_left[2], 40);
  // The far corner, the mesh's last vertices: the third colour, and the second at the top.
  const auto bottom_right = at(px(755), px(395));
  EXPECT_LT(bottom_right[0], 40);
  EXPECT_LT(bottom_right[1], 40);
  EXPECT_NEAR(bottom_right[2], 213, 12);
  const auto top_right = at(px(755), px(4));
  EXPECT_LT(top_right[0], 40);
  EXPECT_NEAR(top_right[1], 213, 12);
  // Below the band, the window's own fill: the mesh spills nowhere.
  const auto below = at(px(200), px(420));
  EXPECT_GT(below[0], 240);
}

} // namespace
} // namespace profile_appearance_window_test
