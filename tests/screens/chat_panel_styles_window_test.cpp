// The chat panel's styled glass in a real window on the test's X server: the chat header and the
// composer over a light and then a dark wallpaper chosen from files, so their text turns dark and
// then light; and the style preview of both themes. Loose screenshots of each.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/messenger_app.hpp"
#include "common/clock.hpp"
#include "support/temp_home.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace chat_panel_styles_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;

// A wallpaper of soft diagonal bands around one grey level.
RgbaImage banded(int width, int height, int level, int swing) {
  RgbaImage image{width, height, {}};
  image.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double wave = std::sin((x + y) * 0.02);
      const auto c = [&](int shift) {
        return static_cast<std::uint8_t>(std::clamp(level + shift + swing * wave, 0.0, 255.0));
      };
      image.pixels.insert(image.pixels.end(), {c(-6), c(0), c(10), 255});
    }
  return image;
}

double luminance(const RgbaImage &image, int x, int y) {
  const auto p = image.at(x, y);
  return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
}

// The darkest and brightest points of a region, and its median.
struct Spread {
  double darkest = 1, brightest = 0, median = 0;
};
Spread spread_of(const RgbaImage &image) {
  std::vector<double> all;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      all.push_back(luminance(image, x, y));
  Spread s;
  if (all.empty()) return s;
  std::ranges::sort(all);
  s.darkest = all.front();
  s.brightest = all.back();
  s.median = all[all.size() / 2];
  return s;
}

class ChatPanelOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    window_layer = false;
    open_window(1000, 640);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    client_core::models::NewChat c;
    c.remote_id = "r-bob";
    c.title = "Bob";
    c.kind = ChatKind::direct;
    c.updated_at = now - 600;
    chat = store->upsert_remote_chat(c)->id;
    client_core::models::NewMessage m;
    m.chat_id = chat;
    m.server_message_id = "s-1";
    m.author_name = "bob";
    m.body = "The glass reads the wallpaper now.";
    m.sent_at = 1'700'000'000;
    m.status = MessageStatus::read;
    ASSERT_TRUE(store->insert_message(m));
    start(std::move(*store), chat);
    move_pointer(sx(990), sy(630));
    settle();
  }

  void choose(const std::string &name, const RgbaImage &image) {
    const std::string path = (velmora::testing::test_folder() / (name + ".png")).string();
    ASSERT_TRUE(write_png(path, image));
    app->choose_chat_wallpaper(ctx, path);
    ASSERT_TRUE(app->chat_wallpaper_texture) << "the wallpaper loads";
    ASSERT_NE(chat_panel_styles::wallpaper_sample(ctx, app->chat_wallpaper_texture->texture),
              nullptr);
    // A move of the pointer makes the window draw with the new wallpaper.
    ++choices;
    move_pointer(sx(980.0f + static_cast<float>(choices)), sy(632));
    settle();
  }
  int choices = 0;

  // The header's text column and the composer's input, as the window shows them.
  struct Parts {
    RgbaImage header, title, composer, input;
  };
  Parts capture() {
    const RgbaImage frame = settled_capture(window->native_handle());
    if (const char *dump = std::getenv("VELMORA_DUMP_FRAME")) write_png(dump, frame);
    const float ppp = ctx.pixels_per_point();
    const auto cut = [&](const Rect &r) {
      return crop(frame, static_cast<int>(r.min.x * ppp), static_cast<int>(r.min.y * ppp),
                  static_cast<int>(r.width() * ppp), static_cast<int>(r.height() * ppp));
    };
    Parts parts;
    const auto *title = ui::probe::find(ctx, "chat-header-open-info");
    const auto *controls = ui::probe::find(ctx, "chat-header-controls");
    const auto *input = ui::probe::find(ctx, "composer-input");
    const auto *send = ui::probe::find(ctx, "composer-send");
    const auto *attach = ui::probe::find(ctx, "composer-attach");
    EXPECT_TRUE(title && controls && input && send && attach);
    if (!(title && controls && input && send && attach)) return parts;
    const Rect header{title->rect.min, {controls->rect.max.x + 18, title->rect.max.y}};
    parts.header = cut(header);
    // The title and the subtitle, right of the avatar.
    parts.title = cut(Rect{{title->rect.min.x + 72, title->rect.min.y + 8},
                           {title->rect.min.x + 200, title->rect.max.y - 8}});
    parts.composer = cut(Rect{{attach->rect.min.x - 16, attach->rect.min.y - 14},
                              {send->rect.max.x + 16, attach->rect.max.y + 14}});
    parts.input = cut(input->rect);
    return parts;
  }

  void shot(const RgbaImage &image, const std::string &name) {
    EXPECT_TRUE(matches_reference(image, name, {.per_channel = 40, .differing_pixels = 800}));
  }

  int64_t chat = 0;
};

TEST_F(ChatPanelOnScreen, DarkTextOverALightWallpaperAndLightTextOverADarkOne) {
  choose("light-wallpaper", banded(1280, 800, 226, 18));
  const Parts light = capture();
  shot(light.header, "chat_panel_light_wallpaper_header");
  shot(light.composer, "chat_panel_light_wallpaper_composer");
  const Spread light_title = spread_of(light.title);
  EXPECT_GT(light_title.median, 0.45) << "a light ground";
  EXPECT_LT(light_title.darkest, 0.2) << "dark letters on it";

  choose("dark-wallpaper", banded(1280, 800, 34, 16));
  const Parts dark = capture();
  shot(dark.header, "chat_panel_dark_wallpaper_header");
  shot(dark.composer, "chat_panel_dark_wallpaper_composer");
  const Spread dark_title = spread_of(dark.title);
  EXPECT_LT(dark_title.median, 0.3) << "a dark ground";
  EXPECT_GT(dark_title.brightest, 0.75) << "light letters on it";
}

// The style page's preview of one theme, drawn alone in the window.
class StylePreviewOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(520, 200);
    ASSERT_FALSE(HasFatalFailure());
    settle();
    origin = window->position();
  }
  void draw(Context &c) override {
    c.set_visuals(dark ? Visuals::dark() : Visuals::light());
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {},
                     dark ? Color32::from_rgb(20, 27, 36) : Color32::from_rgb(250, 252, 255));
    Ui page(c, LayerId::background(), Id::from_text("style-page"), screen.shrunk(20),
            screen.shrunk(20));
    chat_panel_styles::preview(page, profile, english, dark);
  }
  void shot(const std::string &name) {
    // A move of the pointer (outside the preview) makes the window draw the new theme.
    ++shots;
    move_pointer(sx(500.0f - static_cast<float>(shots)), sy(195));
    settle();
    EXPECT_TRUE(matches_reference(settled_capture(window->native_handle()), name,
                                  {.per_channel = 40, .differing_pixels = 1500}));
  }
  chat_panel_styles::Profile profile;
  int shots = 0;
  bool dark = false;
  bool english = true;
};

TEST_F(StylePreviewOnScreen, BothThemesWithTheDefaultProfile) {
  shot("chat_style_preview_light");
  dark = true;
  english = false;
  shot("chat_style_preview_dark_ru");
}

} // namespace
} // namespace chat_panel_styles_window_test
