// The window layer headless over a real signed-in store: the surfaces' order, the device
// permissions, the video note over GStreamer's test source, the menus, the main menu and the
// forward picker.
#include <gtest/gtest.h>

#include "records/location_types.hpp"

#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gst/gst.h>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "screens/composer.hpp"
#include "screens/context_menu.hpp"
#include "screens/read_receipts.hpp"
#include "screens/window_layer.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "test_camera.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace wl = screens::window_layer;
using app::MessengerApp;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::Message;
using ui::toolkit::Id;
using ui::toolkit::Key;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;
using velmora::testing::CameraKind;

// The role defaults to "member"; pass another, such as "owner", when a test depends on who may
// write. The remote id is built from the number, so chat 3 gets "r-3", and distinct ids give
// distinct remote ids.
Chat chat(int64_t id, std::string title, ChatKind kind, std::string role = "member") {
  Chat c;
  c.id = id;
  c.title = std::move(title);
  c.kind = kind;
  c.role = std::move(role);
  c.remote_id = "r-" + std::to_string(id);
  return c;
}

// The server id follows from the local one: message 11 carries "s-11". Ids therefore have to
// differ within a test if the messages are to be told apart by either.
Message message(int64_t id, int64_t chat_id, std::string body) {
  Message m;
  m.id = id;
  m.chat_id = chat_id;
  m.body = std::move(body);
  m.server_message_id = "s-" + std::to_string(id);
  return m;
}

// The counter is shared with the test because the layer owns the recorder and destroys it when the
// note ends. The test can still read how often cancel ran after the recorder itself is gone.
struct FakeVoiceRecorder final : client_core::voice::VoiceRecorder {
  std::shared_ptr<std::atomic<int>> cancels;
  explicit FakeVoiceRecorder(std::shared_ptr<std::atomic<int>> c) : cancels(std::move(c)) {}
  void cancel() override { ++*cancels; }
};

// Runs the window layer against a chat list held in memory and three clocks that move only by
// hand: `time` in seconds for frames and animations, `unix_now` for permission expiry, and
// `steady` for the camera's time limits. Work on other threads still takes real time, so tests
// that depend on it sleep and run frames until its result has been collected.
class WindowLayer : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    host.headless().input().screen_rect = {{0, 0}, {1000, 700}};
    const std::vector<std::string> args{"Velmora"};
    app = MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt,
                                      velmora::testing::signed_in_core(false));
    app->language = client_core::localization::AppLanguage::English;
    // The clocks read the fixture's members through `this`, so assigning `unix_now` or `steady` in
    // a test changes what the app sees from its next call on, without any waiting.
    app->unix_clock = [this] { return unix_now; };
    app->window_layer.steady_now = [this] { return steady; };
    // Both permissions start 600 seconds ahead, so a test that is not about permissions can start
    // a recording without meeting the card first.
    app->camera_permission_expires_at = unix_now + 600;
    app->microphone_permission_expires_at = unix_now + 600;
    // The sound page's first showing scans the devices, which stops the tests it finds; these
    // tests start theirs on a page that has scanned.
    app->window_layer.audio_devices_scanned = true;
    app->chats = {chat(1, "Design team", ChatKind::group), chat(2, "Alice Park", ChatKind::direct),
                  chat(3, "Release notes", ChatKind::channel)};
    // The list above was assigned directly to the member, so its revision has to be raised by hand
    // as well.
    ++app->chats_revision;
    // The chats live only in memory: the first read-receipt flush would reload them from the
    // store and leave none selected.
    auto &receipts = screens::read_receipts::state(host.ctx());
    receipts.bound = true;
    receipts.account_id = app->active_profile->id;
    receipts.flushed = true;
    // Recording is switched on before the first frame, since the lookups by name in these tests
    // find only what a recorded pass has noted.
    ui::probe::set_recording(host.ctx(), true);
    frame();
  }
  // The video note is cancelled first, then the workers get up to 500 × 10 ms = 5 s of real time
  // to end, before the members of the fixture are destroyed.
  void TearDown() override {
    app->cancel_video_recording();
    for (int i = 0; i < 500 && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // One frame of the layer alone at `time` + dt.
  void frame(double dt = 1.0 / 60.0) {
    // The clock moves before the frame runs, so the input time and everything drawn see the new
    // value. A step of 0 collects results from worker threads without advancing an animation or
    // the video note's countdown.
    time += dt;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      // The hook runs inside the same pass, ahead of the layer, so a test can stand in for a
      // widget outside the layer, such as the sidebar's menu button.
      if (before) before(ctx);
      const Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), screen, screen);
      app->app_windows(ui, screen, false, h.now());
    });
  }
  // The frame that turns a surface's flag on starts its animation; the next shows it opened.
  void open_frames() {
    frame(1.0);
    frame(1.0);
  }
  // A click takes three frames: hover, press and release. Each input change gets its own frame, so
  // the widget under the pointer is known before the button goes down. In all it moves `time` on
  // by 3/60 = 0.05 s.
  void click(Vec2 at) {
    auto &h = host.headless();
    h.move_pointer(at);
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    h.set_button(PointerButton::primary, false);
    frame();
  }
  void press(Key key) {
    host.headless().press_key(key);
    frame();
  }
  // A missing probe marks the test as failed but does not stop it: the caller gets an empty
  // rectangle and goes on.
  Rect probe(const std::string &id) {
    const auto *found = ui::probe::find(host.ctx(), id);
    EXPECT_NE(found, nullptr) << id;
    return found ? found->rect : Rect::nothing();
  }
  std::optional<Rect> area_rect(std::string_view key) {
    const auto *state = host.ctx().area_state(Id::from_text(key));
    if (state == nullptr) return std::nullopt;
    return state->rect();
  }
  // Frames until the video note's first picture arrived (the source runs on its own threads).
  bool wait_for_first_picture() {
    // Waits at most 400 × 10 ms = 4 s of real time. The zero-length frames leave `time` where it
    // was, so `first_frame_at` is not pushed away from the test's clock by a slow camera start. A
    // note that has ended makes further waiting pointless, hence the early return.
    for (int i = 0; i < 400 && !app->window_layer.video_note.first_frame_at; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      frame(0.0);
      if (!app->window_layer.video_note.active) return false;
    }
    return app->window_layer.video_note.first_frame_at.has_value();
  }
  // Sets what the menu needs before its flag: the chat, the anchor and the opening time. Taking
  // the opening time from the frame clock makes the animation start at the next frame rather than
  // already finished.
  void open_chat_menu(int64_t chat_id, Vec2 anchor) {
    app->window_layer.context_menu_chat_id = chat_id;
    app->window_layer.chat_context_menu_anchor = anchor;
    app->window_layer.menu_opened_at = time;
    app->surfaces.chat_context_menu = true;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<MessengerApp> app;
  std::function<void(ui::toolkit::Context &)> before;
  double time = 10.0;
  int64_t unix_now = 1'800'000'000;
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
};

// ---- order --------------------------------------------------------------------------------------

TEST_F(WindowLayer, ALaterSurfaceLiesAboveAnEarlierOne) {
  std::vector<app::WindowStep> steps;
  app->set_window_step_recorder([&](app::WindowStep s) { steps.push_back(s); });
  open_chat_menu(1, {300, 200});
  app->messages = {message(11, 1, "Hello")};
  app->open_forward_picker({11});
  frame();
  // Each step has to be reported exactly once and in the order of its enumerator. The values count
  // from 1, so index 0 must hold 1, index 1 must hold 2, and so on up to the count. Adding a
  // window step means adding it both to the enumeration and at the same place in the drawing
  // order.
  ASSERT_EQ(steps.size(), static_cast<std::size_t>(app::window_step_count));
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(static_cast<int>(steps[i]), static_cast<int>(i) + 1);
  EXPECT_EQ(steps.back(), app::WindowStep::chat_action_warning) << "the modal comes last";

  const auto order = host.ctx().layers_in_paint_order();
  // Gives a layer's position in the paint order, where a later position lies on top. A layer that
  // is not there yields `order.size()`, which is why both positions are checked against the size
  // before they are compared with each other.
  const auto at = [&](std::string_view key) {
    const LayerId layer{ui::toolkit::Order::middle, Id::from_text(key)};
    return std::ranges::find(order, layer) - order.begin();
  };
  ASSERT_LT(at("chat-context-menu-layer"), static_cast<long>(order.size()));
  ASSERT_LT(at("forward-picker"), static_cast<long>(order.size()));
  EXPECT_LT(at("chat-context-menu-layer"), at("forward-picker"));
}

