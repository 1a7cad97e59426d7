// The "Sound and camera" page headless, drawn by the window layer as the program draws it: the
// device scans against the test's own sound server (two sinks and a sine source), the saving of
// the whole set into both option files, the call mode over a scripted call worker, the level
// meter, the microphone and camera tests, the call shortcuts and the system sound settings
// through a stand-in tool on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include <gst/gst.h>
#include <nlohmann/json.hpp>

#include "app/call_tick.hpp"
#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "app_windows_test.hpp"
#include "calls_ui/sound_settings.hpp"
#include "client_core/calls.hpp"
#include "client_core/media_player.hpp"
#include "screens/read_receipts.hpp"
#include "screens/settings_window.hpp"
#include "screens/window_layer.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fs = std::filesystem;
namespace io = app::install_options;
namespace ss = calls_ui::sound_settings;
namespace wl = screens::window_layer;
namespace cc = client_core::calls;
namespace mc = media_protocol::media_command;
using app::MessengerApp;
using client_core::voice::AudioDeviceInfo;
using screens::SettingsPage;
using ui::toolkit::Color32;
using ui::toolkit::Id;
using ui::toolkit::Key;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// A missing or unreadable file gives empty text, and with exceptions off the parser returns a
// discarded value instead of throwing here. On that value contains() is false, while looking up a
// key with [] throws and so fails the calling test. A key absent from a good file reads as null,
// which equals no string or bool.
nlohmann::json file_json(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return nlohmann::json::parse(out.str(), nullptr, false);
}

// ---- the rules without a window -----------------------------------------------------------------

