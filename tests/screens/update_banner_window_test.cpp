// The update banner at the top of the chat list in a real window on the test's X server, with a
// fixed frame clock: one loose screenshot of the banner per state, the banner under the pointer,
// and a click through XTest on a failed update that starts a check and takes the banner away.
#include "support/gui/gui_harness.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/messenger_app.hpp"
#include "common/clock.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
namespace st = app::update_state::status;
using client_core::localization::AppLanguage;

double fixed_time = 40.0;

app::update_manifest::UpdateManifest release() {
  app::update_manifest::UpdateManifest m;
  m.project = "messenger";
  m.version = "0.9.1";
  m.build = "2026.12.02";
  m.download_url = "files/pkg.AppImage";
  return m;
}

// What lies around the banner: its rectangle and a margin of 8 points.
// The sidebar's band where the banner shows, from 8 points above the list's first place.
RgbaImage banner_area(const RgbaImage &window, float list_top) {
  constexpr int left = 8, width = 344, height = 74;
  const int top = static_cast<int>(list_top) - 8;
  RgbaImage out{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto p = window.at(left + x, top + y);
      std::copy(p.begin(), p.end(), out.pixels.begin() + (y * width + x) * 4);
    }
  return out;
}

class UpdateBannerOnScreen : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    EventLoopOptions options;
    options.clock = [] { return fixed_time; };
    loop = make_loop(std::move(options));
    ASSERT_TRUE(loop);
    window = make_window(*loop, small_window(360, 210));
    ASSERT_TRUE(window);
    host = std::make_unique<TestFrameHost>(ctx);
    const std::vector<std::string> args{"Velmora"};
    auto core = velmora::testing::signed_in_core(false);
    client_core::models::NewChat chat;
    chat.remote_id = "r-design";
    chat.title = "Design team";
    chat.kind = client_core::models::ChatKind::group;
    chat.updated_at = common::clock::now_unix() - 2 * 3600; // "2h" all day
    ASSERT_TRUE(core.store().upsert_remote_chat(chat));
    app =
        app::MessengerApp::new_with_core(*host, args, std::nullopt, std::nullopt, std::move(core));
    app->language = AppLanguage::English;
    ui::probe::set_recording(ctx, true);
    settle();
    origin = window->position();
    // With no banner the list's first row takes the place a banner takes.
    for (const ui::probe::Record &record : ui::probe::records(ctx))
      if (record.id.starts_with("chat-row#")) list_top = record.rect.min.y;
    ASSERT_GT(list_top, 0.0f);
  }
  void TearDown() override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app && app->live_threads.running() != 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void draw(Context &c) {
    ui::probe::begin_pass(c);
    const Rect screen = c.screen_rect();
    Ui side(c, LayerId::background(), Id::from_text("side"), screen, screen);
    app->sidebar(side, c.input().time, 0);
  }
  // Frames until the window has nothing more to draw. The clock stays put, so the gradient's
  // drift and the dots hold still for the capture; hover fades end by the passes themselves.
  void settle() {
    int quiet = 0;
    for (int round = 0; round < 80 && quiet < 3; ++round) {
      const auto due = loop->wait(std::chrono::milliseconds(40));
      quiet = due.empty() ? quiet + 1 : 0;
      for (auto *w : due)
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
    }
  }
  // A few forced frames after a change of state made outside a pass.
  void redraw() {
    window->request_repaint();
    settle();
  }
  int sx(float x) const { return origin[0] + static_cast<int>(x); }
  int sy(float y) const { return origin[1] + static_cast<int>(y); }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  Context ctx;
  std::unique_ptr<TestFrameHost> host;
  std::unique_ptr<app::MessengerApp> app;
  std::array<int, 2> origin{};
  float list_top = 0;
};

TEST_F(UpdateBannerOnScreen, OneLookPerState) {
  move_pointer(sx(357), sy(list_top + 100)); // away from the banner and the row
  const app::update_package::DownloadedUpdate ready{
      release(), "/tmp/VelmoraSetup-0.9.1.AppImage", {}};
  struct Case {
    app::update_state::UpdateStatus status;
    AppLanguage language;
    const char *reference;
  };
  const std::vector<Case> cases{
      {st::Available{release()}, AppLanguage::English, "update_banner_available"},
      {st::Available{release()}, AppLanguage::Russian, "update_banner_available_ru"},
      {st::Downloading{release()}, AppLanguage::English, "update_banner_downloading"},
      {st::Ready{ready}, AppLanguage::English, "update_banner_ready"},
      {st::Installing{}, AppLanguage::English, "update_banner_installing"},
      {st::Failed{"Could not check updates: Couldn't connect to server while the download host "
                  "was away"},
       AppLanguage::English, "update_banner_failed"},
  };
  for (const Case &c : cases) {
    app->update.status = c.status;
    app->language = c.language;
    redraw();
    EXPECT_TRUE(matches_reference(banner_area(capture_window(window->native_handle()), list_top), c.reference,
                                  {.per_channel = 24, .differing_pixels = 400}))
        << c.reference;
  }
  // No banner: the list starts right under the header.
  app->update.status = st::UpToDate{};
  redraw();
  EXPECT_EQ(ui::probe::find(ctx, "update-banner"), nullptr);
  EXPECT_TRUE(matches_reference(banner_area(capture_window(window->native_handle()), list_top),
                                "update_banner_none",
                                {.per_channel = 24, .differing_pixels = 400}));
}

TEST_F(UpdateBannerOnScreen, TheBannerFirmsUpUnderThePointer) {
  app->update.status = st::Available{release()};
  move_pointer(sx(357), sy(list_top + 100));
  redraw();
  const RgbaImage resting = banner_area(capture_window(window->native_handle()), list_top);
  move_pointer(sx(180), sy(list_top + 28));
  redraw();
  const auto *banner = ui::probe::find(ctx, "update-banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->hovered);
  const RgbaImage hovered = banner_area(capture_window(window->native_handle()), list_top);
  // The fill's opacity rises from 210 to 244 over the sidebar's pale background: darker.
  const auto sum = [](const RgbaImage &image) {
    long total = 0;
    for (int x = 30; x < 300; ++x)
      for (const auto channel : {0, 1, 2})
        total += image.at(x, 50)[static_cast<std::size_t>(channel)];
    return total;
  };
  EXPECT_LT(sum(hovered), sum(resting));
}

TEST_F(UpdateBannerOnScreen, AClickOnAFailedUpdateChecksAgain) {
  // Nobody answers on this port: the check fails again, later.
  velmora::testing::ScopedEnv url("ORVANE_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/latest.json");
  app->update.status = st::Failed{"Update check worker stopped."};
  redraw();
  ASSERT_NE(ui::probe::find(ctx, "update-banner"), nullptr);
  click(sx(180), sy(list_top + 28));
  settle();
  EXPECT_TRUE(std::holds_alternative<st::Checking>(app->update.status));
  redraw();
  EXPECT_EQ(ui::probe::find(ctx, "update-banner"), nullptr);
}

} // namespace