// ---- permissions --------------------------------------------------------------------------------

TEST_F(WindowLayer, EitherPermissionRunningOutStopsTheCameraTestAndTheVideoNote) {
  // The settings have to show the sound page for a camera test to run at all; elsewhere it would
  // be stopped for that reason and the expiry would prove nothing.
  app->surfaces.settings_window = true;
  app->window_layer.settings_page = screens::SettingsPage::sound_and_camera;
  app->window_layer.open_video_recorder = [](auto &, auto &, bool) {
    return velmora::testing::open_test_camera(CameraKind::live);
  };
  for (const bool camera_runs_out : {true, false}) {
    SCOPED_TRACE(camera_runs_out);
    app->camera_permission_expires_at = unix_now + 600;
    app->microphone_permission_expires_at = unix_now + 600;
    // With both permissions renewed and a chat selected, the camera request starts the video note
    // at once instead of leaving a question pending.
    app->select_chat(1);
    app->request_camera_access(0.0);
    // A video note stops a camera test it finds; this one starts after it.
    auto test = velmora::testing::open_test_camera(CameraKind::live);
    ASSERT_TRUE(test) << test.error();
    app->window_layer.camera_test = std::move(*test);
    frame();
    EXPECT_TRUE(app->window_layer.camera_test) << "both valid: the test runs on";
    EXPECT_TRUE(app->window_layer.video_note.active);

    (camera_runs_out ? app->camera_permission_expires_at : app->microphone_permission_expires_at) =
        unix_now;
    // An expiry equal to the current time already counts as run out: a permission holds only while
    // its expiry lies in the future. One frame is enough to stop both users of the camera,
    // whichever of the two permissions ended.
    frame();
    EXPECT_FALSE(app->window_layer.camera_test);
    EXPECT_FALSE(app->window_layer.video_note.active);
  }
}

TEST_F(WindowLayer, LeavingTheSoundPageStopsTheCameraTestAndTheMonitor) {
  ASSERT_TRUE(velmora::testing::open_test_camera(CameraKind::live)); // GStreamer is up
  app->surfaces.settings_window = true;
  app->window_layer.settings_page = screens::SettingsPage::sound_and_camera;
  app->window_layer.camera_test = std::move(*velmora::testing::open_test_camera(CameraKind::live));
  // The test is given the call's level and no monitor of its own, so this case needs no sound
  // server.
  app->window_layer.microphone_test.emplace().call_level = app->calls.ui.microphone_level;
  frame();
  EXPECT_TRUE(app->window_layer.camera_test);
  EXPECT_TRUE(app->window_layer.microphone_test);
  app->window_layer.settings_page = screens::SettingsPage::main;
  frame();
  EXPECT_FALSE(app->window_layer.camera_test);
  EXPECT_FALSE(app->window_layer.microphone_test);
}

TEST_F(WindowLayer, TheMicrophoneRunningOutCancelsAVoiceNoteStoresZeroAndFocusesTheComposer) {
  auto cancels = std::make_shared<std::atomic<int>>(0);
  // The note is assembled by hand with a recorder that only counts, so no microphone is opened and
  // a cancel can be told apart from a mere destruction.
  app->window_layer.voice_note_recording.emplace();
  app->window_layer.voice_note_recording->levels = {0.1f, 0.2f};
  app->window_layer.voice_note_recording->recorder = std::make_unique<FakeVoiceRecorder>(cancels);
  app->pending_permission = app::MessengerApp::MicrophoneAction::VoiceMessage;
  frame();
  EXPECT_TRUE(app->window_layer.voice_note_recording) << "kept while the permission holds";
  EXPECT_EQ(*cancels, 0);

  // Cleared first, so that the true value expected below can only come from the frame that handles
  // the expiry.
  app->focus_composer = false;
  // The frame that notices the expiry has several things to do together: cancel the recorder once,
  // drop the note, forget the pending question, store zero and give the focus back to the
  // composer.
  app->microphone_permission_expires_at = unix_now;
  frame();
  EXPECT_FALSE(app->window_layer.voice_note_recording);
  EXPECT_EQ(*cancels, 1);
  EXPECT_EQ(app->microphone_permission_expires_at, 0);
  EXPECT_FALSE(app->pending_permission);
  EXPECT_TRUE(app->focus_composer);
  const auto options = app::install_options::read_install_options();
  EXPECT_FALSE(options.contains(app::install_options::key::microphone_permission_expires_at))
      << "an expired permission leaves no key behind";
}

// ---- the permission card and the media actions --------------------------------------------------

// What the two option files hold under a key (none when the file or the key is missing).
std::pair<std::optional<int64_t>, std::optional<int64_t>> stored_expiry(std::string_view key) {
  namespace io = app::install_options;
  // A missing file, a missing key and a value that is not an integer all read as none. The pair
  // returned holds the main file first and the backup second, so one comparison checks both.
  const auto read = [&](const std::filesystem::path &path) -> std::optional<int64_t> {
    const io::Options options = io::read_json_options_from_path(path);
    const auto found = options.find(key);
    if (found == options.end() || !found->second.is_number_integer()) return std::nullopt;
    return found->second.get<int64_t>();
  };
  return {read(io::install_options_path()), read(io::install_options_backup_path())};
}