TEST(SoundSettingsRules, TheDropdownLabelFindsTheDeviceByIdOrByItsClassAndName) {
  // The ids carry a device class before the colon and a name after it. The flag is false for the
  // input and true for the output, and the label lookup takes no side as an argument.
  const std::vector<AudioDeviceInfo> devices{
      {"Audio/Source/Virtual:Studio Mic", "Studio Mic", false},
      {"Audio/Sink:Desk Speakers", "Desk Speakers", true}};
  struct Case {
    std::optional<std::string> chosen;
    std::string shown;
  };
  // The first case matches by the whole id. The second has no such id in the list, since the
  // listed class is "Audio/Source/Virtual", so it is found by comparing "Studio Mic", the part
  // after the colon, with the device names.
  const Case cases[] = {
      {"Audio/Source/Virtual:Studio Mic", "Studio Mic"},
      {"Audio/Source:Studio Mic", "Studio Mic"},
      {"Audio/Sink:Studio Mic", "Studio Mic"}, // any "Audio/" class finds the name
      {"Video/Source:Studio Mic", "System default"},
      {"Studio Mic", "System default"}, // no colon: no name to compare
      {"Audio/Source:Gone Mic", "System default"},
      {std::nullopt, "System default"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ss::selected_audio_device_name(devices, c.chosen, "System default"), c.shown)
        << c.chosen.value_or("none");
  // With an empty list, as after a failed scan, the label falls back to the text passed in.
  EXPECT_EQ(ss::selected_audio_device_name({}, "Audio/Source:Studio Mic", "Default"), "Default");
}

TEST(SoundSettingsRules, AStoredClassAndNameBecomesTheIdOfItsSideOnly) {
  // Three devices share the name "Twin": one output and two inputs. The name alone cannot decide,
  // so the side asked for and the order of the list must.
  const std::vector<AudioDeviceInfo> devices{{"Audio/Source/Virtual:Twin", "Twin", false},
                                             {"Audio/Sink/Virtual:Twin", "Twin", true},
                                             {"Audio/Source/Virtual:Twin 2", "Twin", false}};
  EXPECT_EQ(ss::normalised_audio_choice(devices, "Audio/Source:Twin", false),
            "Audio/Source/Virtual:Twin")
      << "the first input of that name";
  EXPECT_EQ(ss::normalised_audio_choice(devices, "Audio/Sink:Twin", true),
            "Audio/Sink/Virtual:Twin");
  // The last argument asks for an input while the stored class is a sink. Taking a device by name
  // alone would turn an output choice into a microphone, so the stored text comes back unchanged.
  EXPECT_EQ(ss::normalised_audio_choice(devices, "Audio/Sink:Twin", false), "Audio/Sink:Twin")
      << "an output's name is no input's";
  EXPECT_EQ(ss::normalised_audio_choice(devices, "Audio/Source:Gone", false), "Audio/Source:Gone")
      << "a device that is gone keeps its choice";
  // No stored choice means the system default, and it must not turn into the first device of the
  // list.
  EXPECT_EQ(ss::normalised_audio_choice(devices, std::nullopt, false), std::nullopt);
}

TEST(SoundSettingsRules, TheMeterIsRedNearFullScaleAndGreenPastTheThreshold) {
  // The bar's length is the square root of the level: 0.8 gives about 0.894 and 0.01 gives 0.1, so
  // quiet speech still shows a visible bar.
  EXPECT_NEAR(ss::meter_fraction(0.8f), 0.894f, 0.001f);
  // Level 0.8 is about -1.9 dBFS, since 20 * log10(0.8) = -1.94. It lies far above the threshold
  // too, so this also shows that red wins over green.
  EXPECT_EQ(ss::meter_colour(0.8f, -42.0f), ss::meter_red);
  EXPECT_EQ(ss::meter_colour(0.01f, -42.0f), ss::meter_green) << "-40 dBFS passes -42";
  EXPECT_EQ(ss::meter_colour(0.01f, -30.0f), ss::meter_blue) << "-40 dBFS stays under -30";
  // Silence has no finite decibel value, as the logarithm of zero is minus infinity. It must count
  // as below the threshold.
  EXPECT_EQ(ss::meter_colour(0.0f, -42.0f), ss::meter_blue);
  // Levels outside 0 to 1 are clamped, and NaN becomes an empty bar, so the width drawn from this
  // fraction stays inside the track.
  EXPECT_EQ(ss::meter_fraction(4.0f), 1.0f);
  EXPECT_EQ(ss::meter_fraction(-1.0f), 0.0f);
  EXPECT_EQ(ss::meter_fraction(std::nanf("")), 0.0f);
}

TEST(SoundSettingsRules, LabelsRoundAndStayInRange) {
  // 1.235 is 123.5 percent and rounds up to 124. The huge value below must stop at the largest
  // int, because converting an out-of-range double to an integer is undefined behaviour.
  EXPECT_EQ(ss::volume_label("Microphone volume", 1.235), "Microphone volume: 124%");
  EXPECT_EQ(ss::volume_label("Microphone volume", 1e300), "Microphone volume: 2147483647%");
  EXPECT_EQ(ss::threshold_label("Activation sensitivity", -42.4f),
            "Activation sensitivity: -42 dBFS");
  // 3420 ms is 3.42 s, shown with one decimal as 3.4.
  EXPECT_EQ(ss::recorded_label(std::chrono::milliseconds(3420)), "3.4 / 10 s");
}

// ---- the page -----------------------------------------------------------------------------------

// A camera test recorder whose recorded time and picture the test sets.
struct ScriptedRecorder final : client_core::voice::VideoRecorder {
  // Shared, so a test can copy the pointer before it hands the recorder to the app and still move
  // the recorded time afterwards.
  std::shared_ptr<std::chrono::nanoseconds> recorded =
      std::make_shared<std::chrono::nanoseconds>(0);
  // An empty result means the recording goes on; a text would end the camera test with that error.
  std::optional<std::string> poll() override { return std::nullopt; }
  std::optional<client_core::voice::CameraFrame> take_frame() override {
    // A picture is side * side pixels of four bytes, so 8 * 8 * 4 = 256 bytes here. The size of
    // the data and `side` must agree.
    client_core::voice::CameraFrame frame;
    frame.side = 8;
    frame.rgba.assign(8 * 8 * 4, 200);
    return frame;
  }
  std::chrono::nanoseconds duration() const override { return *recorded; }
};

// A call camera whose thread never sends.
calls_ui::CameraCapture idle_camera() {
  auto [sender, receiver] = common::channel::Channel<calls_ui::CameraResult>::bounded(1);
  // The senders are kept until the process ends. A sender destroyed on return would close the
  // channel, and the receiver would then see a camera that went away instead of one that is merely
  // silent.
  static std::vector<common::channel::Sender<calls_ui::CameraResult>> kept;
  kept.push_back(std::move(sender));
  return {std::move(receiver), std::make_shared<std::atomic<bool>>(false)};
}

// Fixture for the page tests. It replaces the app's clocks and device scans with versions a test
// controls, drives the page through element ids and pointer input, and reads results from the
// drawn shapes, the app's state, the option files and the commands queued for a call worker.
// Replacements for a scan must be set before open_page, since the first showing already scans.
class SoundPage : public velmora::testing::AppWindowsTest {
protected:
  void SetUp() override {
    // Leaves SetUp when the app fails to start, so the lines below do not use a missing app.
    ASSERT_NO_FATAL_FAILURE(start_app({1000, 1400}));
    // Both clocks read members of the fixture, so time stands still until a test changes
    // `unix_now` or `steady`.
    app->unix_clock = [this] { return unix_now; };
    app->window_layer.steady_now = [this] { return steady; };
    // Both permissions last ten minutes past the fixed clock, so buttons act at once instead of
    // asking. A test that wants the question moves the expiry back.
    app->camera_permission_expires_at = unix_now + 600;
    app->microphone_permission_expires_at = unix_now + 600;
    // The scans count themselves and otherwise ask the real device monitor.
    app->window_layer.scan_audio_devices = [this] {
      ++audio_scans;
      return client_core::voice::VoicePipeline::audio_devices();
    };
    app->window_layer.scan_cameras = [this] {
      ++camera_scans;
      return client_core::video::camera_devices();
    };
  }
  void TearDown() override {
    // The app can be missing when SetUp failed. The camera and microphone tests are stopped before
    // the base class tears down the app they belong to.
    if (app) {
      app->stop_camera_test();
      app->stop_microphone_monitor();
    }
    AppWindowsTest::TearDown();
  }

  // Sets the state that shows the window on this page, then draws until it settles. The first
  // showing's scans run inside this call, so whatever they depend on, such as stored devices or an
  // attached worker, has to be in place before it.
  void open_page() {
    app->surfaces.settings_window = true;
    app->window_layer.settings_page = SettingsPage::sound_and_camera;
    settle();
  }
  // An element that was not drawn gives the empty rectangle, which callers must test before they
  // use its centre.
  Rect probe(std::string_view id) {
    const auto *found = ui::probe::find(host.ctx(), id);
    return found ? found->rect : Rect::nothing();
  }
  Rect window_rect() {
    const auto *state = host.ctx().area_state(Id::from_text(screens::settings_window::window_key));
    return state ? state->rect() : Rect::nothing();
  }
  // Scrolls the page until the element lies inside the window.
  void reveal(std::string_view id) {
    // At most 30 steps, so an element that cannot be brought into view does not hang the test. The
    // margins of 40 above and 14 below keep it off the window's edges. An element or window that
    // is not there ends the search at once, and the caller's own check then reports it.
    for (int i = 0; i < 30; ++i) {
      frame();
      const Rect r = probe(id);
      const Rect w = window_rect();
      if (r.is_nothing() || w.is_nothing() || (r.min.y >= w.min.y + 40 && r.max.y <= w.max.y - 14))
        return;
      // The pointer is put over the window first so that the wheel acts on it. An element below
      // the bottom edge needs a negative step, one above the top a positive step.
      host.headless().move_pointer(w.center());
      host.headless().scroll({0, r.max.y > w.max.y ? -120.0f : 120.0f});
      frame(0.3);
    }
  }
  // The position is read again after settling, because scrolling moves the element. The ASSERT
  // returns from this helper only: the test is marked as failed but its next lines still run.
  void click(std::string_view id) {
    reveal(id);
    settle();
    const Rect r = probe(id);
    ASSERT_FALSE(r.is_nothing()) << id;
    press_at(r.center());
  }
  // Picks the option at `index` of the dropdown with this id.
  void choose(std::string_view id, std::size_t index, std::string_view rows = {}) {
    // Opens the dropdown, then waits for the row's own id, such as
    // "recording-device-picker-item-0". `rows` replaces the first part of that id where the rows
    // are not named after their dropdown. In the device pickers row 0 is the default entry and the
    // devices start at 1.
    click(id);
    const std::string item =
        std::string(rows.empty() ? id : rows) + "-item-" + std::to_string(index);
    // The panel unfolds on a spring: its rows take clicks once it is nearly open.
    for (int i = 0; i < 240 && probe(item).is_nothing(); ++i)
      frame();
    const Rect r = probe(item);
    ASSERT_FALSE(r.is_nothing()) << item;
    press_at(r.center());
    settle();
  }
  // Drags a slider from its middle by dx points.
  void drag(std::string_view id, float dx) {
    reveal(id);
    settle();
    const Rect r = probe(id);
    ASSERT_FALSE(r.is_nothing()) << id;
    auto &h = host.headless();
    // Pointer move, press, drag and release each get a frame of their own, so the slider sees a
    // press that starts on it and then a movement. The slider may therefore change in several
    // frames, and more than one save or command can follow from one drag.
    h.move_pointer(r.center());
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    h.move_pointer(r.center() + Vec2{dx, 0});
    frame();
    h.set_button(PointerButton::primary, false);
    frame();
  }
  std::span<const ui::toolkit::ClippedShape> window_shapes() {
    const LayerId layer{ui::toolkit::Order::middle,
                        Id::from_text(screens::settings_window::window_key)};
    const auto &all = host.headless().shapes(layer);
    // The span points into the host's list without copying, so it should be read before the next
    // frame is drawn. Its length is the layer's own shape count, held to the size of the list so
    // that it never reaches past the end.
    return {all.data(), std::min(all.size(), host.ctx().layer_shape_count(layer))};
  }
  // Compares the whole text of a drawn piece, so part of a label does not match. It searches the
  // settings window's layer alone; text in another layer, such as a popup, is not found here.
  bool shows(std::string_view text) {
    for (const auto &clipped : window_shapes())
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape);
          t && t->galley && t->galley->job && t->galley->job->text == text)
        return true;
    return false;
  }
  // A plain worker handle whose far ends the test holds, as while a call worker runs.
  void attach_worker() {
    // Two channels stand in for the worker thread. Commands from the app arrive at `commands`, and
    // `updates` keeps the sending end of the other direction open, so the app sees a worker that
    // is alive but says nothing.
    auto [command_sender, command_receiver] =
        common::channel::Channel<cc::CallCommand>::unbounded();
    auto [update_sender, update_receiver] = common::channel::Channel<cc::CallUpdate>::unbounded();
    commands.emplace(std::move(command_receiver));
    updates.emplace(std::move(update_sender));
    app->calls.ui.worker.emplace(cc::CallWorker::attach(std::move(command_sender),
                                                        std::move(update_receiver), frames,
                                                        std::make_shared<cc::MediaSlot>()));
  }
  // Takes everything queued and leaves the queue empty, so each command is seen once. Tests call
  // it and drop the result after opening the page, so that later counts cover their own action.
  // Without an attached worker it returns nothing.
  std::vector<cc::CallCommand> sent() {
    std::vector<cc::CallCommand> out;
    while (commands)
      if (auto command = commands->try_recv())
        out.push_back(std::move(*command));
      else
        break;
    return out;
  }
  // Also drains the queue: commands of other kinds are thrown away here, and a second call sees
  // only what was sent since.
  std::vector<client_core::voice::VoiceAudioConfig> sent_configs() {
    std::vector<client_core::voice::VoiceAudioConfig> out;
    for (auto &command : sent())
      if (auto *config = std::get_if<cc::call_command::AudioConfig>(&command.value))
        out.push_back(config->audio);
    return out;
  }
  // Reads the file from disk at each call, so a check sees what was last written and not the app's
  // memory.
  nlohmann::json main_file() { return file_json(io::install_options_path()); }
  nlohmann::json backup_file() { return file_json(io::install_options_backup_path()); }

  int64_t unix_now = 1'800'000'000;
  // Moves only when a test adds to it, which lets timeouts be tested without waiting.
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
  int audio_scans = 0;
  int camera_scans = 0;
  std::optional<common::channel::Receiver<cc::CallCommand>> commands;
  std::optional<common::channel::Sender<cc::CallUpdate>> updates;
  media_protocol::MediaFrames frames;
};

