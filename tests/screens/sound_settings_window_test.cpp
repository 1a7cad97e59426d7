// The "Sound and camera" page in a real window on the test's X server, as a person sees it, with
// the test's own sound server (two sinks and a sine source) and the test plugin's camera and
// microphone: the output list, the meter while the sine source plays, the camera test recording
// and replaying, and the page inside the call's sound panel listing the engine's devices.
#include "support/gui/layer_screen.hpp"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <thread>

#include "calls_ui/sound_settings.hpp"
#include "client_core/call_types.hpp"
#include "client_core/media_player.hpp"
#include "screens/settings_window.hpp"
#include "screens/window_layer.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;

constexpr Tolerance loose{.per_channel = 24, .differing_pixels = 300};

// A camera test recorder standing at a fixed recorded time, showing colour bars.
struct StillRecorder final : client_core::voice::VideoRecorder {
  std::chrono::nanoseconds recorded;
  explicit StillRecorder(std::chrono::nanoseconds r) : recorded(r) {}
  std::optional<std::string> poll() override { return std::nullopt; }
  std::optional<client_core::voice::CameraFrame> take_frame() override {
    client_core::voice::CameraFrame frame;
    frame.side = 64;
    frame.rgba.resize(64 * 64 * 4);
    const std::array<std::array<std::uint8_t, 3>, 4> bars{
        {{230, 230, 40}, {40, 200, 220}, {60, 200, 60}, {210, 50, 200}}};
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const auto &bar = bars[static_cast<std::size_t>(x / 16)];
        std::uint8_t *p = &frame.rgba[static_cast<std::size_t>((y * 64 + x) * 4)];
        p[0] = bar[0];
        p[1] = bar[1];
        p[2] = bar[2];
        p[3] = 255;
      }
    return frame;
  }
  std::chrono::nanoseconds duration() const override { return recorded; }
};