// Walks one app through the card's answers in sequence, and each part relies on what the part
// before it left. The camera's 30 days granted in the middle still hold at the end, so inserting
// or reordering steps changes which question comes next.
TEST_F(WindowLayer, ThePermissionCardStoresTheChosenPeriodInBothFilesAndRunsTheAction) {
  using Action = MessengerApp::MicrophoneAction;
  namespace key = app::install_options::key;
  app->window_layer.open_video_recorder = [](auto &, auto &, bool) {
    return velmora::testing::open_test_camera(CameraKind::live);
  };
  app->select_chat(1);
  app->microphone_permission_expires_at = 0;
  app->camera_permission_expires_at = 0;

  // The voice note asks for the microphone; 7 days start the note.
  app->request_microphone_access(time, Action::VoiceMessage);
  EXPECT_FALSE(app->window_layer.voice_note_recording);
  frame();
  EXPECT_NE(ui::probe::find(host.ctx(), "microphone-permission-card#microphone"), nullptr);
  // Choosing a period does three things within the click: it closes the question, stores the
  // expiry and runs the action that had asked. 7 days are 7 × 86,400 = 604,800 seconds after
  // `unix_now`.
  click(probe("microphone-permission-7-days").center());
  EXPECT_FALSE(app->pending_permission);
  EXPECT_EQ(app->microphone_permission_expires_at, unix_now + 604'800);
  EXPECT_EQ(stored_expiry(key::microphone_permission_expires_at),
            std::pair(std::optional(unix_now + 604'800), std::optional(unix_now + 604'800)));
  EXPECT_TRUE(app->window_layer.voice_note_recording) << "the note starts";
  // The started voice note is dropped here, so that the video note below begins without another
  // recording in progress.
  app->window_layer.voice_note_recording.reset();

  // The video note asks for the camera first, and then, the microphone having run out, for the
  // microphone; 30 days of the camera go to the camera's key only.
  app->microphone_permission_expires_at = 0;
  app->request_camera_access(time);
  frame();
  EXPECT_EQ(app->pending_permission, Action::VideoMessageCameraStep);
  EXPECT_NE(ui::probe::find(host.ctx(), "microphone-permission-card#camera"), nullptr);
  click(probe("microphone-permission-30-days").center());
  // 30 × 86,400 = 2,592,000 seconds. The microphone's expiry, set to 0 above, is untouched by this
  // answer, which is why the next question is about the microphone.
  EXPECT_EQ(app->camera_permission_expires_at, unix_now + 2'592'000);
  EXPECT_EQ(stored_expiry(key::camera_permission_expires_at),
            std::pair(std::optional(unix_now + 2'592'000), std::optional(unix_now + 2'592'000)));
  EXPECT_EQ(app->pending_permission, Action::VideoMessage) << "now the microphone";
  EXPECT_FALSE(app->window_layer.video_note.active);
  frame();
  EXPECT_NE(ui::probe::find(host.ctx(), "microphone-permission-card#microphone"), nullptr);

  // Escape and "Don't allow" close the card and store nothing.
  const auto before = stored_expiry(key::microphone_permission_expires_at);
  // The stored values are read just before this and compared after both ways of refusing, so the
  // check holds whatever the files contained at that point.
  press(Key::escape);
  EXPECT_FALSE(app->pending_permission);
  EXPECT_EQ(app->microphone_permission_expires_at, 0);
  // One more frame, because the one that handled Escape may already have drawn the card; a lookup
  // by name reports what the latest pass recorded.
  frame();
  EXPECT_EQ(ui::probe::find(host.ctx(), "microphone-permission-card#microphone"), nullptr);
  app->request_microphone_access(time, Action::VoiceCall);
  frame();
  click(probe("microphone-permission-deny").center());
  EXPECT_FALSE(app->pending_permission);
  EXPECT_EQ(app->microphone_permission_expires_at, 0);
  EXPECT_EQ(stored_expiry(key::microphone_permission_expires_at), before);

  // With the microphone granted the video note opens without another question.
  app->request_camera_access(time);
  // The camera's 30 days still hold, so this request passes the camera step and the card asks for
  // the microphone alone. Granting it runs the pending video action, which then finds both
  // permissions valid.
  frame();
  click(probe("microphone-permission-7-days").center());
  EXPECT_TRUE(app->window_layer.video_note.active);
  EXPECT_FALSE(app->pending_permission);
}

// Calls the action dispatcher directly. Each call either runs its action or leaves a question in
// `pending_permission`; the question is reset between cases, so a leftover cannot pass for a new
// one. The numbers in the comments below are those of the actions.
TEST_F(WindowLayer, EachMediaActionRunsOrAsksForThePermissionItNeeds) {
  using Action = MessengerApp::MicrophoneAction;
  app->window_layer.open_video_recorder = [](auto &, auto &, bool) {
    return velmora::testing::open_test_camera(CameraKind::live);
  };
  app->select_chat(1);

  // 4: the camera step asks for the microphone when it is not valid, else starts the note.
  app->microphone_permission_expires_at = unix_now; // equal to now: run out
  app->begin_microphone_action(Action::VideoMessageCameraStep, time);
  EXPECT_EQ(app->pending_permission, Action::VideoMessage);
  EXPECT_FALSE(app->window_layer.video_note.active);
  app->pending_permission.reset();
  app->microphone_permission_expires_at = unix_now + 600;
  app->begin_microphone_action(Action::VideoMessageCameraStep, time);
  EXPECT_TRUE(app->window_layer.video_note.active);
  EXPECT_FALSE(app->pending_permission);
  app->cancel_video_recording();

  // 7 with the camera run out goes back to the camera question.
  app->camera_permission_expires_at = unix_now;
  app->begin_microphone_action(Action::VideoMessage, time);
  // The camera's grant can end while the microphone question is still open, so the second step
  // checks the camera again and returns to the first step rather than opening the camera.
  EXPECT_EQ(app->pending_permission, Action::VideoMessageCameraStep);
  EXPECT_FALSE(app->window_layer.video_note.active);
  app->pending_permission.reset();
  app->camera_permission_expires_at = unix_now + 600;

  // 6 does nothing unless the sound page or the call's sound panel is open.
  app->begin_microphone_action(Action::CameraTest, time);
  // Outside those places the action is dropped silently: it opens nothing and asks nothing,
  // although both permissions are valid at this point.
  EXPECT_FALSE(app->window_layer.camera_test_opening);
  EXPECT_FALSE(app->pending_permission);
  app->surfaces.settings_window = true;
  app->window_layer.settings_page = screens::SettingsPage::sound_and_camera;
  app->camera_permission_expires_at = 0;
  app->begin_microphone_action(Action::CameraTest, time);
  EXPECT_EQ(app->pending_permission, Action::CameraTestCameraStep);
  app->pending_permission.reset();
  app->camera_permission_expires_at = unix_now + 600;
  app->begin_microphone_action(Action::CameraTest, time);
  ASSERT_TRUE(app->window_layer.camera_test_opening);
  // The camera opens on another thread and a frame picks up the result, so the loop has to run
  // frames and not merely sleep. It gives up after about 4 s.
  for (int i = 0; i < 400 && !app->window_layer.camera_test; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame(0.0);
  }
  EXPECT_TRUE(app->window_layer.camera_test) << "the opened camera becomes the test";
  EXPECT_FALSE(app->window_layer.camera_test_error);

  // 3 in a call shows the call's own level instead of opening the microphone again.
  app->calls.ui.media_connected = true;
  // The connected call is what changes the outcome: the test has no monitor and reads the level
  // the call already maintains. Starting it also ends the camera test opened above.
  app->begin_microphone_action(Action::MicrophoneTest, time);
  ASSERT_TRUE(app->window_layer.microphone_test);
  EXPECT_FALSE(app->window_layer.microphone_test->monitor);
  // The level is stored after the test has started, which shows that the test reads the call's
  // live value and not a copy taken at the start.
  app->calls.ui.microphone_level.store(0.625f);
  EXPECT_FLOAT_EQ(app->window_layer.microphone_test->level(), 0.625f);
  EXPECT_FALSE(app->window_layer.camera_test) << "the camera test stops";
}

TEST_F(WindowLayer, TheMicrophoneTestOutsideACallReadsTheSoundServersMicrophone) {
  velmora::testing::PulseServer pulse(velmora::testing::test_folder() / "pulse");
  ASSERT_TRUE(pulse.ready()) << "the test's sound server did not start";
  app->surfaces.settings_window = true;
  app->window_layer.settings_page = screens::SettingsPage::sound_and_camera;
  // An error left from an earlier attempt has to disappear once a new test starts, otherwise the
  // page would show a failure beside a working level.
  app->window_layer.audio_device_error = "an old failure";
  app->begin_microphone_action(MessengerApp::MicrophoneAction::MicrophoneTest, time);
  ASSERT_TRUE(app->window_layer.microphone_test)
      << app->window_layer.audio_device_error.value_or("no error");
  EXPECT_TRUE(app->window_layer.microphone_test->monitor);
  EXPECT_FALSE(app->window_layer.audio_device_error);
  bool heard = false;
  // No frames run in this loop: the monitor updates the level by itself, away from the frame. The
  // source gets up to 1000 × 10 ms = 10 s to be heard.
  for (int i = 0; i < 1000 && !heard; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    heard = app->window_layer.microphone_test->level() > 0.0f;
  }
  EXPECT_TRUE(heard) << "the server's sine source never reached the level";
  // Asking for the microphone again (its permission ran out) drops the running test.
  app->microphone_permission_expires_at = 0;
  app->request_microphone_access(time, MessengerApp::MicrophoneAction::MicrophoneTest);
  EXPECT_FALSE(app->window_layer.microphone_test);
  EXPECT_EQ(app->pending_permission, MessengerApp::MicrophoneAction::MicrophoneTest);
}

// A question about the call's camera makes no sense without a call, so one frame removes it. The
// voice call question in the second half stays, which shows that only the question tied to a
// running call is dropped.
TEST_F(WindowLayer, TheCallCamerasQuestionIsDroppedOutsideACall) {
  app->pending_permission = MessengerApp::MicrophoneAction::CallCamera;
  frame();
  EXPECT_FALSE(app->pending_permission);
  app->pending_permission = MessengerApp::MicrophoneAction::VoiceCall;
  frame();
  EXPECT_TRUE(app->pending_permission);
}

// ---- video note ---------------------------------------------------------------------------------

class VideoNote : public WindowLayer {
protected:
  // Starts a note on chat 1 with a chosen camera. `preview` serves the opening before the
  // countdown ends. `recording`, when given, replaces the second opening, the one asked for with
  // `record` set; without it both openings use the same kind of camera.
  void start(CameraKind preview, std::function<wl::VideoRecorderResult()> recording = {}) {
    app->window_layer.open_video_recorder = [preview, recording](auto &, auto &, bool record) {
      if (record && recording) return recording();
      return velmora::testing::open_test_camera(preview);
    };
    app->select_chat(1);
    app->request_camera_access(0.0);
  }
};

TEST_F(VideoNote, AChatChangeOrEscapeCancelsAtOnce) {
  start(CameraKind::live);
  frame();
  ASSERT_TRUE(app->window_layer.video_note.active);
  // The id is assigned directly instead of going through `select_chat`, so it is the frame itself
  // that has to notice that the note belongs to another chat.
  app->current_chat_id = 2;
  frame();
  EXPECT_FALSE(app->window_layer.video_note.active);

  start(CameraKind::live);
  frame();
  ASSERT_TRUE(app->window_layer.video_note.active);
  press(Key::escape);
  EXPECT_FALSE(app->window_layer.video_note.active);
}

TEST_F(VideoNote, EscapeOrAChatSwitchWhileRecordingSendsNothing) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "another chat");
    app->select_chat(1);
    auto &note = app->window_layer.video_note;
    // The recording state is set by hand to skip the countdown. `started_at` has to be the current
    // steady time, so that the 20 second limit on waiting for pictures does not end the note
    // before the case is tried.
    note.active = true;
    note.chat_id = 1;
    note.recording = true;
    note.started_at = steady;
    auto camera = velmora::testing::open_test_camera(CameraKind::live);
    ASSERT_TRUE(camera) << camera.error();
    note.recorder = std::move(*camera);
    frame();
    ASSERT_TRUE(note.active);
    if (escape)
      press(Key::escape);
    else
      app->current_chat_id = 2;
    frame();
    EXPECT_FALSE(note.active);
    EXPECT_FALSE(note.recorder) << "the recorder went to its destroyer";
    // Ending the note this way has to discard the recording. An empty worker list shows that no
    // send was begun, whichever of the two ways ended it.
    EXPECT_TRUE(app->send_workers.empty()) << "nothing is sent";
  }
}

