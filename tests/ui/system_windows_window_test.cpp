// System surfaces on a real X server: a window thrown with the pointer through XTest glides on,
// and the gallery's surfaces section as its executable draws it, light and dark.
#include "support/gui/gui_harness.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
namespace sw = ui::system_windows;

struct CardScene {
  Id id = Id::from_text("thrown-card");
  Rect rect;
  void operator()(Context &ctx) {
    ctx.layer_painter(LayerId::background()).rect_filled(ctx.screen_rect(), {}, kWhite);
    const auto shown = sw::show_moving_window(
        ctx, id, sw::window(ctx, "Card").default_pos({20, 60}).default_width(100),
        [](Ui &ui) { ui.label("card"); });
    if (shown) rect = shown->response.rect;
  }
};

TEST(SystemWindowOnScreen, AThrownWindowGlidesOnAfterRelease) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(640, 300));
  ASSERT_TRUE(window);
  Context ctx;
  CardScene scene;
  serve_passes_until_quiet(*loop, ctx, scene);
  const auto at = window->position();
  const Rect before = scene.rect;
  ASSERT_GT(before.width(), 0.0f);

  int x = at[0] + static_cast<int>(before.min.x) + 10;
  const int y = at[1] + static_cast<int>(before.min.y) + 10;
  move_pointer(x, y);
  serve_passes_until_quiet(*loop, ctx, scene);
  press_button();
  serve_passes_until_quiet(*loop, ctx, scene);
  for (int step = 0; step < 8; ++step) {
    x += 25;
    move_pointer(x, y);
    const float was = scene.rect.min.x;
    serve_passes_until(*loop, ctx, scene, [&] { return scene.rect.min.x != was; });
  }
  const float held_at = scene.rect.min.x;
  EXPECT_GT(held_at, before.min.x + 150.0f);
  release_button();
  // The glide asks for frames until it comes to rest, about a second later.
  const auto at_rest = [&] {
    const auto motion = sw::find_surface(ctx, {Order::middle, scene.id});
    return motion && motion->velocity.x == 0.0f && scene.rect.min.x > held_at;
  };
  const auto deadline = std::chrono::steady_clock::now() + kQuietWithin;
  while (!at_rest() && std::chrono::steady_clock::now() < deadline)
    for (auto *w : loop->wait(std::chrono::milliseconds(200)))
      run_pass(*w, ctx, [&](Context &c) { scene(c); });
  EXPECT_TRUE(at_rest());
  EXPECT_GT(scene.rect.min.x, held_at + 10.0f) << "no glide after the throw";
  EXPECT_EQ(scene.rect.min.y, before.min.y);
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

TEST(GalleryScreenshot, SurfacesLightAndDark) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("velmora-gallery-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const bool dark : {false, true}) {
    const std::string name = dark ? "gallery_surfaces_dark" : "gallery_surfaces_light";
    const std::string png = (dir / (name + ".png")).string();
    const std::string command = quoted(VELMORA_GALLERY_PATH) + " --section surfaces" +
                                (dark ? " --dark" : "") + " --screenshot " + quoted(png);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto image = read_png(png);
    ASSERT_TRUE(image.has_value()) << png;
    EXPECT_TRUE(matches_reference(*image, name, {.per_channel = 24, .differing_pixels = 400}));
    // The gradient strip of the Notes window starts at the light palette's text colour, kept in
    // dark mode too; the window's primary text is light in dark mode.
    const auto strip = image->at(186, 126);
    EXPECT_LT(strip[0], 40) << name;
    EXPECT_LT(strip[2], 60) << name;
  }
  std::filesystem::remove_all(dir);
}

TEST(GalleryScreenshot, RefusesAnUnknownSection) {
  const std::string command = quoted(VELMORA_GALLERY_PATH) + " --section nowhere 2>/dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

} // namespace