class SoundPageOnScreen : public LayerScreen {
protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << "the test's sound server did not start";
    ASSERT_TRUE(media_player::initialize_gstreamer()) << media_player::initialize_gstreamer_error();
    ASSERT_TRUE(gst_registry_scan_path(gst_registry_get(), TEST_CAMERA_PLUGIN_DIR) ||
                gst_registry_find_feature(gst_registry_get(), "velmoratestdevices",
                                          GST_TYPE_DEVICE_PROVIDER_FACTORY) != nullptr);
    open_screen(900, 700, [](client_core::storage::SqliteStore &store) {
      velmora::testing::add_signed_in_account(store, false);
    });
    ASSERT_TRUE(app && app->active_profile);
    app->unix_clock = [] { return int64_t{1'800'000'000}; };
    app->camera_permission_expires_at = 1'800'000'600;
    app->microphone_permission_expires_at = 1'800'000'600;
  }
  void TearDown() override {
    if (!app) return;
    app->stop_camera_test();
    app->stop_microphone_monitor();
    for (int i = 0; i < 500 && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void open_page() {
    app->surfaces.settings_window = true;
    app->window_layer.settings_page = screens::SettingsPage::sound_and_camera;
    settle();
  }
  Rect probe(std::string_view id) {
    const auto *found = ui::probe::find(ctx, id);
    return found ? found->rect : Rect::nothing();
  }
  Rect settings_rect() {
    const auto *state = ctx.area_state(Id::from_text(screens::settings_window::window_key));
    return state ? state->rect() : Rect::nothing();
  }
  // Wheels the page until the element lies inside the settings window.
  bool reveal(std::string_view id) {
    const auto origin = window->position();
    for (int i = 0; i < 40; ++i) {
      for (int p = 0; p < 4; ++p)
        pass();
      const Rect r = probe(id);
      const Rect w = settings_rect();
      if (r.is_nothing() || w.is_nothing()) return false;
      if (r.min.y >= w.min.y + 50 && r.max.y <= w.max.y - 4) return true;
      click(origin[0] + static_cast<int>(w.center().x), origin[1] + static_cast<int>(w.center().y),
            r.max.y > w.max.y ? 5 : 4);
    }
    return false;
  }
  // The settings window cut out of the window at half size.
  RgbaImage settings_shot() {
    const RgbaImage image = shot();
    const Rect w = settings_rect();
    return crop(image, static_cast<int>(w.min.x / 2), static_cast<int>(w.min.y / 2),
                static_cast<int>(w.width() / 2), static_cast<int>(w.height() / 2));
  }
  // One pass of the window, asked for (the page repaints on its own while a test runs, so the
  // layer's settling would never see a quiet loop).
  void pass() {
    fixed_time += 0.02;
    window->request_repaint();
    for (auto *w : loop->wait(std::chrono::milliseconds(20)))
      ui::toolkit::run_pass(*w, ctx, [this](ui::toolkit::Context &c) { draw(c); });
  }
  bool frames_until(const std::function<bool()> &done) {
    for (int i = 0; i < 1500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pass();
    }
    return false;
  }

  velmora::testing::PulseServer pulse{
      velmora::testing::test_folder() / "pulse",
      {"module-null-sink sink_name=vsink2 sink_properties=device.description=Velmora_Desk_Sink"}};
  std::filesystem::path temp = [] {
    auto folder = velmora::testing::test_folder() / "tmp";
    std::filesystem::create_directories(folder);
    return folder;
  }();
  velmora::testing::ScopedEnv tmpdir{"TMPDIR", temp.string()};
};

TEST_F(SoundPageOnScreen, TheOutputListOfTheTestServer) {
  open_page();
  ASSERT_FALSE(probe("playback-device-picker").is_nothing());
  const auto origin = window->position();
  const Rect button = probe("playback-device-picker");
  click(origin[0] + static_cast<int>(button.center().x),
        origin[1] + static_cast<int>(button.center().y));
  settle();
  EXPECT_FALSE(probe("playback-device-picker-item-2").is_nothing());
  EXPECT_TRUE(matches_reference(settings_shot(), "sound_page_output_list", loose));
}

TEST_F(SoundPageOnScreen, TheMeterIsGreenWhileTheSineSourcePlays) {
  open_page();
  ASSERT_TRUE(reveal("microphone-test"));
  app->request_microphone_access(ctx.input().time,
                                 app::MessengerApp::MicrophoneAction::MicrophoneTest);
  ASSERT_TRUE(app->window_layer.microphone_test)
      << app->window_layer.audio_device_error.value_or("no error");
  // The sine source reaches the meter a moment after the pipeline starts.
  ASSERT_TRUE(frames_until([&] {
    const float level = app->window_layer.microphone_test->level();
    return calls_ui::sound_settings::meter_colour(level,
                                                  app->audio.voice_activation_threshold_db) ==
           calls_ui::sound_settings::meter_green;
  }));
  RgbaImage image = settings_shot();
  // The bar's length follows the live level: only its green start is compared.
  const Rect track = probe("microphone-level");
  const Rect w = settings_rect();
  const int bar_x = static_cast<int>((track.min.x - w.min.x) / 2);
  const int bar_y = static_cast<int>((track.min.y - w.min.y) / 2);
  const int cut = static_cast<int>(track.width() / 2 * 0.05f);
  cover(image, bar_x + cut, bar_y - 1, static_cast<int>(track.width() / 2) - cut + 2, 9);
  EXPECT_TRUE(matches_reference(image, "sound_page_meter_green", loose));
}

TEST_F(SoundPageOnScreen, TheCameraTestRecordingAndItsReplay) {
  open_page();
  app->window_layer.camera_test = std::make_unique<StillRecorder>(std::chrono::milliseconds(3400));
  ASSERT_TRUE(reveal("camera-test-review"));
  EXPECT_TRUE(matches_reference(settings_shot(), "sound_page_camera_recording", loose));

  // A real recording of the test plugin's camera, finished and played back.
  app->stop_camera_test();
  app->audio.video_device = "Video/Source:Test Camera:";
  app->audio.recording_device = "Audio/Source:Test Microphone";
  app->begin_microphone_action(app::MessengerApp::MicrophoneAction::CameraTest, ctx.input().time);
  ASSERT_TRUE(frames_until([&] { return app->window_layer.camera_test != nullptr; }))
      << app->window_layer.camera_test_error.value_or("no error");
  ASSERT_TRUE(frames_until(
      [&] { return app->window_layer.camera_test->duration() >= std::chrono::milliseconds(600); }));
  app->finish_camera_test();
  ASSERT_TRUE(frames_until([&] {
    return app->window_layer.camera_test_playback || app->window_layer.camera_test_error;
  }));
  ASSERT_FALSE(app->window_layer.camera_test_error) << *app->window_layer.camera_test_error;
  ASSERT_TRUE(frames_until([&] { return app->window_layer.camera_test_pictured; }));
  // The clip has ended on its last picture: the colour bars stand still.
  ASSERT_TRUE(
      frames_until([&] { return app->window_layer.camera_test_playback->player.finished; }));
  ASSERT_TRUE(reveal("camera-test-replay"));
  EXPECT_TRUE(matches_reference(settings_shot(), "sound_page_camera_replay", loose));
}

TEST_F(SoundPageOnScreen, InsideTheCallWindowThePickersListTheEnginesDevices) {
  calls_ui::CallsUi &c = app->calls.ui;
  c.media_connected = true;
  c.recording_devices = {{"engine-mic", "Engine Microphone"}};
  c.playback_devices = {{"engine-out", "Engine Speakers"}};
  app->audio.recording_device = "Audio/Source:Engine Microphone";
  app->audio.playback_device = "Audio/Sink:Engine Speakers";
  client_core::call_types::Call call;
  call.id = "c1";
  client_core::call_types::CallMember own;
  own.user_id = 1;
  own.username = "ann";
  own.joined = true;
  extra_content = [&](Ui &ui) {
    const Rect area = Rect::from_min_size({240, 20}, {420, 660});
    ui.painter().rect_filled(area, CornerRadius::same(std::uint8_t{16}),
                             Color32::from_rgb(0x10, 0x15, 0x1E));
    Ui inner = ui.child_ui(area.shrunk(16), Layout::top_down(), Id::from_text("call-panel"));
    inner.set_clip_rect(area);
    app->call_settings_window(inner, call, own);
  };
  settle();
  EXPECT_EQ(ui::probe::find(ctx, "recording-device-picker"), nullptr);
  // The output list unfolded: the engine's devices, not the local scan's.
  const Rect output = probe("call-output-picker");
  ASSERT_FALSE(output.is_nothing());
  const auto origin = window->position();
  click(origin[0] + static_cast<int>(output.center().x),
        origin[1] + static_cast<int>(output.center().y));
  settle();
  const RgbaImage image = shot();
  EXPECT_TRUE(matches_reference(crop(image, 120, 10, 210, 330), "sound_page_in_call", loose));
}

} // namespace