TEST_F(VideoNote, RecordingStartsFourSecondsAfterTheFirstPicture) {
  start(CameraKind::live);
  ASSERT_TRUE(wait_for_first_picture());
  const double first = *app->window_layer.video_note.first_frame_at;
  // Steps by half a second while the next step still ends before the fourth second. With a first
  // picture at 10.5 the frames run at 11.0, 11.5 and so on to 14.0; a step to 14.5 would reach the
  // limit, so the loop stops there.
  while (time + 0.5 < first + 4.0) {
    frame(0.5);
    ASSERT_FALSE(app->window_layer.video_note.recording) << time - first;
  }
  // Lands one microsecond past four seconds, because the sum of the floating-point steps could
  // otherwise fall just short of the limit.
  frame(first + 4.0 - time + 1e-6);
  EXPECT_TRUE(app->window_layer.video_note.recording);
  // The preview camera is given up and a second opening takes its place, so for a while the note
  // has an opener and no recorder. Code that runs while `recording` is true cannot assume that a
  // recorder exists.
  EXPECT_TRUE(app->window_layer.video_note.opener) << "the camera reopens with recording";
  EXPECT_FALSE(app->window_layer.video_note.recorder);
  // An active note asks for a repaint about 30 times a second; without it the picture would stand
  // still until some input arrived.
  EXPECT_EQ(host.last_repaint(), std::chrono::milliseconds(33));
}

TEST(VideoNoteOverlay, TheSideFollowsTheWindow) {
  struct Case {
    float width, height, side;
  };
  // The cases fit one rule: the smallest of 380, the width less 32 and the height less 180, but at
  // least 1. So 300 × 700 gives 268, 1000 × 400 gives 220, and 20 × 100, where both differences
  // are negative, gives 1.
  for (const Case &c : {Case{1000, 700, 380}, Case{300, 700, 268}, Case{1000, 400, 220},
                        Case{20, 100, 1}})
    EXPECT_EQ(wl::video_note_side(Rect::from_min_size({0, 0}, {c.width, c.height})), c.side)
        << c.width << "x" << c.height;
}

TEST_F(VideoNote, TheCountdownReadsThreeTwoOneZero) {
  start(CameraKind::live);
  ASSERT_TRUE(wait_for_first_picture());
  const double first = *app->window_layer.video_note.first_frame_at;
  // Samples the middle of each second, away from the boundaries where rounding could decide the
  // digit. The digit is 3 less the whole seconds passed, so 0 is shown for a full second before
  // the recording starts.
  for (const auto &[at, digit] : {std::pair{0.5, 3}, {1.5, 2}, {2.5, 1}, {3.5, 0}}) {
    // The step is computed from the first picture each time, so the frame falls on an absolute
    // moment and errors do not add up across the four samples.
    frame(first + at - time);
    EXPECT_NE(ui::probe::find(host.ctx(), "video-note-countdown:" + std::to_string(digit)),
              nullptr)
        << at;
    EXPECT_FALSE(app->window_layer.video_note.recording) << at;
  }
  frame(first + 4.0 - time + 1e-6);
  EXPECT_TRUE(app->window_layer.video_note.recording) << "the recorder is asked for at 4.0 s";
  EXPECT_EQ(ui::probe::find(host.ctx(), "video-note-countdown:0"), nullptr);
}

TEST_F(VideoNote, ADarkCameraIsGivenUpAfterTwentySecondsWithTheToast) {
  start(CameraKind::dark);
  frame();
  // Waits until the opened camera has been handed over, so that the limit is tried on a camera
  // that is open but delivers no picture, not on one still opening.
  for (int i = 0; i < 50 && app->window_layer.video_note.opener; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame(0.0);
  }
  // Moving the steady clock makes 20 seconds pass at once. The limit has to be exceeded, not just
  // reached: at exactly 20.0 s the note goes on, and at 20.1 s it ends.
  steady += std::chrono::seconds(20);
  frame();
  EXPECT_TRUE(app->window_layer.video_note.active) << "20 s is still within the limit";
  steady += std::chrono::milliseconds(100);
  frame();
  EXPECT_FALSE(app->window_layer.video_note.active);
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "No camera frames. Check camera access in system settings.");
}

TEST_F(VideoNote, TheLimitHoldsAgainForTheReopening) {
  auto release = std::make_shared<std::promise<void>>();
  // The opener is kept in a `std::function`, which requires a copyable callable. A shared future
  // can be copied into it, while a plain future could not.
  std::shared_future<void> released = release->get_future().share();
  start(CameraKind::live, [released]() -> wl::VideoRecorderResult {
    released.wait(); // a camera that does not come back
    return std::unexpected(std::string("late"));
  });
  ASSERT_TRUE(wait_for_first_picture());
  steady += std::chrono::seconds(15); // the preview's own opening is long past its limit
  frame(4.0);
  ASSERT_TRUE(app->window_layer.video_note.recording);
  // Measured from the note's start this is 15 + 19 = 34 s, yet only 19 s since the camera was
  // reopened, so the note has to survive. The 2 s added next make it 21 s and end it, which shows
  // that the limit is counted afresh for the second opening.
  steady += std::chrono::seconds(19);
  frame();
  EXPECT_TRUE(app->window_layer.video_note.active);
  steady += std::chrono::seconds(2);
  frame();
  EXPECT_FALSE(app->window_layer.video_note.active);
  ASSERT_TRUE(app->toast);
  // Lets the blocked opening thread return. Without this it would stay in `wait`, and the teardown
  // would use up its whole 5 s on it.
  release->set_value();
}

TEST_F(VideoNote, ARecorderErrorEndsTheCaptureAndShowsItsWindowUntilClosed) {
  start(CameraKind::broken);
  // The failure is reported through the recorder and seen by a frame, so the loop runs frames
  // until the note has ended, for up to 3 s.
  for (int i = 0; i < 300 && app->window_layer.video_note.active; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame(0.0);
  }
  EXPECT_FALSE(app->window_layer.video_note.active);
  ASSERT_TRUE(app->window_layer.video_note_error);
  EXPECT_FALSE(app->window_layer.video_note_error->empty());
  // The error window has to be drawn once before the key is pressed, so that it is there to
  // receive Escape.
  frame();
  press(Key::escape);
  EXPECT_FALSE(app->window_layer.video_note_error);

  // "Copy error" places exactly the text on the clipboard and leaves the window open.
  const std::string error = "Camera/microphone [/pipeline0/camera_source]: Internal data stream "
                            "error.\nstreaming stopped, reason not-negotiated (-4)";
  // The text has two lines and punctuation, so the comparison with the clipboard shows that
  // nothing is trimmed, joined or shortened on the way.
  app->window_layer.video_note_error = error;
  open_frames(); // the window is measured, then placed
  EXPECT_NE(ui::probe::find(host.ctx(), "video-recording-error-copy"), nullptr);
  click(probe("video-recording-error-copy").center());
  EXPECT_EQ(host.last_copied(), error);
  EXPECT_EQ(app->window_layer.video_note_error, error);
  click(probe("video-recording-error-close").center());
  EXPECT_FALSE(app->window_layer.video_note_error);
}