// Adds a real sound server to the page. The server is a member, so it is built before SetUp starts
// the app and destroyed after TearDown has stopped the app's use of it.
class SoundPageWithServer : public SoundPage {
protected:
  void SetUp() override {
    SoundPage::SetUp();
    ASSERT_TRUE(pulse.ready()) << "the test's sound server did not start";
  }
  // Loads a second null sink beside the server's own. A null sink discards its sound and also
  // offers a monitor source, so each sink appears once as an output and once as an input.
  velmora::testing::PulseServer pulse{
      velmora::testing::test_folder() / "pulse",
      {"module-null-sink sink_name=vsink2 sink_properties=device.description=Velmora_Desk_Sink"}};
};

TEST_F(SoundPageWithServer, TheFirstShowingListsTheServersDevicesAndWritesNothing) {
  open_page();
  EXPECT_EQ(audio_scans, 1) << "scanned once on the first showing";
  EXPECT_EQ(camera_scans, 1);
  const auto &devices = app->window_layer.audio_devices;
  // Compares full ids, class included, so an input and an output of similar names cannot be
  // mistaken for each other.
  const auto listed = [&](std::string_view id) {
    return std::ranges::any_of(devices, [&](const AudioDeviceInfo &d) { return d.id == id; });
  };
  EXPECT_TRUE(listed("Audio/Source:Sine source at 440 Hz"));
  EXPECT_TRUE(listed("Audio/Source:Monitor of Velmora_Test_Sink"));
  EXPECT_TRUE(listed("Audio/Source:Monitor of Velmora_Desk_Sink"));
  EXPECT_TRUE(listed("Audio/Sink:Velmora_Test_Sink"));
  EXPECT_TRUE(listed("Audio/Sink:Velmora_Desk_Sink"));
  EXPECT_FALSE(app->window_layer.audio_device_error);
  EXPECT_TRUE(shows("System default"));
  for (int i = 0; i < 3; ++i)
    frame();
  EXPECT_EQ(audio_scans, 1) << "later frames scan nothing";
  EXPECT_FALSE(fs::exists(io::install_options_path())) << "nothing changed, nothing written";

  // The output dropdown lists the two sinks after "System default", in the scan's order.
  choose("playback-device-picker", 2);
  // Row 0 is the default, so row 2 is the second sink. That it is this one shows that the scan put
  // the desk sink first.
  EXPECT_EQ(app->audio.playback_device, "Audio/Sink:Velmora_Test_Sink");
  EXPECT_EQ(main_file()["AudioPlaybackDevice"], "Audio/Sink:Velmora_Test_Sink");
  EXPECT_EQ(backup_file()["AudioPlaybackDevice"], "Audio/Sink:Velmora_Test_Sink");
  EXPECT_TRUE(shows("Velmora_Test_Sink"));
}

