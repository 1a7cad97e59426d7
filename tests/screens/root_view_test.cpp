// The root view on a headless frame host: the screen each frame shows, the main screen's layout,
// the attachment menu and selection mode, the window layer's order, the in-app cards and the
// toast. The application state stands on a real SQLCipher store keyed through the in-memory
// keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/messenger_app.hpp"
#include "app/program.hpp"
#include "client_core/service/media_cache.hpp"
#include "screens/read_receipts.hpp"
#include "screens/root_view.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"

namespace {

namespace rv = screens::root_view;
using app::InAppMessageNotification;
using app::MessengerApp;
using app::WindowStep;
using ui::toolkit::Rect;
using velmora::testing::HeadlessFrameHost;

// Only the program's path and no options, so no test starts with a command-line request.
const std::vector<std::string> plain_args{"/usr/bin/Velmora"};

// ---- pure rules -------------------------------------------------------------------------------

TEST(RootViewScreen, TheFirstScreenOfThePrecedenceApplies) {
  struct Case {
    const char *name;
    rv::ScreenInputs in;
    rv::Screen expected;
  };
  // Starts from a state that would show the main screen: past the splash, signed in, no error and
  // no PIN. Each case then changes only the fields whose precedence it tests.
  auto with = [](auto change) {
    rv::ScreenInputs in;
    in.elapsed = 5.0;
    in.signed_in = true;
    change(in);
    return in;
  };
  const Case cases[] = {
      {"splash", with([](auto &in) {
         // Just under the splash's 2.42 seconds. The setup flag is set as well, to show that the
         // splash wins over it.
         in.elapsed = 2.41;
         in.initial_setup = true;
       }),
       rv::Screen::splash},
      {"setup over an error", with([](auto &in) {
         in.initial_setup = true;
         in.core_error = true;
       }),
       rv::Screen::initial_setup},
      {"core error", with([](auto &in) {
         in.core_error = true;
         in.signed_in = false;
       }),
       rv::Screen::core_error},
      {"no profile", with([](auto &in) {
         // A PIN means nothing without a profile, so the signed-out screen comes before the lock.
         in.signed_in = false;
         in.pin_enabled = true;
       }),
       rv::Screen::signed_out},
      {"young sign-in", with([](auto &in) {
         // At 0.37 seconds the transition still holds and covers the PIN lock too; the next case
         // shows it over at 0.38.
         in.since_sign_in = 0.37;
         in.pin_enabled = true;
       }),
       rv::Screen::sign_in_transition},
      {"sign-in over", with([](auto &in) { in.since_sign_in = 0.38; }), rv::Screen::main},
      {"pin locked", with([](auto &in) { in.pin_enabled = true; }), rv::Screen::pin_lock},
      {"pin unlocked", with([](auto &in) {
         in.pin_enabled = true;
         in.pin_unlocked = true;
       }),
       rv::Screen::main},
      {"just past the splash", with([](auto &in) { in.elapsed = 2.43; }), rv::Screen::main},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rv::choose_screen(c.in), c.expected) << c.name;
}

TEST(RootViewScreen, TheStartupFadeEndsAtThreeSeconds) {
  EXPECT_FLOAT_EQ(rv::startup_fade_opacity(2.42), 1.0f);
  EXPECT_NEAR(rv::startup_fade_opacity(2.43), 1.0 - 0.01 / 0.58, 1e-5);
  EXPECT_FLOAT_EQ(rv::startup_fade_opacity(3.0), 0.0f);
}

// The sidebar takes 31% of the width left of the docked panel, but at least 310. For 1100 that is
// 0.31 × 900 = 279, raised to 310; for 1600 it is 0.31 × 1240 = 384.4. A floating panel takes no
// width, so there it is 0.31 × 1100 = 341.
TEST(RootViewLayout, TheDockedPanelNarrowsOnAnElevenHundredPointWindow) {
  const rv::MainLayout docked = rv::main_layout(Rect{{0, 0}, {1100, 760}}, true);
  EXPECT_FLOAT_EQ(docked.panel_left, 900);
  ASSERT_TRUE(docked.info_panel);
  EXPECT_FLOAT_EQ(docked.info_panel->width(), 200);
  EXPECT_FLOAT_EQ(docked.sidebar.width(), 310);
  EXPECT_FLOAT_EQ(docked.main.min.x, 310);
  EXPECT_FLOAT_EQ(docked.main.max.x, 900);

  const rv::MainLayout wide = rv::main_layout(Rect{{0, 0}, {1600, 900}}, true);
  EXPECT_FLOAT_EQ(wide.panel_left, 1240);
  EXPECT_FLOAT_EQ(wide.sidebar.width(), 384.4f);
  const rv::MainLayout floating = rv::main_layout(Rect{{0, 0}, {1100, 760}}, false);
  EXPECT_FALSE(floating.info_panel);
  EXPECT_FLOAT_EQ(floating.panel_left, 1100);
  EXPECT_FLOAT_EQ(floating.sidebar.width(), 341);
}

// The first argument is the time since the reveal began, the second how far the element is already
// born. At time 0 the two areas stand 18 and 22 points off their places and slightly small; by 2
// seconds nothing of that is left.
TEST(RootViewLayout, TheRevealSettlesAndTheEntranceFactorFallsOverHalfASecond) {
  const rv::Reveal start = rv::reveal(0.0, 0.0f);
  EXPECT_FLOAT_EQ(start.entrance, 1.0f);
  EXPECT_FLOAT_EQ(start.sidebar_drop, 18.0f);
  EXPECT_FLOAT_EQ(start.main_drop, 22.0f);
  EXPECT_NEAR(start.sidebar_scale, 0.972f, 1e-6);
  const rv::Reveal settled = rv::reveal(2.0, 0.0f);
  EXPECT_FLOAT_EQ(settled.entrance, 0.0f);
  EXPECT_NEAR(settled.sidebar_scale, 1.0f, 1e-6);
  EXPECT_NEAR(settled.main_drop, 0.0f, 1e-5);
  // A born element shows the finished reveal at once.
  EXPECT_NEAR(rv::reveal(0.0, 1.0f).main_scale, 1.0f, 1e-6);
}

TEST(RootViewLayout, TheAttachmentMenuStaysInsideTheMainArea) {
  const Rect area{{0, 0}, {1180, 760}};
  // 365.8 is 31% of 1180, the left edge of the main area. The menu stands 16 points inside it, and
  // its top follows from the bottom edge: 760 - 62 - 302 - 10 = 386.
  const Rect menu = rv::attachment_menu_rect(area, 365.8f, 1180);
  EXPECT_FLOAT_EQ(menu.min.x, 365.8f + 16);
  EXPECT_FLOAT_EQ(menu.min.y, 760 - 62 - 302 - 10);
  EXPECT_FLOAT_EQ(menu.width(), 274);
  // A 100-point area has no room: the menu keeps to the left and top bounds.
  const Rect tiny = rv::attachment_menu_rect(Rect{{0, 0}, {100, 100}}, 310, 100);
  // The bounds are 8 points from the left edge of the main area and from the top: 310 + 8 = 318,
  // and 8.
  EXPECT_FLOAT_EQ(tiny.min.x, 318);
  EXPECT_FLOAT_EQ(tiny.min.y, 8);
}

TEST(InAppCards, VisibilityAndPlace) {
  // A card is half visible 0.09 seconds after it arrives and again 0.19 seconds before its end at
  // 7 seconds.
  EXPECT_FLOAT_EQ(rv::card_visibility(0.09), 0.5f);
  EXPECT_FLOAT_EQ(rv::card_visibility(3.0), 1.0f);
  EXPECT_NEAR(rv::card_visibility(6.81), 0.5f, 1e-5);
  EXPECT_NEAR(rv::card_visibility(7.0), 0.0f, 1e-6);
  const Rect area{{0, 0}, {1180, 760}};
  const Rect full = rv::card_rect(area, 0, 1.0f);
  const Rect half = rv::card_rect(area, 0, rv::card_visibility(6.81));
  EXPECT_FLOAT_EQ(full.max.x, 1180 - 18);
  // A card slides while it fades: at half visibility it stands 9 points to the right of its place.
  EXPECT_NEAR(half.min.x - full.min.x, 9.0f, 1e-3);
  // The second argument is the card's place in the stack, and each place is 87 points below the
  // one before.
  EXPECT_FLOAT_EQ(rv::card_rect(area, 1, 1.0f).min.y - full.min.y, 87);
  // The width stays between 260 and 342. In a 100-point area the lower bound wins, although the
  // card is then wider than the area.
  EXPECT_FLOAT_EQ(rv::card_width(Rect{{0, 0}, {100, 100}}), 260);
  EXPECT_FLOAT_EQ(rv::card_width(area), 342);
}

TEST(InAppCards, BodiesSplitAfterTheirLineLength) {
  // The narrowest card: tw = 176, 25 characters a line; the second line starts at its first
  // character that is not white space.
  const std::string body = "abcdefghijklmnopqrstuvwxy   zabcd";
  // The text has 84 points less than the card. The first 25 letters fill the line, the three
  // spaces after them are dropped, and "zabcd" begins the second line.
  const rv::CardBody narrow = rv::split_card_body(body, 260 - 84);
  EXPECT_EQ(narrow.first, "abcdefghijklmnopqrstuvwxy");
  ASSERT_TRUE(narrow.second);
  EXPECT_EQ(*narrow.second, "zabcd");
  // The widest card holds 36 characters on its first line.
  const std::string thirty_six(36, 'x');
  EXPECT_FALSE(rv::split_card_body(thirty_six, 342 - 84).second);
  EXPECT_TRUE(rv::split_card_body(thirty_six + "y", 342 - 84).second);
  // Cyrillic counts by character, not byte; a long rest is cut with "...".
  std::string cyrillic;
  for (int i = 0; i < 60; ++i)
    cyrillic += "ж";
  const rv::CardBody cut = rv::split_card_body(cyrillic, 176);
  // 25 letters of two bytes each. A cut by bytes would have ended the line in the middle of the
  // thirteenth letter.
  EXPECT_EQ(cut.first.size(), 25u * 2);
  ASSERT_TRUE(cut.second);
  EXPECT_TRUE(cut.second->ends_with("..."));
  EXPECT_EQ(rv::card_title_chars(176), 23u);
}

TEST(Toasts, WidthsAndVisibility) {
  // The arguments are the window's width and the number of characters. A toast is 238 to 288
  // points wide, but never more than the window less 28: 300 gives 272 and 100 gives 72.
  EXPECT_FLOAT_EQ(rv::toast_width(1180, 30), 288);
  EXPECT_FLOAT_EQ(rv::toast_width(300, 30), 272);
  EXPECT_FLOAT_EQ(rv::toast_width(1180, 2), 238);
  EXPECT_FLOAT_EQ(rv::toast_width(100, 30), 72); // below the minimum window: what fits
  // The fade out begins at 2.08 seconds and lasts 0.32. At 2.3 it has run for 0.22, which leaves
  // 0.3125.
  EXPECT_NEAR(rv::toast_visibility(2.3), 1.0 - 0.22 / 0.32, 1e-5);
  EXPECT_FLOAT_EQ(rv::toast_visibility(0.08), 0.5f);
  EXPECT_EQ(rv::toast_text_chars(288), 31u);
}

TEST(FrameClock, TheScriptedClockPutsEveryLaterFrameAtOneTime) {
  // The first call gives the first number, every later call the second, so all frames after the
  // first show the same moment.
  auto clock = app::program::frame_clock_from_text("0,10.5");
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock(), 0.0);
  EXPECT_EQ(clock(), 10.5);
  EXPECT_EQ(clock(), 10.5);
  // Exactly two numbers are needed. An empty, missing, third or non-numeric part gives no clock at
  // all, and neither does NaN.
  for (const char *bad : {"", "10", "a,1", "1,", "1,2,3", "nan,1"})
    EXPECT_FALSE(app::program::frame_clock_from_text(bad)) << bad;
}