TEST_F(VideoNote, AnOpenerThatEndsWithoutAResultIsReported) {
  app->select_chat(1);
  app->window_layer.video_note.active = true;
  app->window_layer.video_note.chat_id = 1;
  app->window_layer.video_note.started_at = steady;
  // Only the receiving end is kept. The sending end dies with the temporary pair, so the channel
  // is closed and empty, just as it is when a worker ends without an answer. The frame has to tell
  // this apart from a result that has not come yet.
  app->window_layer.video_note.opener =
      common::channel::Channel<wl::VideoRecorderResult>::unbounded().second;
  frame();
  EXPECT_FALSE(app->window_layer.video_note.active);
  EXPECT_EQ(app->window_layer.video_note_error, "Camera worker stopped");
}

// ---- camera test --------------------------------------------------------------------------------

// A recorder that hands over a file it was given, for finishing without a camera.
struct ClipRecorder final : client_core::voice::VideoRecorder {
  std::filesystem::path clip;
  explicit ClipRecorder(std::filesystem::path c) : clip(std::move(c)) {}
  // With no error and no picture to report, this recorder leaves its `finish` as the only call
  // with an effect on the test.
  std::optional<std::string> poll() override { return std::nullopt; }
  std::optional<client_core::voice::CameraFrame> take_frame() override { return std::nullopt; }
  // Returns the path without looking at the file, so a clip that cannot be played passes this
  // stage and fails later, in the player.
  std::expected<std::filesystem::path, std::string> finish() override { return clip; }
};

// The settings' camera test through the program's own camera opener, over the test plugin's
// camera and microphone, with the recorders' folders in the test's own TMPDIR.
class CameraTest : public WindowLayer {
protected:
  // The base fixture comes first, because it creates the app that the lines below configure. The
  // recorders' folder is created before any recorder needs it.
  void SetUp() override {
    WindowLayer::SetUp();
    std::filesystem::create_directories(temp);
    ASSERT_TRUE(media_player::initialize_gstreamer()) << media_player::initialize_gstreamer_error();
    // The scan reports whether the registry changed, so it returns false once the plugin has been
    // loaded by an earlier test in the same process. Looking up the device provider accepts that
    // case and still fails when the plugin is missing.
    ASSERT_TRUE(gst_registry_scan_path(gst_registry_get(), TEST_CAMERA_PLUGIN_DIR) ||
                gst_registry_find_feature(gst_registry_get(), "velmoratestdevices",
                                          GST_TYPE_DEVICE_PROVIDER_FACTORY) != nullptr);
    app->surfaces.settings_window = true;
    app->window_layer.settings_page = screens::SettingsPage::sound_and_camera;
    app->audio.video_device = "Video/Source:Test Camera:";
    app->audio.recording_device = "Audio/Source:Test Microphone";
  }
  void TearDown() override {
    // The camera test is stopped before the base teardown, so that the threads it leaves behind
    // fall within the wait there.
    app->stop_camera_test();
    WindowLayer::TearDown();
  }
  // The condition is checked before each sleep, so a result that is already there costs nothing.
  // Otherwise zero-length frames collect what the workers deliver, for about 20 s at most, more
  // than elsewhere because real recording and playback are involved.
  bool frames_until(const std::function<bool()> &done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      frame(0.0);
    }
    return false;
  }
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(temp))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Unlike the wait in the teardown, this one reports whether the threads really ended, so a test
  // can insist on it before it looks at the files they remove.
  bool threads_done() {
    for (int i = 0; i < 1000 && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return app->live_threads.running() == 0;
  }

  std::filesystem::path temp = velmora::testing::test_folder() / "tmp";
  // Depends on `temp` being declared above it, since members are initialised in the order of their
  // declaration. Being a member, it sets the variable before `SetUp` runs and so before the app
  // exists.
  velmora::testing::ScopedEnv tmpdir{"TMPDIR", temp.string()};
};

TEST_F(CameraTest, TheRecordingIsFinishedAndPlayedBackAndClosingRemovesItsClip) {
  app->begin_microphone_action(MessengerApp::MicrophoneAction::CameraTest, time);
  ASSERT_TRUE(frames_until([&] { return app->window_layer.camera_test != nullptr; }))
      << app->window_layer.camera_test_error.value_or("no error");
  // Waits for at least 800 ms of recorded material, so that the finished clip has pictures to play
  // back.
  ASSERT_TRUE(frames_until([&] {
    return app->window_layer.camera_test->duration() >= std::chrono::milliseconds(800);
  })) << "the test records";
  ASSERT_EQ(temp_entries().size(), 1U);
  EXPECT_TRUE(temp_entries()[0].starts_with("qiv-video-"));

  app->finish_camera_test();
  EXPECT_FALSE(app->window_layer.camera_test) << "the recorder went to its finishing thread";
  ASSERT_TRUE(app->window_layer.camera_test_finishing);
  // Waiting for either outcome lets a failure end the loop at once, and the next assertion then
  // prints its text instead of a bare timeout.
  ASSERT_TRUE(frames_until([&] {
    return app->window_layer.camera_test_playback || app->window_layer.camera_test_error;
  }));
  ASSERT_FALSE(app->window_layer.camera_test_error) << *app->window_layer.camera_test_error;
  EXPECT_FALSE(app->window_layer.camera_test_finishing);
  wl::TestPlayback &playback = *app->window_layer.camera_test_playback;
  EXPECT_EQ(playback.draft.path().parent_path(), playback.draft.dir());
  EXPECT_EQ(playback.player.quality_label(), "Original");
  std::optional<media_player::VideoFrame> picture;
  ASSERT_TRUE(frames_until([&] {
    // The player is polled before each attempt to take a picture, so a playback error is reported
    // as such and not merely as a picture that never came.
    EXPECT_FALSE(playback.player.poll().error);
    return (picture = playback.player.take_latest_frame()).has_value();
  })) << "the clip plays";
  EXPECT_EQ(picture->width, 1280U) << "the camera's larger mode was recorded";
  EXPECT_EQ(picture->height, 720U);

  app->stop_camera_test();
  EXPECT_FALSE(app->window_layer.camera_test_playback);
  // The clip's folder is removed by worker threads after the stop, so the folder may be checked
  // only once they have ended.
  ASSERT_TRUE(threads_done());
  EXPECT_TRUE(temp_entries().empty()) << "the player gone, the clip's folder goes";
}

TEST_F(CameraTest, AFinishingFailureEndsTheTestWithItsText) {
  // A clip nobody can play, in a recorder's folder, which goes with the failure.
  const std::filesystem::path folder = temp / "qiv-video-0123";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "video_note_0123.webm") << "not a video";
  struct Case {
    std::function<wl::VideoRecorderPtr()> recorder;
    std::string error_start;
  };
  // The two cases fail at different stages. The live preview camera refuses to finish, so its own
  // message has to arrive unchanged. The second recorder finishes, but its clip cannot be opened,
  // so the text begins with the player's prefix. The second pass also shows that a new error
  // replaces the one left by the first.
  const Case cases[] = {
      {[] { return std::move(*velmora::testing::open_test_camera(CameraKind::live)); },
       "this camera is not recording"},
      {[&] { return std::make_unique<ClipRecorder>(folder / "video_note_0123.webm"); },
       "Could not start playback: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error_start);
    app->window_layer.camera_test = c.recorder();
    app->finish_camera_test();
    ASSERT_TRUE(frames_until([&] { return !app->window_layer.camera_test_finishing; }));
    EXPECT_FALSE(app->window_layer.camera_test_playback);
    ASSERT_TRUE(app->window_layer.camera_test_error);
    EXPECT_TRUE(app->window_layer.camera_test_error->starts_with(c.error_start))
        << *app->window_layer.camera_test_error;
  }
  ASSERT_TRUE(threads_done());
  EXPECT_TRUE(temp_entries().empty()) << "the unplayable clip was removed";

  // A channel whose sending end is already gone, as after a worker that ended without an answer.
  // The frame has to clear the finishing state too, or the page would wait forever.
  app->window_layer.camera_test_finishing =
      common::channel::Channel<wl::TestPlaybackResult>::unbounded().second;
  frame();
  EXPECT_FALSE(app->window_layer.camera_test_finishing);
  EXPECT_EQ(app->window_layer.camera_test_error, "Video test worker stopped");
}