TEST_F(SoundPageWithServer, AStoredDeviceThatIsGoneShowsTheDefaultAndIsKeptUnchanged) {
  // Set before the page opens, so that the first scan meets a stored device its list does not
  // hold.
  app->audio.recording_device = "Audio/Source:Unplugged Headset";
  open_page();
  EXPECT_EQ(app->audio.recording_device, "Audio/Source:Unplugged Headset");
  // The label falls back to the default while the stored id stays. The two are kept apart so that
  // the headset is used again once it is plugged back in.
  EXPECT_EQ(ss::selected_audio_device_name(app->window_layer.audio_devices,
                                           app->audio.recording_device, "System default"),
            "System default");
  // Another change saves the whole set, the missing microphone with it.
  click("echo-cancellation");
  EXPECT_EQ(main_file()["AudioRecordingDevice"], "Audio/Source:Unplugged Headset");
  EXPECT_EQ(main_file()["MicrophoneEchoCancellation"], false);
}

TEST_F(SoundPage, AStoredClassAndNameBecomesTheIdAfterTheFirstScanAndIsWrittenWithTheNextChange) {
  // The listed ids have "/Virtual" in their class and the stored ones do not, so they match by
  // side and name but not by id.
  std::vector<AudioDeviceInfo> listed{{"Audio/Source/Virtual:Studio Mic", "Studio Mic", false},
                                      {"Audio/Sink/Virtual:Desk", "Desk", true}};
  app->window_layer.scan_audio_devices = [&] {
    ++audio_scans;
    return std::expected<std::vector<AudioDeviceInfo>, std::string>(listed);
  };
  app->audio.recording_device = "Audio/Source:Studio Mic";
  app->audio.playback_device = "Audio/Sink:Desk";
  open_page();
  EXPECT_EQ(app->audio.recording_device, "Audio/Source/Virtual:Studio Mic");
  EXPECT_EQ(app->audio.playback_device, "Audio/Sink/Virtual:Desk");
  // The page saves when its settings differ from a snapshot. As the rewritten ids are already part
  // of that snapshot, simply opening the page counts as no change.
  EXPECT_FALSE(fs::exists(io::install_options_path()))
      << "the first showing's scan runs before the snapshot";
  click("automatic-gain-control");
  EXPECT_EQ(main_file()["AudioRecordingDevice"], "Audio/Source/Virtual:Studio Mic");
  EXPECT_EQ(main_file()["MicrophoneAutomaticGain"], false);

  // "Refresh devices" scans after the snapshot: what it normalises is saved in the same frame.
  app->audio.recording_device = "Audio/Source:Studio Mic";
  // The options are written empty first, so the key found below must come from the refresh and not
  // from the earlier click.
  ASSERT_TRUE(io::write_install_options({}));
  click("refresh-audio-devices");
  EXPECT_EQ(audio_scans, 2);
  EXPECT_EQ(main_file()["AudioRecordingDevice"], "Audio/Source/Virtual:Studio Mic");
  EXPECT_EQ(backup_file()["AudioRecordingDevice"], "Audio/Source/Virtual:Studio Mic");
}

TEST_F(SoundPage, AFailedScanEmptiesTheListShowsItsTextAndKeepsTheChoices) {
  app->audio.recording_device = "Audio/Source:Studio Mic";
  // The list starts with an entry so that the check below shows the failed scan clearing it, and
  // not just a list that was always empty.
  app->window_layer.audio_devices = {{"Audio/Source:Studio Mic", "Studio Mic", false}};
  app->window_layer.scan_audio_devices = [] {
    return std::expected<std::vector<AudioDeviceInfo>, std::string>(
        std::unexpected(std::string("could not scan system audio devices: Failed to start")));
  };
  app->window_layer.scan_cameras = [] {
    return std::expected<std::vector<client_core::video::CameraDevice>, std::string>(
        std::unexpected(std::string("Could not list cameras: Failed to start")));
  };
  open_page();
  EXPECT_TRUE(app->window_layer.audio_devices.empty());
  EXPECT_EQ(app->window_layer.audio_device_error,
            "could not scan system audio devices: Failed to start");
  EXPECT_EQ(app->window_layer.camera_device_error, "Could not list cameras: Failed to start");
  // The choice must outlast the failure: a scan that did not run says nothing about whether the
  // device still exists.
  EXPECT_EQ(app->audio.recording_device, "Audio/Source:Studio Mic");
  reveal("microphone-test");
  EXPECT_TRUE(shows("could not scan system audio devices: Failed to start"));
  EXPECT_FALSE(fs::exists(io::install_options_path()));
}

TEST_F(SoundPage, SystemDefaultRemovesTheKeyFromBothFiles) {
  app->window_layer.scan_audio_devices = [] {
    return std::expected<std::vector<AudioDeviceInfo>, std::string>(
        std::vector<AudioDeviceInfo>{{"Audio/Source:Studio Mic", "Studio Mic", false}});
  };
  // A second key that this page does not own is written too. It tells the removal of one key apart
  // from a file that was emptied or rewritten without the rest.
  ASSERT_TRUE(io::write_install_options(
      {{"AudioRecordingDevice", "Audio/Source:Studio Mic"}, {"Language", "en"}}));
  app->audio.recording_device = "Audio/Source:Studio Mic";
  open_page();
  choose("recording-device-picker", 0);
  EXPECT_EQ(app->audio.recording_device, std::nullopt);
  // contains() is also false for a file that could not be read. The Language check below rules
  // that out for the main file.
  EXPECT_FALSE(main_file().contains("AudioRecordingDevice"));
  EXPECT_FALSE(backup_file().contains("AudioRecordingDevice"));
  EXPECT_EQ(main_file()["Language"], "en") << "other features' keys survive";
  // Reading goes through both files. If the key had stayed in the backup, the device just removed
  // would return at the next start.
  EXPECT_EQ(io::audio_preferences(io::read_install_options()).recording_device, std::nullopt)
      << "the backup brings back no removed device";
}