// ---- frames -----------------------------------------------------------------------------------

class RootViewFrames : public ::testing::Test {
protected:
  // The in-memory keyring must be in place before a core is made, since the store is keyed through
  // it. The preview switch is global to the process and is set so that a test does not depend on
  // what ran earlier.
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    client_core::service::MEDIA_PREVIEWS_ENABLED.store(true);
  }
  // Jobs the frames started (the first read-receipt flush among them) end before the state goes.
  void TearDown() override {
    // Waits up to 5 seconds in all. app_ is tested first because a test may end before start() has
    // built it.
    for (int i = 0; i < 1000 && app_ && app().live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Takes either a core or the error that kept it from being made. It draws the frame at time 0
  // itself, so the times given to at() count from there, and anything that must hold for the first
  // frame has to be set before this call.
  void start(MessengerApp::CoreOrError core) {
    app_.emplace(MessengerApp::new_with_core(host_, plain_args, std::nullopt, std::nullopt,
                                             std::move(core)));
    // The steps are collected in the fixture, which is how the tests learn whether and in what
    // order the window layer ran.
    app().set_window_step_recorder([this](WindowStep step) { steps_.push_back(step); });
    at(0.0); // the first frame: the splash
  }
  void start_signed_in(bool with_pin = false) { start(velmora::testing::signed_in_core(with_pin)); }

  MessengerApp &app() { return app_->app(); }
  // The old steps are dropped first, so steps_ describes only the latest frame.
  void frame() {
    steps_.clear();
    host_.run_frame([this](app::FrameHost &h) { app_->ui(h); });
  }
  // One frame at `now` seconds of the frame clock.
  void at(double now) {
    host_.headless().input().time = now;
    frame();
  }
  // Press and release need a frame each, so a click takes three frames and lands 0.02 seconds
  // after `now`.
  void click_at(ui::toolkit::Vec2 pos, double now) {
    auto &h = host_.headless();
    h.move_pointer(pos);
    at(now);
    h.set_button(ui::toolkit::PointerButton::primary, true);
    at(now + 0.01);
    h.set_button(ui::toolkit::PointerButton::primary, false);
    at(now + 0.02);
  }
  // The window layer runs only over the main screen, so a frame without steps showed some other
  // screen.
  bool main_screen_drawn() const { return !steps_.empty(); }
  // Frames at `now` until the first read-receipt flush has answered and no job runs: its answer
  // reloads the chat list, which would drop a chat that lives only in memory.
  void settle_at(double now) {
    // The frame clock stays at `now` while real time passes, so cards and fades do not age during
    // the wait.
    for (int i = 0; i < 1000; ++i) {
      at(now);
      // Both conditions are needed: before the first flush has started, no job is running either.
      if (screens::read_receipts::state(host_.ctx()).flushed && app().live_threads.running() == 0)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the first frames' jobs did not end";
  }

  // host_ and keyring_ stand before app_ so that they are destroyed after it; the app is built on
  // the host.
  HeadlessFrameHost host_;
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  std::optional<app::LinuxMessengerApp> app_;
  std::vector<WindowStep> steps_;
};

TEST_F(RootViewFrames, TheWindowLayerRunsItsStepsInOrderOverTheMainScreenOnly) {
  start_signed_in();
  EXPECT_FALSE(main_screen_drawn()) << "the splash draws nothing else";
  // 2.41 and 2.43 lie on the two sides of the splash's end at 2.42.
  at(2.41);
  EXPECT_FALSE(main_screen_drawn());
  at(2.43);
  ASSERT_EQ(steps_.size(), static_cast<std::size_t>(app::window_step_count));
  // The steps are numbered from 1, so each one's place in the list is its number less one.
  for (int i = 0; i < app::window_step_count; ++i)
    EXPECT_EQ(static_cast<int>(steps_[i]), i + 1);
  // The later frames must not move the start time, from which the splash is measured.
  EXPECT_EQ(app().first_frame_time, 0.0);
}

TEST_F(RootViewFrames, ThePinLockHoldsTheMainScreenBackUntilUnlocked) {
  start_signed_in(true);
  at(5.0);
  EXPECT_FALSE(main_screen_drawn());
  // Set directly in place of typing a PIN; the next frame already shows the main screen.
  app().unlocked = true;
  at(5.1);
  EXPECT_TRUE(main_screen_drawn());
}

// The game proposal's card stands over the main window's corner, never over the PIN lock: its
// answer changes the account's catalog.
TEST_F(RootViewFrames, TheGameProposalWaitsBehindThePinLock) {
  start_signed_in(true);
  // Turned on before the frames, because the check for a missing button would prove nothing if no
  // widgets were recorded.
  ui::probe::set_recording(host_.ctx(), true);
  app().game_activity.proposal =
      game_activity::Candidate{"Moon Lake", "/home/u/Games/Moon Lake/run", true, std::nullopt};
  // Two frames on each side of the unlocking, so that a missing card is one held back and not one
  // still to be drawn.
  at(5.0);
  at(5.1);
  EXPECT_FALSE(ui::probe::find(host_.ctx(), "game-proposal-add"));
  app().unlocked = true;
  at(5.2);
  at(5.3);
  EXPECT_TRUE(ui::probe::find(host_.ctx(), "game-proposal-add"));
}

TEST_F(RootViewFrames, AnErrorOfAnyLengthStaysOnTheErrorScreen) {
  // The core is replaced by an error 20,000 characters long, all of which must stay in the app's
  // state.
  start(std::unexpected(client_core::service::CoreError::message(std::string(20'000, 'e'))));
  ASSERT_TRUE(app().core_error);
  EXPECT_NE(app().core_error->find(std::string(20'000, 'e')), std::string::npos);
  // Well past the splash, so the error is now what keeps the main screen away.
  at(5.0);
  EXPECT_FALSE(main_screen_drawn());
  // The heading and the text are painted on the root frame's layer.
  EXPECT_GT(host_.headless().shapes(ui::toolkit::LayerId::background()).size(), 2u);
}

TEST_F(RootViewFrames, ASignInShowsTheSignedOutScreenFirstThenRevealsTheMainScreen) {
  start_signed_in();
  at(5.0);
  // The frame at 6.0 uses up this flag and takes its own time as the start of the transition. It
  // still shows no main screen.
  app().sign_in_succeeded = true;
  at(6.0);
  EXPECT_FALSE(app().sign_in_succeeded);
  EXPECT_EQ(app().auth_success_started_at, 6.0);
  EXPECT_FALSE(main_screen_drawn());
  // The transition asks for the next frame at once, otherwise the animation would stand still
  // until some input came.
  EXPECT_EQ(host_.last_repaint(), std::chrono::milliseconds(0));
  // 0.39 seconds in, the main screen is already drawn under the overlay, which still has its start
  // time.
  at(6.39);
  EXPECT_TRUE(main_screen_drawn());
  EXPECT_TRUE(app().auth_success_started_at);
  at(6.93);
  EXPECT_FALSE(app().auth_success_started_at) << "the overlay ends at 0.92 s";
}

TEST_F(RootViewFrames, EscapeLeavesSelectionModeAndEmptiesTheSelection) {
  start_signed_in();
  app().selection_mode = true;
  app().selected_message_ids = {1, 2, 3};
  // The key waits in the input until the next frame reads it.
  host_.headless().press_key(ui::toolkit::Key::escape);
  at(5.0);
  EXPECT_FALSE(app().selection_mode);
  EXPECT_TRUE(app().selected_message_ids.empty());
}

TEST_F(RootViewFrames, TheAttachmentMenuIgnoresEarlyClicksOutsideAndClosesOnEscape) {
  start_signed_in();
  at(5.0);
  app().surfaces.attachment_menu = true;
  // The menu measures clicks outside from this time: 0.10 seconds after it the click is ignored,
  // 0.20 seconds after it the menu closes.
  app().attachment_menu_opened_at = 5.0;
  const ui::toolkit::Vec2 outside{700, 40};
  click_at(outside, 5.08); // the click lands at +0.10 s
  EXPECT_TRUE(app().surfaces.attachment_menu);
  click_at(outside, 5.18); // at +0.20 s
  EXPECT_FALSE(app().surfaces.attachment_menu);

  app().surfaces.attachment_menu = true;
  app().attachment_menu_opened_at = 6.0;
  host_.headless().press_key(ui::toolkit::Key::escape);
  // Escape has no such waiting time and closes the menu 0.01 seconds after it opened.
  at(6.01);
  EXPECT_FALSE(app().surfaces.attachment_menu);
}

TEST_F(RootViewFrames, CardsExpireAfterSevenSeconds) {
  start_signed_in();
  // The last value is the arrival time on the frame clock. 6.81 seconds later the card is fading
  // but still in the list; at 7.01 it is removed.
  app().in_app_notifications.push_back({"m1", "Bo", "hello", std::nullopt, std::nullopt, 3.0});
  at(3.0 + 6.81);
  EXPECT_EQ(app().in_app_notifications.size(), 1u);
  at(3.0 + 7.01);
  EXPECT_TRUE(app().in_app_notifications.empty());
}

TEST_F(RootViewFrames, ACardClickOpensItsChatAndRemovesOnlyThatCard) {
  start_signed_in();
  ui::probe::set_recording(host_.ctx(), true);
  // The number before the time is the chat to open. The third card has none.
  app().in_app_notifications = {
      {"m1", "Bo", "first", std::nullopt, 41, 4.0},
      {"m2", "Cy", "second", std::nullopt, 42, 4.0},
      {"m3", "Di", "third", std::nullopt, std::nullopt, 4.0},
  };
  // Chat 42 exists only here, so the first flush's reload has to be over before the click selects
  // it.
  settle_at(5.0);
  const ui::probe::Record *second = ui::probe::find(host_.ctx(), "in-app-message-notification#m2");
  ASSERT_NE(second, nullptr);
  // The first card's top is at 58, and the second stands one place of 87 below it.
  EXPECT_FLOAT_EQ(second->rect.min.y, 58 + 87);
  click_at(second->rect.center(), 5.1);
  ASSERT_EQ(app().in_app_notifications.size(), 2u);
  EXPECT_EQ(app().in_app_notifications[0].server_message_id, "m1");
  EXPECT_EQ(app().in_app_notifications[1].server_message_id, "m3");
  EXPECT_EQ(app().current_chat_id, 42);

  // No chat: the card only goes. It moved up into the free place.
  at(5.5);
  // Looked up anew, since the card has moved and frames have been drawn since the earlier lookup.
  const ui::probe::Record *third = ui::probe::find(host_.ctx(), "in-app-message-notification#m3");
  ASSERT_NE(third, nullptr);
  EXPECT_FLOAT_EQ(third->rect.min.y, 58 + 87);
  click_at(third->rect.center(), 6.0);
  ASSERT_EQ(app().in_app_notifications.size(), 1u);
  // A card without a chat leaves the open chat as it was.
  EXPECT_EQ(app().current_chat_id, 42);
}

TEST_F(RootViewFrames, CloseAllTakesEveryCardEvenOneStillFadingIn) {
  start_signed_in();
  ui::probe::set_recording(host_.ctx(), true);
  app().in_app_notifications = {
      {"m1", "Bo", "first", std::nullopt, 41, 1.0},
      {"m2", "Cy", "second", std::nullopt, 42, 5.0},
  };
  // At this moment the second card has just arrived and has no visibility yet, while the first is
  // fully shown.
  at(5.0);
  const ui::probe::Record *close_all = ui::probe::find(host_.ctx(), "in-app-close-all");
  ASSERT_NE(close_all, nullptr);
  EXPECT_FLOAT_EQ(close_all->rect.width(), 124);
  click_at(close_all->rect.center(), 5.02);
  // Clicking the button must not also count as a click on a card, so no chat may have opened
  // either.
  EXPECT_TRUE(app().in_app_notifications.empty());
  EXPECT_FALSE(app().current_chat_id);
}

TEST_F(RootViewFrames, AToastIsClearedAfterItsTime) {
  start_signed_in();
  app().show_toast("Copied", 5.0);
  // A toast lives 2.4 seconds: at 2.3 it is fading but still set, at 2.41 it is gone.
  at(5.0 + 2.3);
  EXPECT_TRUE(app().toast);
  at(5.0 + 2.41);
  EXPECT_FALSE(app().toast);
}

TEST_F(RootViewFrames, TheSecretCopiedFlagBecomesAToast) {
  start_signed_in();
  app().language = client_core::localization::AppLanguage::English;
  // The flag is a temporary value in the toolkit's context, so code without access to the app can
  // ask for this toast.
  host_.ctx().insert_temp(ui::toolkit::Id::from_text(rv::secret_copied_flag), true);
  at(5.0);
  ASSERT_TRUE(app().toast);
  EXPECT_EQ(app().toast->text, "Secret copied");
  // The frame must remove the flag, or each later frame would show the toast again.
  EXPECT_EQ(host_.ctx().get_temp<bool>(ui::toolkit::Id::from_text(rv::secret_copied_flag)),
            nullptr);
}

TEST_F(RootViewFrames, AHundredPointWindowDrawsCardsAndToastsWithoutTrouble) {
  // Set before the start, so the splash is drawn at this size too.
  host_.headless().input().screen_rect = Rect{{0, 0}, {100, 100}};
  start_signed_in();
  app().in_app_notifications.push_back(
      {"m1", std::string(300, 'T'), std::string(500, 'b'), std::nullopt, 1, 4.0});
  app().show_toast(std::string(400, 't'), 4.5);
  app().surfaces.attachment_menu = true;
  at(5.0);
  EXPECT_TRUE(main_screen_drawn());
  // A card that does not fit is still kept; only its age removes it.
  EXPECT_EQ(app().in_app_notifications.size(), 1u);
}

TEST_F(RootViewFrames, AProbeFileGetsOneLineAFrameWithIdsButNoTexts) {
  const auto file = velmora::testing::test_folder() / "probe.jsonl";
  // Set before the app starts, so the splash's frame is written too. That frame and the one at 5.0
  // make the two lines expected below. The variable holds until the end of the test.
  const velmora::testing::ScopedEnv probe("VELMORA_PROBE_FILE", file.string());
  start_signed_in();
  app().in_app_notifications.push_back({"m7", "Bo", "a private preview", std::nullopt, 3, 4.0});
  at(5.0);
  // The file is read while the app is still running, so each line has to be on disk by the end of
  // its frame.
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("in-app"), std::string::npos) << "the splash has no cards";
  EXPECT_NE(lines[1].find("\"in-app-message-notification#m7\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"in-app-close-all\""), std::string::npos);
  // The card's id may be written, but not the text of its message.
  EXPECT_EQ(lines[1].find("private preview"), std::string::npos);
}

TEST_F(RootViewFrames, TrFindsATranslationAndFallsBackToTheBuiltInPair) {
  start_signed_in();
  const auto folder = velmora::testing::test_folder() / "locales";
  std::filesystem::create_directories(folder);
  // The English text is the key. This entry differs from the Russian text passed to tr, so the
  // result shows which of the two was used.
  std::ofstream(folder / "ru.json") << R"({"Close all": "Закрыть всё сразу"})";
  std::ofstream(folder / "en.json") << "{}";
  app().texts = std::make_unique<client_core::localization::LocalizationCache>(
      "ru", std::vector<std::filesystem::path>{folder});
  app().language = client_core::localization::AppLanguage::Russian;
  EXPECT_EQ(app().tr("Закрыть все", "Close all"), "Закрыть всё сразу");
  // With no entry for the key, the language picks one of the two arguments: the first for Russian,
  // the second for English.
  EXPECT_EQ(app().tr("Ключа нет ни в одной таблице", "A key in no table"),
            "Ключа нет ни в одной таблице");
  app().language = client_core::localization::AppLanguage::English;
  EXPECT_EQ(app().tr("Ключа нет ни в одной таблице", "A key in no table"), "A key in no table");
}

} // namespace
