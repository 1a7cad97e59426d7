// My profile, Add account and the customization window headless over a real signed-in store:
// the window sizes, the close rule of Add account while a creation runs, and the customization's
// snapshot and revert with its draft background files.
#include <gtest/gtest.h>

#include <thread>

#include "app/messenger_app.hpp"
#include "screens/profile_windows.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "ui/backgrounds.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace pw = screens::profile_windows;
namespace wl = screens::window_layer;
namespace fs = std::filesystem;
using app::MessengerApp;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

class ProfileWindows : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    host.headless().input().screen_rect = {{0, 0}, {1000, 800}};
    const std::vector<std::string> args{"Velmora"};
    app = MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt,
                                      velmora::testing::signed_in_core(false));
    app->language = client_core::localization::AppLanguage::English;
    ui::probe::set_recording(host.ctx(), true);
    ASSERT_TRUE(app->active_profile);
    frame();
  }
  // The linked accounts' load that My profile starts ends before the folder goes.
  void TearDown() override {
    for (int i = 0; i < 2000 && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void frame(double dt = 1.0 / 60.0) {
    time += dt;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      const Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), screen, screen);
      app->app_windows(ui, screen, false, h.now());
    });
  }
  void open_frames() {
    frame(1.0);
    frame(1.0);
  }
  Rect probe(const std::string &id) {
    const auto *found = ui::probe::find(host.ctx(), id);
    EXPECT_NE(found, nullptr) << id;
    return found ? found->rect : Rect::nothing();
  }
  void click(const std::string &id) {
    const Rect r = probe(id);
    auto &h = host.headless();
    h.move_pointer(r.center());
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    h.set_button(PointerButton::primary, false);
    frame();
  }
  void drag(const std::string &id, Vec2 by) {
    const Rect r = probe(id);
    auto &h = host.headless();
    h.move_pointer(r.center());
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    for (int i = 1; i <= 4; ++i) {
      h.move_pointer(r.center() + by * (static_cast<float>(i) / 4.0f));
      frame();
    }
    h.set_button(PointerButton::primary, false);
    frame();
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<MessengerApp> app;
  double time = 10.0;
};

TEST(ProfileWindowSizes, TheBoundsOfMyProfileAndTheCustomizationWindow) {
  const auto profile = pw::profile_window_bounds({1000, 800});
  EXPECT_EQ(profile.default_size, (Vec2{520, 520}));
  EXPECT_EQ(profile.min_size, (Vec2{180, 100}));
  EXPECT_EQ(profile.max_size, (Vec2{936, 704}));
  const auto small = pw::profile_window_bounds({400, 300});
  EXPECT_EQ(small.default_size, (Vec2{320, 204})) << "never above the maximum";
  const auto custom = pw::customization_window_bounds({1000, 800});
  EXPECT_EQ(custom.default_size, (Vec2{430, 560}));
  EXPECT_EQ(pw::customization_window_bounds({300, 200}).default_size, (Vec2{236, 104}));
  EXPECT_EQ(pw::customization_window_bounds({40, 50}).max_size, (Vec2{1, 1}));
}

TEST_F(ProfileWindows, MyProfileOpensAt520SquareAndStretchesInHeightOnly) {
  app->surfaces.profile_window = true;
  open_frames();
  ASSERT_TRUE(wl::current_size(host.ctx(), "my-profile"));
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 520}));
  drag("my-profile-resize", {-200, -900});
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 100}));
  drag("my-profile-resize", {300, 500});
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 600}));
  drag("my-profile-resize", {0, 150});
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 704}));
  click("my-profile-close");
  EXPECT_FALSE(app->surfaces.profile_window);
}

TEST_F(ProfileWindows, TheProfileEditorFollowsTheSignedInProfile) {
  EXPECT_EQ(app->profile_windows.profile_editor.username, app->active_profile->username);
  app->active_profile->username_color = "#112233";
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, "#112233");
  app->profile_windows.profile_editor.about = "typed";
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.about, "typed") << "copied only on a change";
}

TEST_F(ProfileWindows, ClosingUnsavedRestoresTheAppearanceAndRemovesItsDrafts) {
  const std::string before = app->profile_windows.profile_editor.username_color;
  const auto old_draft = ui::backgrounds::save_draft_background_image(
      {2, 2, std::vector<std::uint8_t>(16, 90)}, "earlier");
  ASSERT_TRUE(old_draft);
  app->profile_windows.profile_customization_open = true;
  open_frames();
  ASSERT_TRUE(app->profile_windows.appearance_snapshot);
  click("customize-name-colour#2");
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, pw::username_color_presets[2]);
  const auto draft = ui::backgrounds::save_draft_background_image(
      {2, 2, std::vector<std::uint8_t>(16, 200)}, "preview");
  ASSERT_TRUE(draft);
  app->profile_windows.profile_editor.profile_background_photo = *draft;

  click("profile-customization-close");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, before);
  EXPECT_EQ(app->profile_windows.profile_editor.profile_background_photo,
            app->active_profile->profile_background_photo);
  EXPECT_FALSE(fs::exists(*draft)) << "the preview's draft goes";
  EXPECT_TRUE(fs::exists(*old_draft)) << "an earlier draft stays";
}

TEST_F(ProfileWindows, ASavedChangeIsKeptAndAWindowClosedElsewhereIsReverted) {
  const std::string before = app->profile_windows.profile_editor.username_color;
  app->profile_windows.profile_customization_open = true;
  open_frames();
  app->profile_windows.profile_editor.username_color = "#E0572A";
  app->profile_windows.profile_customization_open = false;
  app->finish_customization(true);
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, "#E0572A");

  app->profile_windows.profile_editor.username_color = before;
  app->profile_windows.profile_customization_open = true;
  open_frames();
  app->profile_windows.profile_editor.username_color = "#2AAE6B";
  app->profile_windows.profile_customization_open = false; // closed by other code
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, before);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
}

TEST_F(ProfileWindows, AFailedSaveKeepsTheWindowAndItsError) {
  app->profile_windows.profile_customization_open = true;
  open_frames();
  click("customize-name-colour#1");
  click("customize-save"); // the endpoint is a closed port
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  EXPECT_TRUE(app->profile_windows.customization_error);
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, pw::username_color_presets[1]);
}

TEST_F(ProfileWindows, AddAccountCannotCloseWhileACreationRuns) {
  app->child_account_open = true;
  app->child_account_draft.first_name = "Kid";
  app->child_account_draft.password = "secret words";
  app->child_account_error = "earlier";
  auto sender = app->security_job.start();
  open_frames();
  click("child-account-close");
  EXPECT_TRUE(app->child_account_open) << "ignored while the job runs";
  EXPECT_EQ(app->child_account_draft.first_name, "Kid");
  app->security_job.clear();
  click("child-account-close");
  EXPECT_FALSE(app->child_account_open);
  EXPECT_TRUE(app->child_account_draft.first_name.empty());
  EXPECT_TRUE(app->child_account_draft.password.empty());
  EXPECT_FALSE(app->child_account_error);

  app->active_profile.reset();
  app->child_account_open = true;
  open_frames();
  EXPECT_EQ(ui::probe::find(host.ctx(), "child-account-close"), nullptr) << "only when signed in";
}

} // namespace