TEST_F(SoundPage, ReceiveCallsOffSavesFalseAtOnceAndTellsTheWorker) {
  attach_worker();
  open_page();
  (void)sent();
  // The queue was drained after the page opened, so the single configuration counted below comes
  // from this click.
  click("receive-calls-on-device");
  EXPECT_FALSE(app->audio.receive_calls_on_device);
  EXPECT_EQ(main_file()["ReceiveCallsOnDevice"], false);
  EXPECT_EQ(backup_file()["ReceiveCallsOnDevice"], false);
  EXPECT_EQ(sent_configs().size(), 1U);
}

TEST_F(SoundPage, AWriteErrorKeepsTheSettingsAndTheNextChangeWritesTheWholeSet) {
  open_page();
  // The data folder cannot take the options file: a folder stands in its way.
  fs::create_directories(io::install_options_path() / "blocked");
  click("echo-cancellation");
  EXPECT_FALSE(app->audio.echo_cancellation) << "the change stays in memory";
  // With the folder removed the path can be written again. The failed save is not repeated by
  // itself; the next changed setting carries it along, because a save writes the whole set.
  fs::remove_all(io::install_options_path());
  click("automatic-gain-control");
  EXPECT_EQ(main_file()["MicrophoneEchoCancellation"], false)
      << "the next change writes the earlier one too";
  EXPECT_EQ(main_file()["MicrophoneAutomaticGain"], false);
}

TEST_F(SoundPage, TheThresholdSliderSavesAndSendsAConfigWithTheSameCaptureSettings) {
  attach_worker();
  open_page();
  (void)sent();
  // Taken before the drag, as the base of the expected configuration: a copy of it with the new
  // threshold must equal what was sent. A difference in another field would fail the comparison.
  const auto before = app::call_audio_config(app->audio);
  drag("activation-sensitivity", 80.0f);
  const float threshold = app->audio.voice_activation_threshold_db;
  EXPECT_GT(threshold, -42.0f);
  ASSERT_TRUE(main_file().contains("VoiceActivationThresholdDb"));
  // Compared as floats with a small tolerance, since the value has passed through the JSON text.
  EXPECT_FLOAT_EQ(main_file()["VoiceActivationThresholdDb"].get<float>(), threshold);
  const auto configs = sent_configs();
  ASSERT_FALSE(configs.empty());
  auto only_threshold = before;
  only_threshold.voice_activation_threshold_db = threshold;
  // The last one is checked because a drag lasts several frames and may send a configuration for
  // more than one of them.
  EXPECT_EQ(configs.back(), only_threshold)
      << "nothing the engine's capture uses changed, so the worker configures no engine";
}

TEST_F(SoundPage, TheVolumeSliderStopsTheMicrophoneTestAndTheSwitchesDoNot) {
  open_page();
  calls_ui::LevelCell cell;
  // A running test is set up by hand with a call level and no monitor, so this needs no sound
  // server.
  app->window_layer.microphone_test.emplace().call_level = cell;
  for (std::string_view id : {"automatic-gain-control", "echo-cancellation"}) {
    click(id);
    EXPECT_TRUE(app->window_layer.microphone_test) << id;
  }
  choose("noise-suppression-level", 3);
  EXPECT_EQ(app->audio.noise_suppression, "high");
  EXPECT_EQ(main_file()["MicrophoneNoiseSuppression"], "high");
  EXPECT_TRUE(app->window_layer.microphone_test) << "noise suppression";
  drag("microphone-volume", 60.0f);
  EXPECT_GT(app->audio.microphone_volume, 1.0);
  // The switches above left the same test running, so it is the volume change that ended it.
  EXPECT_FALSE(app->window_layer.microphone_test) << "the volume needs a new test";
  EXPECT_DOUBLE_EQ(main_file()["MicrophoneVolume"].get<double>(), app->audio.microphone_volume);
}

TEST_F(SoundPage, TheMeterShowsTheLevelInItsColour) {
  open_page();
  calls_ui::LevelCell cell;
  // The page gets a copy of the cell, and copies share one level: what the loop stores below
  // reaches the meter in the next frame.
  app->window_layer.microphone_test.emplace().call_level = cell;
  struct Case {
    float level;
    float threshold;
    Color32 colour;
    float fraction;
  };
  // The last two cases have the same level, -40 dBFS, and so the same length of 0.1. Only the
  // threshold differs, which turns the bar from green to blue.
  const Case cases[] = {{0.8f, -42.0f, ss::meter_red, 0.894f},
                        {0.01f, -42.0f, ss::meter_green, 0.1f},
                        {0.01f, -30.0f, ss::meter_blue, 0.1f}};
  reveal("microphone-level");
  for (const Case &c : cases) {
    cell.store(c.level);
    app->audio.voice_activation_threshold_db = c.threshold;
    frame();
    const Rect track = probe("microphone-level");
    ASSERT_FALSE(track.is_nothing());
    std::optional<Rect> bar;
    // The bar has no id of its own. It is recognised by its colour, its height of 12 and a top
    // left corner equal to the track's, so a wrong colour shows up as no bar at all.
    for (const auto &clipped : window_shapes())
      if (const auto *r = std::get_if<ui::toolkit::RectShape>(&clipped.shape);
          r && r->fill == c.colour && r->rect.min == track.min && r->rect.height() == 12.0f)
        bar = r->rect;
    ASSERT_TRUE(bar) << c.level << " at " << c.threshold;
    // Checked as a share of the track, so the test does not depend on the window's width.
    EXPECT_NEAR(bar->width() / track.width(), c.fraction, 0.002f);
  }
}