// ---- menus --------------------------------------------------------------------------------------

TEST(MenuGeometry, HeightsWidthsAndTheSubmenuSide) {
  Chat service = chat(1, "Release bot", ChatKind::direct);
  service.is_system = true;
  // The spaces around the title are deliberate: the chat is still recognised as the saved messages
  // and gets 134, while the other system chat gets 92.
  Chat saved = chat(2, "  Saved Messages ", ChatKind::direct);
  saved.is_system = true;
  Chat admin_only = chat(3, "Board", ChatKind::group);
  admin_only.admin_only_messages = true;
  struct Case {
    const Chat *c;
    float height;
  };
  const Chat direct = chat(4, "Alice", ChatKind::direct);
  // The expected heights lie multiples of 42 apart: 92, 134, 218 and 302. A change in which rows a
  // kind of chat offers therefore shows up as a jump of 42 or more. The group where everyone may
  // write, tested below, comes to 260, one such step above the admin-only one.
  for (const Case k :
       {Case{&service, 92}, Case{&saved, 134}, Case{&admin_only, 218}, Case{&direct, 302}})
    EXPECT_EQ(wl::menu_height(wl::chat_context_menu_rows(*k.c)), k.height) << k.c->title;
  Chat open_group = chat(5, "Open", ChatKind::group);
  EXPECT_EQ(wl::menu_height(wl::chat_context_menu_rows(open_group)), 260);
  EXPECT_EQ(wl::menu_height(wl::chat_context_menu_rows(chat(6, "News", ChatKind::channel))), 218);

  // The width grows more slowly than the screen: 360 of 800 is 45 %, 380 of 1000 is 38 % and 445
  // of 1300 is about 34 %.
  for (const auto &[screen, width] : {std::pair{1000.f, 380.f}, {800.f, 360.f}, {1300.f, 445.f}})
    EXPECT_EQ(wl::main_menu_width(screen), width) << screen;

  const Rect wide{{0, 0}, {1200, 700}};
  // This menu spans 500 to 850 across and 100 to 402 down. The expected positions below are worked
  // out from its edges, 850 on the right and 500 on the left.
  const Rect menu = Rect::from_min_size({500, 100}, {350, 302});
  const Rect right = wl::mute_submenu_rect(wide, menu, 1.0f);
  // The gap between the menu and its submenu is 6, and the top lies 118 below the menu's own: 100
  // + 118 = 218. The last argument is the progress of the opening, 1 when the submenu has come to
  // rest.
  EXPECT_EQ(right.min.x, 850 + 6);
  EXPECT_EQ(right.min.y, 218);
  EXPECT_EQ(right.size(), (Vec2{286, 244}));
  // 850 + 286 + 8 = 1144 does not fit in 1140: the submenu opens on the left, sliding in from
  // the menu's side while the menu opens.
  const Rect narrow{{0, 0}, {1140, 700}};
  EXPECT_EQ(wl::mute_submenu_rect(narrow, menu, 1.0f).min.x, 500 - 286 - 6);
  // At progress 0 the submenu is 8 closer to the menu than at rest. On the left side that means
  // further right, 208 + 8 = 216, and on the right side further left, 856 − 8 = 848.
  EXPECT_EQ(wl::mute_submenu_rect(narrow, menu, 0.0f).min.x, 500 - 286 - 6 + 8);
  // 1144 is the narrowest screen on which the right side still fits, since 850 + 286 + 8 is
  // exactly 1144; reaching the margin is allowed.
  EXPECT_EQ(wl::mute_submenu_rect({{0, 0}, {1144, 700}}, menu, 0.0f).min.x, 850 + 6 - 8);
  // Halfway through, only 1 of the 8 points remains, not 4. That agrees with a cubic slowing down:
  // 8 × (1 − 0.5)³ = 1.
  EXPECT_EQ(wl::mute_submenu_rect({{0, 0}, {1144, 700}}, menu, 0.5f).min.x, 850 + 6 - 1);
  // Kept above the bottom margin.
  EXPECT_EQ(wl::mute_submenu_rect(wide, menu.translated({0, 400}), 1.0f).min.y, 700 - 244 - 8);

  // The anchor lies close to the bottom right corner, so the popup is pushed back until a margin
  // of 8 remains on both sides: 492 across and 392 down.
  const auto popup =
      screens::context_menu::popup_rect({{0, 0}, {800, 600}}, {780, 590}, 300, 200, 0);
  EXPECT_EQ(popup.min, (Vec2{800 - 300 - 8, 600 - 200 - 8}));

  // A screen smaller than a menu and its margins: the top-left margin wins, nothing aborts.
  const Rect tiny{{0, 0}, {200, 150}};
  // The width leaves 200 − 350 − 8, a negative position. The upper bound is then below the lower
  // one, a combination `std::clamp` does not allow, so the order in which the two limits are
  // applied matters here.
  const Rect small_menu =
      screens::context_menu::popup_rect(tiny, {150, 120}, wl::chat_context_menu_width, 302, 1.0f);
  EXPECT_EQ(small_menu.min, (Vec2{8, 8}));
  EXPECT_EQ(wl::mute_submenu_rect(tiny, small_menu, 1.0f).min.y, 8);
}

