// The application state's construction, its frame logic and the repaint schedule, on a headless
// frame host; the stores are real SQLCipher files keyed through the in-memory keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/root_window.hpp"

namespace {

using namespace std::chrono_literals;
using app::FrameStep;
using app::MessengerApp;
using client_core::service::MEDIA_PREVIEWS_ENABLED;
using velmora::testing::HeadlessFrameHost;
namespace options = app::install_options;
namespace command = app::command;

// Builds MessengerApp on a scripted host, runs single frames and then reads three things: the
// state's fields, the commands the host recorded and the last repaint delay it was asked for. By
// default build() hands over a store error, so no account exists; tests that need the signed-in
// branches pass signed_in_core or just emplace active_profile. The pass-order tests go through
// RecordedApp, which collects the steps of one frame. Construction and frames write process-wide
// flags, so the fixture resets them before each test.
const std::vector<std::string> plain_args{"/usr/bin/Velmora"};

// Kept in one function so that the status of an app without a store can be compared with the very
// error it was built from.
client_core::service::CoreError store_error() {
  return client_core::service::CoreError::message("database error: the keyring is locked");
}

// With only a host given, the app gets a failed store and so no account. The parameter order
// differs from new_with_core, where the slug comes before the core. The chat link receiver is
// fixed to none here; the test of chat links calls new_with_core itself.
std::unique_ptr<MessengerApp> build(HeadlessFrameHost &host,
                                    const std::vector<std::string> &args = plain_args,
                                    MessengerApp::CoreOrError core = std::unexpected(store_error()),
                                    std::optional<std::string> slug = std::nullopt) {
  return MessengerApp::new_with_core(host, args, std::move(slug), std::nullopt, std::move(core));
}

using velmora::testing::signed_in_core;

class MessengerAppTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    // Both flags outlive a test when tests share a process: a hand-off left set would unlock the
    // next start with a PIN, and previews left off by a minimised or hidden window would fail the
    // background start test.
    account_ui::UNLOCK_HANDOFF.store(false);
    MEDIA_PREVIEWS_ENABLED.store(true);
  }
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
};

// ---- construction ------------------------------------------------------------------------------

TEST_F(MessengerAppTest, DamagedOptionsAreRestoredFromTheBackup) {
  options::Options saved;
  // The three values are the opposite of the defaults that the next test lists, so falling back to
  // the defaults instead of the backup would fail every expectation.
  saved.insert_or_assign("Language", "en");
  saved.insert_or_assign("DarkMode", true);
  saved.insert_or_assign("NotificationsEnabled", false);
  ASSERT_TRUE(options::write_install_options(saved));
  // Only the main file is overwritten. Its object is cut off after the comma, so it cannot parse,
  // and its "ru" contradicts the saved "en": a reader that salvaged the fragment would fail the
  // language check.
  std::ofstream(options::install_options_path(), std::ios::trunc) << "{\"Language\": \"ru\",";

  HeadlessFrameHost host;
  const auto app = build(host);
  EXPECT_TRUE(app->english());
  EXPECT_TRUE(app->dark_mode);
  EXPECT_FALSE(app->notifications_enabled);
}