TEST_F(SoundPage, InACallTheFirstShowingScansNothingAndRefreshOnlyAsksTheEngine) {
  attach_worker();
  calls_ui::CallsUi &c = app->calls.ui;
  // A connected call puts the page into its call mode, where the pickers show the engine's devices
  // instead of the scanned ones. It has to be set before the first showing, which would scan
  // otherwise.
  c.media_connected = true;
  c.recording_devices = {{"engine-mic-1", "Engine Microphone"}};
  c.playback_devices = {{"engine-out-1", "Engine Speakers"}};
  // Stored as class and name, while the engine knows the device as "engine-mic-1". The name is
  // what connects the two.
  app->audio.recording_device = "Audio/Source:Engine Microphone";
  open_page();
  EXPECT_EQ(audio_scans, 0);
  EXPECT_EQ(camera_scans, 0);
  EXPECT_FALSE(app->window_layer.audio_devices_scanned);
  EXPECT_TRUE(shows("Engine Microphone")) << "the call's picker lists the engine's devices";
  // The ordinary picker is not drawn during a call, so a click cannot reach the local list.
  EXPECT_EQ(ui::probe::find(host.ctx(), "recording-device-picker"), nullptr);
  (void)sent();
  click("refresh-audio-devices");
  const auto commands_sent = sent();
  ASSERT_EQ(commands_sent.size(), 1U);
  const auto *media = std::get_if<cc::call_command::Media>(&commands_sent[0].value);
  ASSERT_NE(media, nullptr);
  EXPECT_TRUE(std::holds_alternative<mc::RefreshDevices>(media->command.value));
  EXPECT_EQ(audio_scans, 0) << "the local list stays as it was";
  EXPECT_FALSE(app->window_layer.audio_devices_scanned);
}

TEST_F(SoundPage, InACallAPickedEngineDeviceIsSavedAndSent) {
  attach_worker();
  calls_ui::CallsUi &c = app->calls.ui;
  c.media_connected = true;
  c.recording_devices = {{"engine-mic-1", "Engine Microphone"}};
  open_page();
  (void)sent();
  reveal("call-microphone-picker");
  // Both call pickers name their rows alike; only the open one has rows.
  choose("call-microphone-picker", 1, "native-call-device");
  // The class and name are saved, not the engine's id "engine-mic-1", so the choice has the same
  // form as one made outside a call.
  EXPECT_EQ(app->audio.recording_device, "Audio/Source:Engine Microphone");
  EXPECT_EQ(main_file()["AudioRecordingDevice"], "Audio/Source:Engine Microphone");
  const auto configs = sent_configs();
  ASSERT_EQ(configs.size(), 1U);
  EXPECT_EQ(configs[0].recording_device, "Audio/Source:Engine Microphone");
}

TEST_F(SoundPage, ACameraChangeWhileTheCallCameraRunsRestartsIt) {
  attach_worker();
  calls_ui::CallsUi &c = app->calls.ui;
  c.media_connected = true;
  int opened = 0;
  std::optional<std::string> opened_with;
  // Counts the openings and keeps the camera asked for. The camera placed in the call below is
  // made directly and not through this function, so a count of one means one restart.
  app->calls.start_camera = [&](std::optional<std::string> camera,
                                client_core::voice::VoiceAudioConfig, app::Waker) {
    ++opened;
    opened_with = camera;
    return idle_camera();
  };
  app->window_layer.scan_cameras = [] {
    return std::expected<std::vector<client_core::video::CameraDevice>, std::string>(
        std::vector<client_core::video::CameraDevice>{
            {"Video/Source:Desk Cam:", "Desk Cam", {"Video/Source:Desk Cam:"}}});
  };
  // In a call the first showing does not scan, so the list the picker needs is filled by hand.
  app->window_layer.camera_devices = app->window_layer.scan_cameras().value();
  c.camera.emplace(idle_camera());
  open_page();
  EXPECT_TRUE(shows("Camera is in use by the call"));
  EXPECT_EQ(ui::probe::find(host.ctx(), "camera-test-record"), nullptr);
  // The number is kept from before the choice, because the restart must raise it.
  const uint64_t generation = c.camera_generation;
  choose("video-recording-device-picker", 1);
  EXPECT_EQ(app->audio.video_device, "Video/Source:Desk Cam:");
  EXPECT_EQ(opened, 1) << "the call camera opened again";
  EXPECT_EQ(opened_with, "Video/Source:Desk Cam:");
  EXPECT_GT(c.camera_generation, generation);
  EXPECT_TRUE(shows("Camera is in use by the call"));
}

TEST_F(SoundPage, AChosenCameraThatIsNotListedShowsUnavailable) {
  app->window_layer.scan_cameras = [] {
    // An empty list is a successful scan, unlike an error. A chosen camera missing from it is
    // shown as unavailable, whereas a missing microphone shows the default; the stored choice
    // stays in both cases.
    return std::expected<std::vector<client_core::video::CameraDevice>, std::string>(
        std::vector<client_core::video::CameraDevice>{});
  };
  app->audio.video_device = "Video/Source:Old Cam:";
  open_page();
  EXPECT_TRUE(shows("Camera unavailable"));
  EXPECT_EQ(app->audio.video_device, "Video/Source:Old Cam:");
}

TEST_F(SoundPage, TheCameraTestStopsByItselfAtTenSeconds) {
  auto recorder = std::make_unique<ScriptedRecorder>();
  // Copied before the recorder is moved into the app, since `recorder` is empty after that.
  auto recorded = recorder->recorded;
  app->window_layer.open_video_recorder =
      [&recorder](
          const std::optional<std::string> &, const auto &,
          bool) -> std::expected<std::unique_ptr<client_core::voice::VideoRecorder>, std::string> {
    // The first opening moves the recorder out, so a second one finds a null pointer and gets an
    // error instead of an empty recorder.
    if (!recorder) return std::unexpected(std::string("opened twice"));
    return std::move(recorder);
  };
  open_page();
  click("camera-test-record");
  // The recorder arrives from an opening that runs beside the frames, so real time has to pass: up
  // to 500 rounds of 10 ms, five seconds in all.
  for (int i = 0; i < 500 && !app->window_layer.camera_test; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame();
  }
  ASSERT_TRUE(app->window_layer.camera_test)
      << app->window_layer.camera_test_error.value_or("no error");
  *recorded = std::chrono::milliseconds(3400);
  frame();
  EXPECT_TRUE(shows("3.4 / 10 s"));
  EXPECT_TRUE(app->window_layer.camera_test_pictured);
  *recorded = std::chrono::seconds(10);
  frame();
  // Exactly ten seconds is already enough to stop. The recorder leaves `camera_test`, and the page
  // shows the finishing state until the clip is ready.
  EXPECT_FALSE(app->window_layer.camera_test) << "the recorder went to its finishing thread";
  EXPECT_TRUE(app->window_layer.camera_test_finishing);
  EXPECT_TRUE(shows("Preparing recording…"));
}