TEST(MuteRules, TheCustomMinutesStayInTheirRangeAndNameTheLabel) {
  // The range is 1 to 1440 minutes, one day. The largest 64-bit value has to be limited before it
  // is narrowed to 32 bits; narrowed first, it would lose its upper half and could land anywhere.
  for (const auto &[given, kept] : {std::pair<int64_t, std::uint32_t>{0, 1},
                                    {-5, 1},
                                    {1, 1},
                                    {90, 90},
                                    {1440, 1440},
                                    {1441, 1440},
                                    {INT64_MAX, 1440}})
    EXPECT_EQ(wl::clamp_custom_mute_minutes(given), kept) << given;
  // Five minutes a point from where the drag began, whole minutes only.
  EXPECT_EQ(wl::dragged_custom_mute_minutes(60, 6.0f), 90u);
  // 0.5 points are 2.5 minutes, of which 2 count, giving 62. In the next line −0.1 points are −0.5
  // minutes, which count as 0 and leave 60: the fraction is dropped from the distance, not from
  // the sum.
  EXPECT_EQ(wl::dragged_custom_mute_minutes(60, 0.5f), 62u);
  EXPECT_EQ(wl::dragged_custom_mute_minutes(60, -0.1f), 60u);
  EXPECT_EQ(wl::dragged_custom_mute_minutes(3, -100.0f), 1u);
  EXPECT_EQ(wl::dragged_custom_mute_minutes(1400, 1e30f), 1440u);
  // A drag that is not a number leaves the starting value. It needs its own case, because every
  // ordered comparison with NaN is false and converting it to an integer is undefined.
  EXPECT_EQ(wl::dragged_custom_mute_minutes(60, std::nanf("")), 60u);
  // The label stays in minutes even beyond an hour, so 90 reads "90m", and 0 is raised to the
  // lower limit before it is written.
  EXPECT_EQ(wl::timed_mute_label(30), "30m");
  EXPECT_EQ(wl::timed_mute_label(90), "90m");
  EXPECT_EQ(wl::timed_mute_label(0), "1m");

  // The second entry ended long ago, at second 5, and still has to come back. Decoding does not
  // judge the time, so dropping mutes that have ended is left to its callers.
  const std::map<int64_t, wl::TimedMute> kept{{3, {"30m", 1'800'001'800}}, {9, {"90m", 5}}};
  const auto read = wl::decode_timed_mutes(wl::encode_timed_mutes(kept));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.at(3).label, "30m");
  EXPECT_EQ(read.at(3).ends_at, 1'800'001'800);
  // A damaged file holds nothing; a damaged entry is skipped.
  for (const std::string_view bad : {"", "{", "[]", "{\"mutes\":{}}", "{\"mutes\":[1,2]}"})
    EXPECT_TRUE(wl::decode_timed_mutes(bad).empty()) << bad;
  const auto partly = wl::decode_timed_mutes(
      R"({"mutes":[{"chat_id":"x","label":"30m","ends_at":1},{"chat_id":4,"label":"5m","ends_at":9}]})");
  // The first entry has text where the chat's number belongs and is left out alone; the one after
  // it is still read.
  ASSERT_EQ(partly.size(), 1u);
  EXPECT_EQ(partly.at(4).label, "5m");
  // One byte over the limit is refused whatever it contains.
  EXPECT_TRUE(wl::decode_timed_mutes(std::string(wl::timed_mutes_file_limit + 1, ' ')).empty());
}

TEST_F(WindowLayer, TheChatMenuIsPlacedAtItsAnchorAndClosesWhenItsChatGoes) {
  open_chat_menu(2, {300, 200});
  open_frames();
  auto rect = area_rect("chat-context-menu-layer");
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->min, (Vec2{300, 200}));
  EXPECT_EQ(rect->size(), (Vec2{350, 302}));

  // Removes the second chat, the one the menu was opened for. The menu remembers its chat by id,
  // so the next frame looks for 2, does not find it and closes.
  app->chats.erase(app->chats.begin() + 1);
  frame();
  EXPECT_FALSE(app->surfaces.chat_context_menu);
}

TEST_F(WindowLayer, AClickInsideTheSubmenuKeepsTheMenusOneOutsideClosesThemAll) {
  open_chat_menu(1, {100, 100});
  app->window_layer.mute_submenu_open = true;
  app->window_layer.mute_submenu_in_more_menu = false;
  app->surfaces.message_context_menu = true; // no message: it closes on its own
  open_frames();
  const Rect menu = *area_rect("chat-context-menu-layer");
  // The submenu's place is computed with the layer's own function at progress 1, which is right
  // only because the frames above let the opening animation finish.
  const Rect sub = wl::mute_submenu_rect(host.ctx().screen_rect(), menu, 1.0f);
  // Between the rows, on the submenu's frame: a click that hits no row.
  click({sub.min.x + 2, sub.min.y + 2});
  EXPECT_TRUE(app->surfaces.chat_context_menu);
  EXPECT_TRUE(app->window_layer.mute_submenu_open);

  app->surfaces.chat_more_menu = true;
  app->select_chat(1);
  // This point is outside everything: the chat menu spans 100 to 450 across, and its submenu 456
  // to 742 across and 218 to 462 down. One click there has to close all the menus together.
  click({900, 650});
  EXPECT_FALSE(app->surfaces.chat_context_menu);
  EXPECT_FALSE(app->surfaces.chat_more_menu);
  EXPECT_FALSE(app->window_layer.mute_submenu_open);
}

TEST_F(WindowLayer, TheOpeningClickDoesNotCloseAChatMenu) {
  auto &h = host.headless();
  h.move_pointer({900, 650});
  frame();
  h.set_button(PointerButton::primary, true);
  frame();
  h.set_button(PointerButton::primary, false);
  // The flag is set after the release but before the frame that sees it, so the menu's first frame
  // contains a click that lies outside the menu. That click must not be taken for one meant to
  // close it.
  open_chat_menu(1, {100, 100}); // opened in the frame of the click
  frame();
  EXPECT_TRUE(app->surfaces.chat_context_menu);
}

TEST_F(WindowLayer, AMessageMenuWhoseMessageVanishesClosesTheNextFrame) {
  app->select_chat(1);
  app->messages = {message(21, 1, "Hi")};
  app->window_layer.context_menu_message_id = 21;
  app->window_layer.message_context_menu_anchor = {400, 100};
  app->window_layer.menu_opened_at = time;
  app->surfaces.message_context_menu = true;
  open_frames();
  const auto rect = area_rect("message-context-menu-layer");
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->width(), 300);
  EXPECT_TRUE(app->surfaces.message_context_menu);
  app->messages.clear();
  frame();
  EXPECT_FALSE(app->surfaces.message_context_menu);
}

// ---- main menu ----------------------------------------------------------------------------------

TEST_F(WindowLayer, TheMainMenuKeepsItsOpeningClickAndClosesOnEscapeOrTheDim) {
  auto &h = host.headless();
  h.move_pointer({900, 300});
  frame();
  h.set_button(PointerButton::primary, true);
  frame();
  h.set_button(PointerButton::primary, false);
  // The flag's key includes the number of the pass, so it speaks for this pass alone. It tells the
  // menu that the click being handled is the one that opened it; a later pass builds a different
  // key and treats clicks outside as usual.
  before = [this](ui::toolkit::Context &ctx) { // the sidebar's menu button
    app->surfaces.main_menu = true;
    ctx.insert_temp(Id::from_text(app::main_menu_opened_flag).with(ctx.cumulative_pass_nr()), true);
  };
  frame();
  // The hook must go, or it would set the menu's flag again in every frame and hide the closing
  // tested below.
  before = nullptr;
  EXPECT_TRUE(app->surfaces.main_menu);
  open_frames();
  EXPECT_TRUE(app->surfaces.main_menu);
  // On this screen of 1000 the panel is 380 wide, so x = 10 lies inside it. The click at 900
  // further down falls on the dimmed part and closes the menu.
  click({10, 300}); // inside the panel, in its margin
  EXPECT_TRUE(app->surfaces.main_menu);
  press(Key::escape);
  EXPECT_FALSE(app->surfaces.main_menu);

  app->surfaces.main_menu = true;
  open_frames();
  click({900, 300});
  EXPECT_FALSE(app->surfaces.main_menu);
}

TEST_F(WindowLayer, SavedMessagesNotLoadedSaysSoAndStartsOneSync) {
  std::atomic<int> syncs{0};
  // The replacement runs on a worker thread, hence the atomic counter. It also shows that a plain
  // sync is requested, not a deep one.
  app->job_calls.full_sync = [&syncs](client_core::service::ClientCore &, bool deep) {
    EXPECT_FALSE(deep);
    ++syncs;
    return app::SyncResult(0);
  };
  app->surfaces.main_menu = true;
  open_frames();
  click(probe("main-menu-saved").center());
  EXPECT_EQ(app->status, "Saved messages is syncing...");
  EXPECT_TRUE(app->surfaces.main_menu);
  // The worker refers to the local counter, so it has to end before the count is read and before
  // the test returns.
  for (int i = 0; i < 500 && app->live_threads.running() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(syncs.load(), 1);
}

TEST_F(WindowLayer, SavedMessagesLoadedOpensItAndClosesTheMenu) {
  Chat saved = chat(9, "Saved messages", ChatKind::direct);
  // The system flag is needed together with the title: the menu entry opens the chat only when it
  // is recognised as the app's own saved messages.
  saved.is_system = true;
  app->chats.push_back(saved);
  app->surfaces.main_menu = true;
  open_frames();
  click(probe("main-menu-saved").center());
  EXPECT_EQ(app->current_chat_id, 9);
  EXPECT_FALSE(app->surfaces.main_menu);
}

TEST_F(WindowLayer, NightModeWritesDarkModeAndKeepsTheMenu) {
  app->dark_mode = false;
  app->surfaces.main_menu = true;
  open_frames();
  click(probe("main-menu-night").center());
  EXPECT_TRUE(app->dark_mode);
  EXPECT_TRUE(app->surfaces.main_menu);
  // The choice is read back from disk, not from the app, because it has to outlive the process.
  // The backup is checked too, so that falling back to it would not undo the change.
  const auto options = app::install_options::read_install_options();
  EXPECT_TRUE(app::install_options::flag(options, app::install_options::key::dark_mode, false));
  const auto backup = app::install_options::read_json_options_from_path(
      app::install_options::install_options_backup_path());
  EXPECT_TRUE(app::install_options::flag(backup, app::install_options::key::dark_mode, false));
}

TEST_F(WindowLayer, SignOutDuringASecurityJobKeepsTheUserSignedIn) {
  // Kept in a local variable, so that the job counts as running for the whole test while the click
  // on the menu is handled.
  auto held = app->security_job.start(); // a security worker that has not answered
  app->surfaces.main_menu = true;
  open_frames();
  click(probe("main-menu-sign-out").center());
  EXPECT_TRUE(app->signed_in());
  EXPECT_EQ(app->status, "Finish or cancel the FIDO2 USB-key operation first.");
  EXPECT_TRUE(app->surfaces.main_menu);
}

// ---- forward picker -----------------------------------------------------------------------------

TEST(ForwardCandidates, NoChannelsOnlyWritableChatsMatchingTitleOrSubtitle) {
  // The user owns this channel and could write in it, so its absence below shows that channels are
  // left out for their kind and not for missing rights.
  Chat own_channel = chat(3, "My channel", ChatKind::channel, "owner");
  Chat read_only = chat(4, "Announcements", ChatKind::group);
  read_only.admin_only_messages = true;
  Chat alice = chat(2, "Alice Park", ChatKind::direct);
  // The capitals are there to show that the subtitle is compared without regard to case: the
  // search for "noon" has to find it.
  alice.subtitle = "See you at NOON";
  const std::vector<Chat> chats{chat(1, "Design team", ChatKind::group), alice, own_channel,
                                read_only};
  const auto ids = [&](std::string_view q) {
    std::vector<int64_t> out;
    for (const Chat &c : wl::forward_candidates(chats, q))
      out.push_back(c.id);
    return out;
  };
  // An empty search keeps every chat that qualifies, in the order of the list.
  EXPECT_EQ(ids(""), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ids("  DESIGN "), (std::vector<int64_t>{1}));
  EXPECT_EQ(ids("noon"), (std::vector<int64_t>{2}));
  // "My channel" matches by its title but is still left out, so a match in the text does not
  // override the rules on which chats can receive a forward.
  EXPECT_EQ(ids("channel"), (std::vector<int64_t>{}));
}

TEST_F(WindowLayer, ForwardingFiveMessagesPreviewsThreeAndLeavesSelection) {
  app->select_chat(1);
  // The texts carry spaces on both sides, so that the preview below also shows they are trimmed.
  for (int i = 1; i <= 5; ++i)
    app->messages.push_back(message(30 + i, 1, "  message " + std::to_string(i) + " "));
  app->messages[1].attachments.push_back({});
  app->messages[1].attachments.back().file_name = "plan.pdf";
  app->selection_mode = true;
  app->selected_message_ids = {31, 32, 33, 34, 35};
  // An edit is in progress when the forward begins. The composer can show one mode at a time, so
  // choosing a chat has to end the edit as well as the selection.
  app->editing_message_id = 31;
  app->open_forward_picker({31, 32, 33, 34, 35});
  ASSERT_TRUE(app->surfaces.forward_picker);
  open_frames();
  EXPECT_NE(ui::probe::find(host.ctx(), "forward-chat#1"), nullptr);
  EXPECT_NE(ui::probe::find(host.ctx(), "forward-chat#2"), nullptr);
  EXPECT_EQ(ui::probe::find(host.ctx(), "forward-chat#3"), nullptr) << "no channel is listed";
  // Picking a chat does the whole handover in one click: it prepares the forward, closes the
  // picker, switches to the chat and moves the focus to the composer. Nothing has been sent yet.
  click(probe("forward-chat#2").center());

  EXPECT_FALSE(app->surfaces.forward_picker);
  EXPECT_EQ(app->current_chat_id, 2);
  EXPECT_EQ(app->window_layer.pending_forward_ids, (std::vector<int64_t>{31, 32, 33, 34, 35}));
  // A bullet separates messages and a dash separates a message's file from its text. The preview
  // stops after three of the five messages, while the list of ids above keeps all of them, so the
  // preview must not be used to tell what will be sent.
  EXPECT_EQ(app->window_layer.pending_forward_preview,
            "message 1 \xE2\x80\xA2 plan.pdf \xE2\x80\x94 message 2 \xE2\x80\xA2 message 3");
  EXPECT_EQ(app->status, "Forward is ready. Press Send.");
  EXPECT_FALSE(app->selection_mode);
  EXPECT_TRUE(app->selected_message_ids.empty());
  EXPECT_TRUE(app->window_layer.forward_candidate_ids.empty());
  EXPECT_FALSE(app->editing_message_id);
  EXPECT_TRUE(app->focus_composer);
  // The picked chat's composer holds the forward.
  const auto preview = screens::composer::composer_mode_preview(*app);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->title, "Forwarding messages: 5");
  EXPECT_EQ(preview->body, app->window_layer.pending_forward_preview);
}

TEST_F(WindowLayer, ForwardPreviewItemsNameFilesThenTextOrMessage) {
  app->select_chat(1);
  app->messages = {message(51, 1, "  "), message(52, 1, "see these"), message(53, 1, "")};
  // The middle name is empty and has to be skipped without leaving a stray comma, and the first
  // has to lose its spaces: the three attachments read "a.png, b.pdf".
  for (const char *name : {" a.png ", "", "b.pdf"}) {
    app->messages[1].attachments.push_back({});
    app->messages[1].attachments.back().file_name = name;
  }
  app->messages[2].attachments.push_back({});
  app->messages[2].attachments.back().file_name = "c.txt";
  app->window_layer.forward_candidate_ids = {51, 52, 53};
  app->prepare_forward_for_chat(2);
  // Traced by message: 51 has only spaces and falls back to "Message", 52 gives its file names and
  // then its text, and 53 has no text, so its file name stands alone without a dash.
  EXPECT_EQ(app->window_layer.pending_forward_preview,
            "Message \xE2\x80\xA2 a.png, b.pdf \xE2\x80\x94 see these \xE2\x80\xA2 c.txt");
}

TEST_F(WindowLayer, AForwardedCardOrPlaceIsPreviewedByWhatItIsNotItsCode) {
  app->select_chat(1);
  app->language = client_core::localization::AppLanguage::English;
  // The place is encoded by the program's own type rather than written out as text, so this test
  // keeps using the current format if the encoding changes.
  location_ui::location_types::Location place;
  place.coordinates.latitude = 52.5;
  place.coordinates.longitude = 13.4;
  place.coordinates.timestamp = 1000;
  app->messages = {message(61, 1,
                           R"(QIVCONTACT/1:{"public_user_id":77,"username":"cara",)"
                           R"("display_name":"Cara Diaz"})"),
                   message(62, 1, place.encode().value())};
  app->window_layer.forward_candidate_ids = {61, 62};
  app->prepare_forward_for_chat(2);
  const std::string &preview = app->window_layer.pending_forward_preview;
  // Both kinds of message keep machine-readable text in the body. The preview has to show the
  // card's display name, and neither the card's prefix nor a field name of the place may come
  // through.
  EXPECT_EQ(preview.find("QIVCONTACT"), std::string::npos) << preview;
  EXPECT_NE(preview.find("Cara Diaz"), std::string::npos) << preview;
  EXPECT_EQ(preview.find("latitude"), std::string::npos) << preview;
}

TEST_F(WindowLayer, ForwardedMessagesNotLoadedPreviewAsMessage) {
  // Neither id is among the loaded messages. The ids are still kept for sending, and the preview
  // falls back to a single "Message" for both, not one for each.
  app->window_layer.forward_candidate_ids = {77, 78};
  app->prepare_forward_for_chat(1);
  EXPECT_EQ(app->window_layer.pending_forward_preview, "Message");
  EXPECT_EQ(app->window_layer.pending_forward_ids, (std::vector<int64_t>{77, 78}));
}

TEST_F(WindowLayer, ClosingThePickerKeepsTheCandidates) {
  app->select_chat(1);
  app->messages = {message(41, 1, "one")};
  app->open_forward_picker({41});
  open_frames();
  click(probe("forward-picker-close").center());
  EXPECT_FALSE(app->surfaces.forward_picker);
  // Picking a chat empties this list, as the test with five messages shows, while closing the
  // picker leaves it. Code that reads the list can therefore find ids in it while no picker is
  // open.
  EXPECT_EQ(app->window_layer.forward_candidate_ids, (std::vector<int64_t>{41}));
}

} // namespace