TEST_F(MessengerAppTest, OptionValuesAndDefaults) {
  {
    // Nothing has been saved by this test yet, so this block sees the defaults.
    HeadlessFrameHost host;
    const auto app = build(host);
    EXPECT_FALSE(app->english());
    EXPECT_FALSE(app->dark_mode);
    EXPECT_TRUE(app->notifications_enabled);
    EXPECT_TRUE(app->audio.receive_calls_on_device);
    EXPECT_EQ(app->next_update_check, 8.0);
    EXPECT_EQ(app->new_chat.link_suffix.size(), 8U);
    // The link is compared with the suffix field, so the two must come from the same suffix; a
    // link made from a second one would fail.
    EXPECT_TRUE(app->new_chat.public_link.ends_with("/chat-" + app->new_chat.link_suffix));
  }
  options::Options saved;
  saved.insert_or_assign("MicrophonePermissionExpiresAt", 1'000); // long past
  saved.insert_or_assign("CameraPermissionExpiresAt", 1'000);
  saved.insert_or_assign("ChatWallpaper", "  aurora  ");
  ASSERT_TRUE(options::write_install_options(saved));
  HeadlessFrameHost host;
  const auto app = build(host);
  // The two expiries load differently. A microphone time in the past is dropped to 0, while the
  // camera's is kept as stored, so a camera value other than 0 does not by itself mean that the
  // permission still holds.
  EXPECT_EQ(app->microphone_permission_expires_at, 0);
  EXPECT_EQ(app->camera_permission_expires_at, 1'000);
  // The blanks around the stored name are trimmed on loading.
  EXPECT_EQ(app->chat_wallpaper, "aurora");

  // An expiry that is no JSON integer grants nothing.
  saved.insert_or_assign("MicrophonePermissionExpiresAt", 4.5e9);
  saved.insert_or_assign("CameraPermissionExpiresAt", "4000000000");
  ASSERT_TRUE(options::write_install_options(saved));
  HeadlessFrameHost again;
  const auto reread = build(again);
  EXPECT_EQ(reread->microphone_permission_expires_at, 0);
  // The camera's past values survive loading, as 1000 did above, so this 0 can only come from the
  // rule about the type: a string of digits is not converted.
  EXPECT_EQ(reread->camera_permission_expires_at, 0);
}

TEST_F(MessengerAppTest, WithoutAStoreTheStateKeepsTheError) {
  HeadlessFrameHost host;
  const auto app = build(host);
  EXPECT_FALSE(app->core);
  EXPECT_EQ(app->status, store_error().to_string());
  EXPECT_FALSE(app->signed_in());
  // Without a store no PIN was read, so nothing holds the start back; the error stands in the
  // status instead.
  EXPECT_TRUE(app->unlocked);
}

TEST_F(MessengerAppTest, APinLocksTheStartUnlessAnAccountSwitchHandedOff) {
  {
    HeadlessFrameHost host;
    // The argument true gives the stored account a PIN, which is what locks this start.
    const auto app = build(host, plain_args, signed_in_core(true));
    ASSERT_TRUE(app->signed_in());
    EXPECT_TRUE(app->pin_state.enabled);
    EXPECT_FALSE(app->unlocked);
    EXPECT_NE(app->status.find(" | Platform adapter: linux | data: ~/.local/share/orvane"),
              std::string::npos);
  }
  account_ui::UNLOCK_HANDOFF.store(true);
  HeadlessFrameHost host;
  // The first app ended with its block, but its account folder is still on disk. It is removed so
  // that the second signed_in_core starts from an empty folder instead of the first account.
  std::filesystem::remove_all(velmora::testing::test_folder() / "account");
  const auto app = build(host, plain_args, signed_in_core(true));
  EXPECT_TRUE(app->unlocked);
  // The hand-off works once: the start that uses it clears it, so a later start with a PIN locks
  // again.
  EXPECT_FALSE(account_ui::UNLOCK_HANDOFF.load());
}

TEST_F(MessengerAppTest, BackgroundStartWithoutATrayShowsTheWindow) {
  HeadlessFrameHost host;
  const auto app = build(host, {"/usr/bin/Velmora", "--background"});
  // The option asks for a hidden start, but without a tray there would be no way back to the
  // window, so the state must not count itself as hidden.
  EXPECT_FALSE(app->hidden_in_tray);
  EXPECT_TRUE(MEDIA_PREVIEWS_ENABLED.load());
  // Exactly one command, and it must be the last one recorded: std::get throws if any other kind
  // follows it.
  ASSERT_EQ(host.count<command::Visible>(), 1U);
  EXPECT_TRUE(std::get<command::Visible>(host.commands().back().command).visible);
}

TEST_F(MessengerAppTest, CommandLineOpensTheSetupAndTheStartUpChat) {
  HeadlessFrameHost host;
  const auto app = build(host, {"/usr/bin/Velmora", "--first-run-setup"},
                         std::unexpected(store_error()), "team");
  // The setup and the requested chat are held side by side; opening the setup does not drop the
  // slug, which arrives as its own argument and not inside args.
  ASSERT_TRUE(app->first_run_setup);
  EXPECT_EQ(app->first_run_setup->language, app->language);
  EXPECT_EQ(app->requested_chat_slug, "team");
}

// ---- the repaint schedule ----------------------------------------------------------------------

TEST(RepaintSchedule, FirstMatchingRowDecides) {
  using app::RepaintInputs;
  // Ten seconds lies past the start-up period. Within it the 33 ms rate applies, as the "start"
  // row shows, and would hide what a row's own change does.
  const auto after_start = [] {
    RepaintInputs in;
    in.since_first_frame = 10;
    return in;
  };
  // A row changes the inputs through set and names the delay it expects; nullopt means that no
  // timed frame is asked for at all.
  struct Row {
    const char *name;
    std::function<void(RepaintInputs &)> set;
    std::optional<std::chrono::milliseconds> expected;
  };
  const std::vector<Row> rows{
      {"idle", [](RepaintInputs &) {}, std::nullopt},
      {"start", [](RepaintInputs &in) { in.since_first_frame = 0.5; }, 33ms},
      {"surface", [](RepaintInputs &in) { in.surface_open = true; }, 33ms},
      {"toast", [](RepaintInputs &in) { in.toast_shown = true; }, 33ms},
      {"in-app", [](RepaintInputs &in) { in.in_app_notifications = true; }, 33ms},
      {"update", [](RepaintInputs &in) { in.update_job = true; }, 33ms},
      {"export", [](RepaintInputs &in) { in.export_job = true; }, 33ms},
      {"desktop", [](RepaintInputs &in) { in.desktop_notifications_waiting = true; }, 33ms},
      {"jobs", [](RepaintInputs &in) { in.background_jobs = true; }, 100ms},
      {"typing", [](RepaintInputs &in) { in.next_deadline = 3.2; }, 3200ms},
      {"jobs and a near deadline",
       [](RepaintInputs &in) {
         // The shorter wait wins: 0.02 s is 20 ms, less than the 100 ms that background jobs ask
         // for alone.
         in.background_jobs = true;
         in.next_deadline = 0.02;
       },
       20ms},
      {"hidden while starting",
       [](RepaintInputs &in) {
         // Either of the other two inputs gives 33 ms in a visible window. Hiding it overrides
         // both, so no timer is left.
         in.hidden_or_minimized = true;
         in.since_first_frame = 0.5;
         in.toast_shown = true;
       },
       std::nullopt},
      {"hidden with a deadline",
       [](RepaintInputs &in) {
         // Hiding takes away the animation rates but not the deadlines: 4 s stays 4000 ms.
         in.hidden_or_minimized = true;
         in.next_deadline = 4;
       },
       4000ms},
  };
  for (const Row &row : rows) {
    // Each row starts from fresh inputs, so a field set by one row cannot decide the next.
    RepaintInputs in = after_start();
    row.set(in);
    EXPECT_EQ(app::next_repaint_delay(in), row.expected) << row.name;
  }
}

TEST_F(MessengerAppTest, AnIdleWindowAsksForNoFrameAndTypingForItsEnd) {
  HeadlessFrameHost host;
  // Every frame moves the host's clock by a full second, so a few frames are enough to leave the
  // start-up period.
  host.headless().time_step = 1.0;
  auto linux_app = app::LinuxMessengerApp(build(host));
  linux_app.app().active_profile.emplace();
  // A check in flight wakes the window itself when it answers: no timer waits.
  auto check = linux_app.app().update.check.start();
  for (int i = 0; i < 4; ++i)
    host.run_frame([&](app::FrameHost &h) { linux_app.frame(h); });
  EXPECT_FALSE(host.last_repaint()); // past the start, nothing moves

  // The next pass's time plus 2.5 s.
  linux_app.app().typing_notices["c:1"].expires_at = host.headless().input().time + 2.5;
  host.run_frame([&](app::FrameHost &h) { linux_app.frame(h); });
  // The notice holds a point in time, the schedule a time that is left. Subtracting the pass's
  // time from expires_at leaves 2.5 s, which is asked for as 2500 ms and not rounded to the
  // one-second step.
  EXPECT_EQ(host.last_repaint(), 2500ms);
}

TEST_F(MessengerAppTest, ThemeReachesTheNativeWindowOnceAChange) {
  HeadlessFrameHost host;
  auto linux_app = app::LinuxMessengerApp(build(host));
  const auto frame = [&] { host.run_frame([&](app::FrameHost &h) { linux_app.frame(h); }); };
  frame();
  ASSERT_EQ(host.count<command::SetTheme>(), 1U); // the first frame applies the light theme
  linux_app.app().dark_mode = true;
  frame();
  frame();
  frame();
  // The three frames after the change add one command between them, so the theme is compared with
  // what was last applied and not sent again on each frame.
  ASSERT_EQ(host.count<command::SetTheme>(), 2U);
  EXPECT_TRUE(std::get<command::SetTheme>(host.commands().back().command).dark);
  EXPECT_EQ(host.commands().back().frame, 2U);
  // The toolkit draws from its own style, apart from the native window's theme, so the change has
  // to reach both. The spacing values show that the whole style was set, not just the dark flag.
  EXPECT_TRUE(host.ctx().style().visuals.dark_mode);
  EXPECT_EQ(host.ctx().style().visuals.widgets.hovered.bg_fill,
            ui::toolkit::Color32::from_rgba_premultiplied(56, 68, 82, 228));
  EXPECT_EQ(host.ctx().style().spacing.item_spacing.x, 8);
  EXPECT_EQ(host.ctx().style().spacing.scroll_bar_width, 9);
}

TEST(SystemNotification, DecidesFromWhatTheWindowSystemReports) {
  // The minimised and the occluded window both claim the focus as well, so these rows show that
  // focus alone does not hold a notification back.
  app::ViewportInfo minimised;
  minimised.minimized = true;
  minimised.focused = true;
  app::ViewportInfo occluded;
  occluded.occluded = true;
  occluded.focused = true;
  app::ViewportInfo unfocused;
  unfocused.focused = false;
  const app::ViewportInfo unreported;
  EXPECT_TRUE(app::should_dispatch_system_notification(minimised, true));
  EXPECT_TRUE(app::should_dispatch_system_notification(occluded, true));
  EXPECT_TRUE(app::should_dispatch_system_notification(unfocused, true));
  // When the window system reports nothing, the second argument decides: true holds the
  // notification back, false lets it through.
  EXPECT_FALSE(app::should_dispatch_system_notification(unreported, true));
  EXPECT_TRUE(app::should_dispatch_system_notification(unreported, false));
}

// ---- the order of the pass ---------------------------------------------------------------------

std::vector<FrameStep> all_steps() {
  std::vector<FrameStep> steps;
  for (int n = 1; n <= 33; ++n)
    if (n < 14 || n > 16) steps.push_back(static_cast<FrameStep>(n));
  return steps;
}

// The host is declared before the app because the app is built on it, and it is also destroyed
// after it. The recorder captures this, so a RecordedApp must stay where it was constructed.
struct RecordedApp {
  HeadlessFrameHost host;
  std::unique_ptr<MessengerApp> app;
  std::vector<FrameStep> steps;

  RecordedApp() : app(build(host)) {
    app->set_step_recorder([this](FrameStep s) { steps.push_back(s); });
  }
  void frame() {
    // Cleared first, so that steps describes the latest frame alone.
    steps.clear();
    host.run_frame([this](app::FrameHost &h) { app->logic(h); });
  }
};

TEST_F(MessengerAppTest, ThePassRunsEveryStepInOrder) {
  RecordedApp r;
  // An empty profile is enough to count as signed in here; no store is needed to open the gate.
  r.app->active_profile.emplace();
  r.frame();
  EXPECT_EQ(r.steps, all_steps());
  EXPECT_EQ(r.host.last_repaint(), 33ms); // the first seconds animate
}

TEST_F(MessengerAppTest, TheGateSkipsTheAccountStepsButNotTheEnd) {
  // The gate stands just before realtime. What comes earlier runs for everyone, and end_of_frame
  // runs as well because it sets the next repaint.
  const auto gated = [] {
    std::vector<FrameStep> steps;
    for (FrameStep s : all_steps())
      if (s < FrameStep::realtime || s == FrameStep::end_of_frame) steps.push_back(s);
    return steps;
  };
  RecordedApp signed_out;
  signed_out.frame();
  std::vector<FrameStep> expected = gated();
  // call_windows does not run in either of the gated cases, so it is taken out of the expected
  // list too.
  std::erase(expected, FrameStep::call_windows);
  EXPECT_EQ(signed_out.steps, expected);
  EXPECT_EQ(signed_out.host.last_repaint(), 33ms);

  RecordedApp in_setup;
  // This app has a profile, so the open setup alone closes the gate, with the same steps left as
  // for a signed-out user.
  in_setup.app->active_profile.emplace();
  in_setup.app->first_run_setup.emplace();
  in_setup.frame();
  EXPECT_EQ(in_setup.steps, expected);
}

TEST_F(MessengerAppTest, ACloseOnX11EndsThePassInTheTray) {
  RecordedApp r;
  r.app->active_profile.emplace();
  auto check = r.app->update.check.start(); // no update timer waits
  auto [tray_sender, tray_receiver] =
      common::channel::Channel<system_tray::TrayAction>::unbounded();
  r.app->tray.emplace(system_tray::SystemTray{.actions = std::move(tray_receiver)});
  // A host that shows the icon is one of the conditions for hiding; without it the close goes
  // through, as the next test checks.
  r.app->tray->host_present->store(true);
  auto security = r.app->security_job.start();
  // The result is ready before the frame begins. The text "x" is a marker: the frame in which it
  // turns up in security_page_error is the one that polled the job.
  ASSERT_TRUE(
      security.send(app::security_worker::ActiveSessions{std::unexpected(std::string("x"))}));

  r.host.close_next_frame();
  r.frame();
  // Hiding returns right after the first step, so neither the jobs nor the repaint schedule are
  // reached in this pass.
  EXPECT_EQ(r.steps, std::vector<FrameStep>{FrameStep::frame_start});
  EXPECT_TRUE(r.app->hidden_in_tray);
  EXPECT_FALSE(MEDIA_PREVIEWS_ENABLED.load());
  // The close request has to be answered with a cancel, otherwise the window would close instead
  // of hiding.
  EXPECT_EQ(r.host.count<command::CancelClose>(), 1U);
  EXPECT_FALSE(std::get<command::Visible>(r.host.commands().back().command).visible);
  EXPECT_FALSE(r.app->security_page_error); // the result waits for the next frame
  EXPECT_EQ(r.host.last_repaint(), 0ms);    // the hiding's own request, not the schedule's

  r.frame();
  // A hidden window still runs its passes, so results that arrive while it sits in the tray are
  // taken.
  EXPECT_EQ(r.app->security_page_error, "x");
  EXPECT_FALSE(r.host.last_repaint()); // hidden: no timed frame
}

TEST_F(MessengerAppTest, ACloseProceedsOffX11OrWhenQuittingOrWithoutATrayHost) {
  // No tray host: nothing would show the icon that brings the window back.
  enum class Case { wayland, tray_quit, signed_out, installer, no_tray, no_tray_host };
  // Each case changes one condition of the previous test, and that alone must let the close
  // through. A new app per case keeps flags such as quitting from carrying over.
  for (const Case c : {Case::wayland, Case::tray_quit, Case::signed_out, Case::installer,
                       Case::no_tray, Case::no_tray_host}) {
    RecordedApp r;
    if (c != Case::signed_out) r.app->active_profile.emplace();
    auto [tray_sender, tray_receiver] =
        common::channel::Channel<system_tray::TrayAction>::unbounded();
    if (c != Case::no_tray)
      r.app->tray.emplace(system_tray::SystemTray{.actions = std::move(tray_receiver)});
    // The no_tray case has no tray object to set a flag on, hence the check.
    if (r.app->tray) r.app->tray->host_present->store(c != Case::no_tray_host);
    if (c == Case::wayland) r.host.display = app::DisplayKind::wayland;
    if (c == Case::tray_quit) r.app->tray->quit_requested->store(true);
    if (c == Case::installer) r.app->update_installer_launched = true;
    r.host.close_next_frame();
    r.frame();
    // The pass ran through to its last step, where hiding would have ended it at frame_start.
    EXPECT_EQ(r.steps.back(), FrameStep::end_of_frame) << static_cast<int>(c);
    EXPECT_EQ(r.host.count<command::CancelClose>(), 0U) << static_cast<int>(c);
    EXPECT_FALSE(r.app->hidden_in_tray) << static_cast<int>(c);
    // Only the tray's request marks the app as quitting; in the other cases the close simply
    // stands and the field stays false.
    EXPECT_EQ(r.app->quitting, c == Case::tray_quit) << static_cast<int>(c);
  }
}

TEST_F(MessengerAppTest, ALostJobBecomesItsFixedText) {
  RecordedApp r;
  r.app->language = client_core::localization::AppLanguage::English;
  // Set beforehand so that the test can see the failure clear it; a notice and an error must not
  // stand together.
  r.app->sign_in_notice = "Check your e-mail";
  { auto dropped = r.app->security_job.start(); }
  // Dropping the sender changes nothing in the slot by itself. The loss is noticed when the next
  // frame polls it.
  ASSERT_TRUE(r.app->security_job.running());
  r.frame();
  EXPECT_EQ(r.app->sign_in_error, app::lost_security_job_text);
  EXPECT_EQ(r.app->security_page_error, app::lost_security_job_text);
  EXPECT_FALSE(r.app->sign_in_notice);
  EXPECT_FALSE(r.app->security_job.running());
}

TEST_F(MessengerAppTest, AJobSlotKeepsOnlyTheNewestJob) {
  app::JobSlot<int> slot;
  auto first = slot.start();
  auto second = slot.start();
  // Starting a second job replaces the receiver, so a late result of the first cannot be mistaken
  // for the newer job's.
  EXPECT_FALSE(first.send(1)); // the earlier job's receiver is gone
  EXPECT_TRUE(std::holds_alternative<app::JobPending>(slot.poll()));
  ASSERT_TRUE(second.send(2));
  const auto result = slot.poll();
  ASSERT_TRUE(std::holds_alternative<int>(result));
  EXPECT_EQ(std::get<int>(result), 2);
  // The poll that hands over the result also frees the slot; no separate reset is needed.
  EXPECT_FALSE(slot.running());
}

TEST_F(MessengerAppTest, ChatLinksShowTheWindowAndOpenTheirChatsInOrder) {
  HeadlessFrameHost host;
  auto [sender, receiver] = common::channel::Channel<std::string>::unbounded();
  auto app = MessengerApp::new_with_core(host, plain_args, std::nullopt, std::move(receiver),
                                         std::unexpected(store_error()));
  // All three links wait in the channel before the first frame, and the sender is gone as well.
  // The frame must empty the queue before it treats the closed channel as finished, or the links
  // would be lost.
  ASSERT_TRUE(sender.send("first"));
  ASSERT_TRUE(sender.send(""));
  ASSERT_TRUE(sender.send("second"));
  { auto gone = std::move(sender); }
  host.run_frame([&](app::FrameHost &h) { app->logic(h); });
  EXPECT_EQ(app->requested_chat_slug, "second");
  // Three, not two: the empty link brings the window forward like the others.
  EXPECT_EQ(host.count<command::Focus>(), 3U);
  EXPECT_EQ(host.count<command::Visible>(), 3U);
  EXPECT_FALSE(app->chat_links); // every sender gone: the receiver is dropped
}

TEST_F(MessengerAppTest, TrayActionsOneAFrame) {
  RecordedApp r;
  auto [sender, receiver] = common::channel::Channel<system_tray::TrayAction>::unbounded();
  auto [commands, tray_commands] = common::channel::Channel<system_tray::Command>::unbounded();
  // A tray thread that has started.
  auto [started, startup] =
      common::channel::Channel<system_tray::TrayThread::StartupResult>::bounded(1);
  ASSERT_TRUE(started.send(system_tray::TrayThread::StartupResult{}));
  // The thread object is empty, so nothing runs behind this tray. The test keeps the receiving end
  // of the command channel and reads there what a tray thread would have been told.
  r.app->tray.emplace(system_tray::SystemTray{
      std::move(receiver), std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<bool>>(true),
      std::make_shared<system_tray::TrayThread>(std::move(commands),
                                                std::make_shared<const system_tray::CommandBell>(),
                                                std::move(startup), std::thread())});
  // Both actions are queued before the first frame, yet that frame may take only the first; quit
  // has to wait for the second.
  ASSERT_TRUE(sender.send(system_tray::TrayAction::toggle_notifications));
  ASSERT_TRUE(sender.send(system_tray::TrayAction::quit));
  r.frame();
  EXPECT_FALSE(r.app->notifications_enabled);
  // The choice must be in the main file and in the backup, or a later restore would bring the old
  // value back. The fallback true makes a missing key fail as well.
  for (const auto &path : {options::install_options_path(), options::install_options_backup_path()})
    EXPECT_FALSE(options::flag(options::read_json_options_from_path(path),
                               options::key::notifications_enabled, true))
        << path;
  // The tray is told of the new state.
  EXPECT_EQ(tray_commands.try_recv(), system_tray::Command::set_notifications_off);
  ASSERT_TRUE(r.app->toast);
  EXPECT_EQ(r.app->toast->text, "Уведомления выключены");
  EXPECT_FALSE(r.app->quitting);
  r.frame();
  EXPECT_TRUE(r.app->quitting);
  EXPECT_EQ(r.host.count<command::Close>(), 1U);
}

TEST_F(MessengerAppTest, MinimisedWindowStopsMediaPreviews) {
  RecordedApp r;
  r.host.viewport_script.minimized = true;
  r.frame();
  EXPECT_TRUE(r.app->minimized);
  EXPECT_FALSE(MEDIA_PREVIEWS_ENABLED.load());
  // This is the very first frame, which would ask for 33 ms in a visible window; being minimised
  // outweighs that.
  EXPECT_FALSE(r.host.last_repaint());
  r.host.viewport_script.minimized = false;
  r.frame();
  EXPECT_TRUE(MEDIA_PREVIEWS_ENABLED.load());
}

TEST_F(MessengerAppTest, WorkersWakeTheWindowFromTheirThreads) {
  HeadlessFrameHost host;
  const auto app = build(host);
  // The thread gets its own copy of the waker and does not touch the app. Joining it before the
  // count is read makes sure that the request has been made.
  std::thread worker([waker = app->waker] { waker.request(); });
  worker.join();
  EXPECT_EQ(host.wakes(), 1);
}

// ---- call names and the effect clock --------------------------------------------------------

TEST_F(MessengerAppTest, CallNamesTakeTheOwnTheMembersOrWhite) {
  HeadlessFrameHost host;
  const auto app = build(host);
  client_core::models::UserProfile me;
  me.public_user_id = 7;
  // The text holds a start colour, an end colour after the two dots and an effect after the
  // semicolon. The three expectations for user 7 below each check one of these parts.
  me.username_color = "#FF0000..#0000FF;fx1={\"style\":\"fire\"}";
  app->active_profile = me;
  client_core::models::ChatMember shown;
  shown.public_user_id = 8;
  shown.username_color = "#00FF00";
  shown.show_username_color = true;
  // The copies keep the green of the first member, so a colour that leaks from a hidden record
  // would show as green and not as white.
  client_core::models::ChatMember hidden = shown;
  hidden.public_user_id = 9;
  hidden.show_username_color = false;
  client_core::models::ChatMember also_shown = hidden; // a later record of the same user
  also_shown.show_username_color = true;
  // User 9 has two records that disagree. The first one decides, so the later record that shows
  // the colour must not bring it back.
  app->members_by_chat[1] = {shown, hidden, also_shown};

  const auto own = app->call_name_paint(7);
  EXPECT_EQ(own.start, ui::toolkit::Color32::from_rgb(255, 0, 0));
  EXPECT_EQ(own.end, ui::toolkit::Color32::from_rgb(0, 0, 255));
  EXPECT_EQ(own.effect.style, shared::name_effects::NameStyle::fire);
  EXPECT_EQ(app->call_name_paint(8).start, ui::toolkit::Color32::from_rgb(0, 255, 0));
  // User 9 hides the colour and user 10 is in no list; both end at the same plain white.
  for (const int64_t id : {9, 10}) {
    SCOPED_TRACE(id);
    const auto white = app->call_name_paint(id);
    EXPECT_EQ(white.start, ui::toolkit::kWhite) << "white, never the fallback blue";
    EXPECT_FALSE(white.end);
    EXPECT_FALSE(white.effect.active());
  }
  app->active_profile->public_user_id.reset(); // an unknown own id matches nobody
  EXPECT_EQ(app->call_name_paint(7).start, ui::toolkit::kWhite);
}

TEST_F(MessengerAppTest, TheMinimisedWindowReachesTheEffectClock) {
  HeadlessFrameHost host;
  const auto app = build(host);
  host.viewport_script.minimized = true;
  host.run_frame([&](app::FrameHost &h) { app->logic(h); });
  EXPECT_TRUE(root_window_minimized(host.ctx()));
  host.viewport_script.minimized = false;
  // The mark has to follow the window both ways: a pass that only ever set it would leave a
  // restored window counted as minimised.
  host.run_frame([&](app::FrameHost &h) { app->logic(h); });
  EXPECT_FALSE(root_window_minimized(host.ctx()));
}

} // namespace