// The whole test through its buttons over the test plugin's camera and microphone; a replay the
// pipeline refuses leaves the player's error and the playback in place.
TEST_F(SoundPage, TheCameraTestRecordsReviewsAndAReplayThatIsRefusedKeepsThePlayback) {
  ASSERT_TRUE(media_player::initialize_gstreamer()) << media_player::initialize_gstreamer_error();
  // The path scan returns true only when it changed the registry. When the plugin was already
  // loaded it returns false, so the provider is then looked up by name.
  ASSERT_TRUE(gst_registry_scan_path(gst_registry_get(), TEST_CAMERA_PLUGIN_DIR) ||
              gst_registry_find_feature(gst_registry_get(), "velmoratestdevices",
                                        GST_TYPE_DEVICE_PROVIDER_FACTORY) != nullptr);
  const fs::path temp = velmora::testing::test_folder() / "tmp";
  fs::create_directories(temp);
  // Sends temporary files to the test's own folder, and the old value returns when the test ends.
  velmora::testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  app->audio.video_device = "Video/Source:Test Camera:";
  app->audio.recording_device = "Audio/Source:Test Microphone";
  open_page();
  EXPECT_TRUE(shows("Test Camera")) << "the scan lists the plugin's camera";
  // Draws frames with real pauses, so that the threads and pipelines behind the page can progress
  // and their results are picked up. It gives up after 2000 rounds, at least 20 seconds, and its
  // return value tells whether the condition came true.
  const auto frames_until = [&](const std::function<bool()> &done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      frame();
    }
    return done();
  };
  click("camera-test-record");
  ASSERT_TRUE(frames_until([&] { return app->window_layer.camera_test != nullptr; }))
      << app->window_layer.camera_test_error.value_or("no error");
  ASSERT_TRUE(frames_until(
      [&] { return app->window_layer.camera_test->duration() >= std::chrono::milliseconds(500); }));
  click("camera-test-review");
  // Waiting for either outcome ends the wait at once on a failure, and the check after it can then
  // print the error.
  ASSERT_TRUE(frames_until([&] {
    return app->window_layer.camera_test_playback || app->window_layer.camera_test_error;
  }));
  ASSERT_FALSE(app->window_layer.camera_test_error) << *app->window_layer.camera_test_error;
  ASSERT_TRUE(frames_until([&] { return app->window_layer.camera_test_pictured; }))
      << "the clip's pictures reach the preview";

  // The clip gone and the pipeline stopped: starting it again is refused.
  wl::TestPlayback &playback = *app->window_layer.camera_test_playback;
  playback.player.prepare_for_reuse();
  fs::remove(playback.draft.path());
  click("camera-test-replay");
  ASSERT_TRUE(app->window_layer.camera_test_playback) << "the test stays in its playback";
  ASSERT_TRUE(app->window_layer.camera_test_playback->player.error);
  // Only the start is compared, because the rest of the text comes from the refused pipeline.
  EXPECT_TRUE(app->window_layer.camera_test_playback->player.error->starts_with(
      "Could not start playback: "))
      << *app->window_layer.camera_test_playback->player.error;
  EXPECT_TRUE(shows("Replay recording"));
  click("camera-test-close");
  EXPECT_FALSE(app->window_layer.camera_test_playback);
  // The click changes the state, and one more frame draws the page from it before the buttons are
  // looked up.
  frame();
  EXPECT_NE(ui::probe::find(host.ctx(), "camera-test-record"), nullptr);
  EXPECT_EQ(ui::probe::find(host.ctx(), "camera-test-close"), nullptr);
}

TEST_F(SoundPage, ACameraThatNeverOpensEndsTheTestAfterTwentySeconds) {
  open_page();
  // `sender` is never used but must stay alive: if it were gone, the channel would close and the
  // test would end for that reason instead of the time limit.
  auto [sender, receiver] = common::channel::Channel<wl::VideoRecorderResult>::unbounded();
  app->window_layer.camera_test_opening.emplace(wl::CameraTestOpening{std::move(receiver), steady});
  // 19 seconds is just inside the limit of twenty; the two added below make 21, just past it.
  steady += std::chrono::seconds(19);
  frame();
  EXPECT_TRUE(app->window_layer.camera_test_opening);
  EXPECT_TRUE(shows("Connecting camera…"));
  steady += std::chrono::seconds(2);
  // The first frame ends the opening, and the second is drawn with the error already set.
  frame();
  frame();
  EXPECT_FALSE(app->window_layer.camera_test_opening);
  EXPECT_EQ(app->window_layer.camera_test_error, "Camera connection timed out");
  EXPECT_TRUE(shows("Camera connection timed out"));

  // An opener that went away without an answer.
  auto [gone_sender, gone_receiver] =
      common::channel::Channel<wl::VideoRecorderResult>::unbounded();
  app->window_layer.camera_test_opening.emplace(
      wl::CameraTestOpening{std::move(gone_receiver), steady});
  { auto dropped = std::move(gone_sender); }
  // No time has passed since this opening began, so the error can come only from the closed
  // channel and not from the time limit.
  frame();
  EXPECT_EQ(app->window_layer.camera_test_error, "Camera worker stopped");
}

TEST_F(SoundPage, ARecorderErrorEndsTheCameraTestWithItsText) {
  // poll() reports a failure at the first call. The duration is left to the base class, as the
  // test ends before it matters.
  struct FailingRecorder final : client_core::voice::VideoRecorder {
    std::optional<std::string> poll() override {
      return std::string("camera recording failed: Internal data stream error.");
    }
    std::optional<client_core::voice::CameraFrame> take_frame() override { return std::nullopt; }
  };
  open_page();
  // Placed straight into the running state, which skips the permission and the opening.
  app->window_layer.camera_test = std::make_unique<FailingRecorder>();
  frame();
  EXPECT_FALSE(app->window_layer.camera_test);
  EXPECT_EQ(app->window_layer.camera_test_error,
            "camera recording failed: Internal data stream error.");
  EXPECT_TRUE(shows("camera recording failed: Internal data stream error."));
  EXPECT_NE(ui::probe::find(host.ctx(), "camera-test-record"), nullptr) << "a new test can start";
}

TEST_F(SoundPage, RecordTestWithoutTheCameraPermissionAsksForItFirst) {
  // An expiry equal to the present second counts as expired: a permission is valid only while its
  // end lies in the future.
  app->camera_permission_expires_at = unix_now; // ran out this second
  open_page();
  click("camera-test-record");
  // The click leaves a pending question that names the camera step of the test, and nothing is
  // opened until it is answered.
  EXPECT_EQ(app->pending_permission, MessengerApp::MicrophoneAction::CameraTestCameraStep);
  EXPECT_FALSE(app->window_layer.camera_test_opening);
}

TEST_F(SoundPage, InACallTheMicrophoneTestShowsTheCallsLevelWithItsNote) {
  attach_worker();
  app->calls.ui.media_connected = true;
  open_page();
  click("microphone-test");
  ASSERT_TRUE(app->window_layer.microphone_test);
  EXPECT_FALSE(app->window_layer.microphone_test->monitor) << "the engine holds the microphone";
  frame();
  EXPECT_TRUE(shows("Shows the voice level sent to the call. It is zero while muted."));
  EXPECT_TRUE(shows("Stop test"));
  // Planted so that the second click shows that stopping the test also clears an error left from
  // before.
  app->window_layer.audio_device_error = "an old failure";
  click("microphone-test");
  EXPECT_FALSE(app->window_layer.microphone_test);
  EXPECT_FALSE(app->window_layer.audio_device_error);
}

TEST_F(SoundPage, AMicrophoneTestWhoseServerGoesAwayEndsWithItsError) {
  // Optional, so the server can be ended in the middle of the test. It starts here, after the app,
  // and before the page's first scan.
  std::optional<velmora::testing::PulseServer> pulse;
  pulse.emplace(velmora::testing::test_folder() / "pulse");
  ASSERT_TRUE(pulse->ready());
  open_page();
  click("microphone-test");
  ASSERT_TRUE(app->window_layer.microphone_test)
      << app->window_layer.audio_device_error.value_or("no error");
  // Waits for sound up to 3000 rounds of 10 ms. A level above zero proves that capture really ran,
  // so the later error is the loss of a working stream and not a failed start.
  for (int i = 0; i < 3000 && app->window_layer.microphone_test->level() <= 0.0f; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame();
  }
  ASSERT_GT(app->window_layer.microphone_test->level(), 0.0f) << "the sine source is heard";
  pulse.reset(); // the server is killed
  // The loss is noticed by the monitor and reaches the page in a later frame, hence another wait.
  for (int i = 0; i < 3000 && app->window_layer.microphone_test; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame();
  }
  EXPECT_FALSE(app->window_layer.microphone_test);
  ASSERT_TRUE(app->window_layer.audio_device_error);
  EXPECT_TRUE(app->window_layer.audio_device_error->starts_with("GStreamer microphone test failed"))
      << *app->window_layer.audio_device_error;
  EXPECT_TRUE(app->audio.automatic_gain_control) << "the other settings are untouched";
}

TEST_F(SoundPage, TheCallShortcutsCaptureRefuseAndSave) {
  open_page();
  recording_ui::RecordingUi &r = app->recording;
  const auto press = [&](Key key, bool ctrl, bool shift) {
    auto &h = host.headless();
    ui::toolkit::Modifiers m;
    m.ctrl = ctrl;
    m.shift = shift;
    h.press_key(key, m);
    frame();
  };
  r.capture_surface = recording_ui::ShortcutSurface::sound_settings;
  // Capture index 3 stands for the first call shortcut: the accepted key ends up in
  // audio_shortcuts[0] below.
  r.capture_index = 3;
  // Shift alone is no sufficient modifier. A refused key leaves the capture open, so the user can
  // press another one right away.
  press(Key::a, false, true);
  EXPECT_TRUE(shows("Use Ctrl, Alt or Cmd with a letter, digit or function key"));
  EXPECT_EQ(r.capture_surface, recording_ui::ShortcutSurface::sound_settings);
  // A combination the recordings use cannot become a call shortcut too.
  r.preferences.shortcuts[1] = recording_ui::Shortcut{"Y", true, true, false, false};
  // Ctrl+Shift+Y equals the recording shortcut just set and is refused. Ctrl+Y below differs by
  // the Shift key alone and is accepted, so the modifiers take part in the comparison.
  press(Key::y, true, true);
  EXPECT_TRUE(shows("That shortcut is already assigned"));
  EXPECT_EQ(r.capture_surface, recording_ui::ShortcutSurface::sound_settings);
  press(Key::y, true, false);
  EXPECT_FALSE(r.capture_surface);
  ASSERT_TRUE(r.preferences.audio_shortcuts[0]);
  EXPECT_EQ(r.preferences.audio_shortcuts[0]->key, "Y");
  EXPECT_TRUE(r.preferences.audio_shortcuts[0]->ctrl);
  // load() builds a fresh set from storage, so equality shows that the shortcut was written and
  // not just held in memory.
  EXPECT_EQ(recording_ui::RecordingUi::load().preferences.audio_shortcuts[0],
            r.preferences.audio_shortcuts[0])
      << "saved at once";
  frame();
  EXPECT_TRUE(shows("Ctrl + Y"));
}

TEST_F(SoundPage, OpeningTheSystemSoundSettingsRunsTheDesktopsToolOrSaysWhy) {
  const fs::path bin = velmora::testing::test_folder() / "bin";
  fs::create_directories(bin);
  const fs::path ran = velmora::testing::test_folder() / "ran";
  {
    std::ofstream tool(bin / "pavucontrol");
    tool << "#!/bin/sh\necho \"$0 $*\" > '" << ran.string() << "'\n";
  }
  fs::permissions(bin / "pavucontrol", fs::perms::owner_all);
  open_page();
  {
    velmora::testing::ScopedEnv path("PATH", bin.string());
    velmora::testing::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "Fake");
    click("open-system-sound-settings");
    EXPECT_EQ(app->status, "System sound settings opened.");
    // The tool is a separate process and may write its file after the click has returned, so the
    // test waits up to five seconds.
    for (int i = 0; i < 500 && !fs::exists(ran); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(ran)) << "the tool ran";
  }
  {
    // A folder that does not exist leaves no tool to find. The status is cleared first, so the
    // text checked below must come from this click.
    velmora::testing::ScopedEnv path("PATH", (velmora::testing::test_folder() / "none").string());
    app->status.clear();
    click("open-system-sound-settings");
    EXPECT_FALSE(app->status.empty());
    EXPECT_NE(app->status, "System sound settings opened.");
  }
}

} // namespace
