// The "Sound and camera" page, drawn every frame in the settings window and in the call window's
// sound panel: call shortcuts, devices, the camera and microphone tests, microphone processing
// and whether this device receives calls.
//
// The page saves by comparison: the settings are copied before the page is drawn and after it,
// and only a frame that changed one writes the whole set (both option files) and tells a running
// call worker. It never waits: the tests are polled and the blocking device scans run only on the
// first showing outside a call and on "Refresh devices".
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/call_tick.hpp"
#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "calls_ui/sound_settings.hpp"
#include "client_core/media_player.hpp"
#include "screens/settings_window.hpp"
#include "ui/buttons.hpp"
#include "ui/dropdown.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/slider.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

namespace ss = calls_ui::sound_settings;
namespace wl = screens::window_layer;
namespace cc = client_core::calls;
namespace mc = media_protocol::media_command;
using client_core::voice::NoiseSuppressionLevel;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

constexpr Color32 scan_error_colour = Color32::from_rgb(180, 42, 42);
constexpr Color32 note_colour = Color32::from_rgb(108, 119, 132);
constexpr Color32 camera_test_error_colour = Color32::from_rgb(255, 128, 128);
constexpr Color32 preview_fill = Color32::from_rgb(20, 24, 30);
constexpr float slider_width = 320.0f;
constexpr float preview_limit = 240.0f;

// Text laid out to the available width in `font`, placed as one widget.
void text_block(Ui &ui, std::string_view text, const FontId &font, Color32 colour) {
  const float width = ui.available_size().x;
  auto galley = ui.ctx().fonts().layout_text(
      text, font, colour, std::isfinite(width) ? std::max(width, 1.0f) : INFINITY);
  const Rect r = ui.allocate_space(galley->size());
  ui.painter().galley(r.min, std::move(galley), colour);
}

void section_heading(Ui &ui, std::string_view text) {
  text_block(ui, text, FontId{14.0f, FontFamily::named(ui::emoji_fonts::kSansBold)},
             screens::settings_window::accent_colour);
}

void small_text(Ui &ui, std::string_view text, Color32 colour) {
  text_block(ui, text, FontId{12.0f, FontFamily::proportional()}, colour);
}

using DeviceOptions = std::vector<std::pair<std::optional<std::string>, std::string>>;

// A dropdown bound to an optional choice; the probe names its button by the dropdown's id.
void choice_dropdown(Ui &ui, std::string_view id, std::optional<std::string> &value,
                     std::string_view label, const DeviceOptions &options) {
  const ui::toolkit::Response response = ui::dropdown::animated_dropdown(
      ui, ui::dropdown::IdSource(id), value, label, options, ui.available_size().x);
  ui::probe::record(ui.ctx(), id, response);
}

// The local scan's devices of one side, after "System default".
DeviceOptions audio_options(const std::vector<client_core::voice::AudioDeviceInfo> &devices,
                            bool output, const std::string &default_label) {
  DeviceOptions options{{std::nullopt, default_label}};
  for (const auto &device : devices)
    if (device.is_output == output) options.emplace_back(device.id, device.display_name);
  return options;
}

} // namespace

void MessengerApp::sound_camera_settings_content(Ui &ui, bool inside_call_window) {
  calls_ui::CallsUi &c = calls.ui;
  wl::State &w = window_layer;
  ui::toolkit::Context &ctx = ui.ctx();
  const bool in_call = c.media_connected || c.media_connecting;
  const bool call_mode = inside_call_window || in_call;

  // 1-4: the call shortcuts.
  section_heading(ui, tr("Горячие клавиши в звонке", "Call shortcuts"));
  small_text(ui,
             tr("Комбинации работают, когда окно Velmora в фокусе.",
                "Shortcuts work when a Velmora window is focused."),
             note_colour);
  const std::array<std::string, 2> shortcut_labels{
      tr("Включить или выключить микрофон", "Toggle microphone"),
      tr("Включить или выключить звук в наушниках", "Toggle headphones")};
  shortcut_settings(ui,
                    inside_call_window ? recording_ui::ShortcutSurface::call_settings
                                       : recording_ui::ShortcutSurface::sound_settings,
                    3, shortcut_labels);
  ui.separator();

  // 5-6: the first showing outside a call scans before the snapshot, so what it normalises is
  // written only with the next change.
  if (!inside_call_window && !in_call && !w.audio_devices_scanned) refresh_audio_devices();
  const install_options::AudioPreferences before = audio_preferences();

  // 7-8: the output.
  const std::string system_default = tr("Системное по умолчанию", "System default");
  ui.add_space(10.0f);
  section_heading(ui, tr("Устройство воспроизведения", "Playback device"));
  if (call_mode) {
    call_audio_device_picker(ui, false);
  } else {
    const std::optional<std::string> chosen = audio.playback_device;
    choice_dropdown(
        ui, "playback-device-picker", audio.playback_device,
        ss::selected_audio_device_name(w.audio_devices, audio.playback_device, system_default),
        audio_options(w.audio_devices, true, system_default));
    if (audio.playback_device != chosen)
      media_player::set_preferred_playback_device(audio.playback_device);
  }

  // 9-12: the camera and its test.
  ui.separator();
  ui.add_space(8.0f);
  section_heading(ui, tr("Устройство видео записи", "Video recording device"));
  {
    std::string label = system_default;
    if (audio.video_device) {
      const auto *camera = ss::chosen_camera(w.camera_devices, audio.video_device);
      label = camera ? camera->display_name : tr("Камера недоступна", "Camera unavailable");
    }
    DeviceOptions options{{std::nullopt, system_default}};
    for (const auto &camera : w.camera_devices)
      options.emplace_back(camera.id, camera.display_name);
    const std::optional<std::string> chosen = audio.video_device;
    choice_dropdown(ui, "video-recording-device-picker", audio.video_device, label, options);
    if (audio.video_device != chosen) {
      stop_camera_test();
      // The call camera follows the choice at once.
      if (c.camera) {
        stop_call_camera();
        begin_call_camera();
      }
    }
  }
  if (c.camera) {
    ui.label(tr("Камера используется в звонке", "Camera is in use by the call"));
  } else {
    camera_test_ui(ui);
    if (w.camera_test_error) small_text(ui, *w.camera_test_error, camera_test_error_colour);
  }
  if (w.camera_device_error) small_text(ui, *w.camera_device_error, note_colour);

  // 13-14: the microphone.
  ui.add_space(8.0f);
  section_heading(ui, tr("Устройство записи", "Recording device"));
  {
    const std::optional<std::string> chosen = audio.recording_device;
    if (call_mode) {
      call_audio_device_picker(ui, true);
    } else {
      choice_dropdown(
          ui, "recording-device-picker", audio.recording_device,
          ss::selected_audio_device_name(w.audio_devices, audio.recording_device, system_default),
          audio_options(w.audio_devices, false, system_default));
    }
    if (audio.recording_device != chosen) {
      stop_camera_test();
      stop_microphone_monitor();
    }
  }
  if (w.microphone_test && w.microphone_test->monitor)
    if (auto error = w.microphone_test->monitor->poll_error()) {
      stop_microphone_monitor();
      w.audio_device_error = std::move(*error);
    }

  // 15-19: the level meter and the microphone test.
  ui.add_space(8.0f);
  bool refresh = false;
  ui.horizontal([&](Ui &row) {
    row.label(tr("Уровень микрофона", "Microphone level"));
    refresh = buttons::text_button(row, tr("Обновить устройства", "Refresh devices"), true,
                                   "refresh-audio-devices")
                  .clicked;
  });
  // After the snapshot: what this scan normalises is saved in this frame.
  if (refresh) refresh_audio_devices();
  {
    const float level = w.microphone_test ? w.microphone_test->level() : 0.0f;
    const Rect track = ui.allocate_space({std::max(ui.available_size().x, 1.0f), 12.0f});
    ui.painter().rect_filled(track, CornerRadius::same(std::uint8_t{6}),
                             ui.visuals().widgets.inactive.bg_fill);
    const float fraction = ss::meter_fraction(level);
    if (fraction > 0.0f) {
      Rect bar = track;
      bar.max.x = track.min.x + track.width() * fraction;
      ui.painter().rect_filled(bar, CornerRadius::same(std::uint8_t{6}),
                               ss::meter_colour(level, audio.voice_activation_threshold_db));
    }
    ui::probe::record(ctx, "microphone-level", ui.id().with("microphone-level"), track, true,
                      false);
  }
  ui.add_space(6.0f);
  if (w.microphone_test) {
    if (buttons::text_button(ui, tr("Остановить тест", "Stop test"), true, "microphone-test")
            .clicked) {
      stop_microphone_monitor();
      w.audio_device_error.reset();
    }
  } else if (buttons::text_button(ui, tr("Проверить микрофон", "Test microphone"), true,
                                  "microphone-test")
                 .clicked) {
    request_microphone_access(ctx.input().time, MicrophoneAction::MicrophoneTest);
  }
  if (w.microphone_test) {
    if (in_call)
      small_text(ui,
                 tr("Показан уровень передаваемого голоса в звонке. При mute он равен нулю.",
                    "Shows the voice level sent to the call. It is zero while muted."),
                 note_colour);
    ctx.request_repaint_after(0.05);
  }
  if (w.audio_device_error) small_text(ui, *w.audio_device_error, scan_error_colour);

  // 20-25: the microphone processing.
  ui.add_space(8.0f);
  section_heading(ui, tr("Обработка микрофона", "Microphone processing"));
  ui.label(
      ss::volume_label(tr("Громкость микрофона", "Microphone volume"), audio.microphone_volume));
  {
    float volume = static_cast<float>(audio.microphone_volume);
    const ui::toolkit::Response slider =
        ui::slider::accent_slider(ui, volume, {0.0f, 2.0f}, std::nullopt, slider_width);
    ui::probe::record(ctx, "microphone-volume", slider);
    if (slider.changed) {
      audio.microphone_volume = static_cast<double>(volume);
      // The running test keeps the volume it started with; the user starts it again to hear it.
      stop_microphone_monitor();
    }
  }
  const bool light = inside_call_window;
  ui::probe::record(ctx, "automatic-gain-control",
                    toggle_rows::labeled_toggle_styled(
                        ui, tr("Автоматическая регулировка усиления", "Automatic gain control"),
                        tr("Выкл.", "Off"), tr("Вкл.", "On"), audio.automatic_gain_control, light));
  ui.horizontal([&](Ui &row) {
    row.label(tr("Шумоподавление", "Noise suppression"));
    NoiseSuppressionLevel level =
        client_core::voice::noise_suppression_from_text(audio.noise_suppression);
    const std::array<std::pair<NoiseSuppressionLevel, std::string>, 4> levels{{
        {NoiseSuppressionLevel::Off, tr("Выкл.", "Off")},
        {NoiseSuppressionLevel::Low, tr("Низкое", "Low")},
        {NoiseSuppressionLevel::Moderate, tr("Среднее", "Moderate")},
        {NoiseSuppressionLevel::High, tr("Высокое", "High")},
    }};
    std::string_view shown;
    for (const auto &[value, text] : levels)
      if (value == level) shown = text;
    const ui::toolkit::Response response = ui::dropdown::animated_dropdown(
        row, ui::dropdown::IdSource("noise-suppression-level"), level, shown, levels, 176.0f);
    ui::probe::record(row.ctx(), "noise-suppression-level", response);
    audio.noise_suppression = std::string(client_core::voice::noise_suppression_text(level));
  });
  ui::probe::record(ctx, "echo-cancellation",
                    toggle_rows::labeled_toggle_styled(ui, tr("Эхоподавление", "Echo cancellation"),
                                                       tr("Выкл.", "Off"), tr("Вкл.", "On"),
                                                       audio.echo_cancellation, light));
  ui.label(ss::threshold_label(tr("Чувствительность активации", "Activation sensitivity"),
                               audio.voice_activation_threshold_db));
  ui::probe::record(ctx, "activation-sensitivity",
                    ui::slider::accent_slider(ui, audio.voice_activation_threshold_db,
                                              {-60.0f, -15.0f}, std::nullopt, slider_width));
  small_text(ui,
             tr("Чувствительность задаёт только порог речи и не усиливает сигнал.",
                "Sensitivity changes only the speech threshold; it does not amplify the signal."),
             note_colour);

  // 26-28: other settings.
  ui.add_space(8.0f);
  section_heading(ui, tr("Другие настройки", "Other settings"));
  ui::probe::record(ctx, "receive-calls-on-device",
                    toggle_rows::labeled_toggle_styled(
                        ui, tr("Приём звонков на этом устройстве", "Receive calls on this device"),
                        tr("Выключено", "Off"), tr("Включено", "On"), audio.receive_calls_on_device,
                        light));
  const ui::toolkit::Response system_settings = settings_rows::settings_nav_row(
      ui, ui::icons::AppIcon::gear,
      tr("Перейти к системным настройкам звука", "Open system sound settings"), "");
  ui::probe::record(ctx, "open-system-sound-settings", system_settings);
  if (system_settings.clicked) {
    if (auto opened = platform_adapter::open_system_sound_settings())
      status = tr("Системные настройки звука открыты.", "System sound settings opened.");
    else
      status = std::move(opened.error());
  }

  // 29: a changed frame saves the whole set.
  if (audio_preferences() != before) save_audio_settings();
}

void MessengerApp::save_audio_settings() {
  // Write errors are not reported: the settings stay as the user set them in memory, and the
  // next change writes the whole set again.
  (void)install_options::update_install_options([&](install_options::Options &options) {
    install_options::save_audio_preferences(options, audio);
  });
  calls.ui.send({cc::call_command::AudioConfig{call_audio_config(audio)}});
}

void MessengerApp::refresh_audio_devices() {
  calls_ui::CallsUi &c = calls.ui;
  wl::State &w = window_layer;
  stop_camera_test();
  if (auto cameras =
          w.scan_cameras
              ? w.scan_cameras()
              : std::expected<std::vector<client_core::video::CameraDevice>, std::string>{}) {
    if (auto found = ss::normalised_camera_choice(*cameras, audio.video_device))
      audio.video_device = std::move(found);
    w.camera_devices = std::move(*cameras);
    w.camera_device_error.reset();
  } else {
    w.camera_devices.clear();
    w.camera_device_error = std::move(cameras.error());
  }
  if (c.media_connected || c.media_connecting) {
    // The engine answers with its device lists; the local list stays as it was.
    if (c.worker) c.send_media({mc::RefreshDevices{}});
    return;
  }
  stop_microphone_monitor();
  w.audio_devices_scanned = true;
  auto devices =
      w.scan_audio_devices
          ? w.scan_audio_devices()
          : std::expected<std::vector<client_core::voice::AudioDeviceInfo>, std::string>{};
  if (!devices) {
    // The stored choices stay: they apply again once their device is back.
    w.audio_devices.clear();
    w.audio_device_error = std::move(devices.error());
    return;
  }
  audio.recording_device = ss::normalised_audio_choice(*devices, audio.recording_device, false);
  audio.playback_device = ss::normalised_audio_choice(*devices, audio.playback_device, true);
  w.audio_devices = std::move(*devices);
  w.audio_device_error.reset();
}

void MessengerApp::camera_test_ui(Ui &ui) {
  wl::State &w = window_layer;
  ui::toolkit::Context &ctx = ui.ctx();

  // Step 1: the newest picture of the recorder or the player (the frame logic already moved the
  // test between its states).
  std::optional<std::pair<Vec2, std::vector<std::uint8_t>>> picture;
  if (w.camera_test) {
    if (auto frame = w.camera_test->take_frame();
        frame && frame->side > 0 &&
        frame->rgba.size() == static_cast<std::size_t>(frame->side) * frame->side * 4)
      picture.emplace(Vec2{static_cast<float>(frame->side), static_cast<float>(frame->side)},
                      std::move(frame->rgba));
  } else if (w.camera_test_playback) {
    (void)w.camera_test_playback->player.poll();
    if (auto frame = w.camera_test_playback->player.take_latest_frame();
        frame && frame->width > 0 && frame->height > 0 &&
        frame->rgba.size() == static_cast<std::size_t>(frame->width) * frame->height * 4)
      picture.emplace(Vec2{static_cast<float>(frame->width), static_cast<float>(frame->height)},
                      std::move(frame->rgba));
  }
  if (picture) {
    const int width = static_cast<int>(picture->first.x);
    const int height = static_cast<int>(picture->first.y);
    if (!w.camera_test_texture ||
        !ui::icons::update_texture(ctx, *w.camera_test_texture, width, height, picture->second))
      w.camera_test_texture =
          ui::icons::upload_texture(ctx, "settings-camera-test", width, height, picture->second);
    w.camera_test_texture_size = picture->first;
    w.camera_test_pictured = true;
  }

  // Step 2: the preview and the controls.
  ui.add_space(8.0f);
  ui.label(tr("Проверка записи видео (до 10 секунд)", "Test video recording (up to 10 seconds)"));
  const float side = std::min(std::max(ui.available_size().x, 1.0f), preview_limit);
  const Rect row = ui.allocate_space({std::max(ui.available_size().x, 1.0f), side});
  const Rect square = Rect::from_center_size(row.center(), {side, side});
  ui::toolkit::Painter painter = ui.painter();
  painter.rect_filled(square, CornerRadius::same(std::uint8_t{12}), preview_fill);
  const bool running =
      w.camera_test || w.camera_test_opening || w.camera_test_finishing || w.camera_test_playback;
  if (running && w.camera_test_pictured && w.camera_test_texture) {
    ui::image_textures::paint_texture_fit_rounded(
        painter,
        {*w.camera_test_texture, static_cast<int>(w.camera_test_texture_size.x),
         static_cast<int>(w.camera_test_texture_size.y)},
        square, CornerRadius::same(std::uint8_t{12}), Color32::from_white_alpha(255));
  } else {
    painter.text(square.center(), {0.5f, 0.5f}, tr("Изображение камеры", "Camera preview"),
                 FontId{14.0f, FontFamily::proportional()}, Color32::from_rgb(156, 172, 194));
  }
  ui::probe::record(ctx, "camera-test-preview", ui.id().with("camera-test-preview"), square, true,
                    false);

  if (w.camera_test_opening) {
    ui.label(tr("Подключение камеры…", "Connecting camera…"));
  } else if (w.camera_test) {
    ui.label(ss::recorded_label(w.camera_test->duration()));
    if (buttons::text_button(ui, tr("Остановить и посмотреть", "Stop and review"), true,
                             "camera-test-review")
            .clicked)
      // Step 3: the recorder goes to its finishing thread.
      finish_camera_test();
  } else if (w.camera_test_finishing) {
    ui.label(tr("Подготовка записи…", "Preparing recording…"));
  } else if (w.camera_test_playback) {
    if (buttons::text_button(ui, tr("Повторить воспроизведение", "Replay recording"), true,
                             "camera-test-replay")
            .clicked) {
      media_player::MediaPlayer &player = w.camera_test_playback->player;
      player.pending_seek = 0.0;
      player.try_pending_seek(true);
      // A refused start keeps "Could not start playback: …" as the player's error.
      player.play();
    }
  } else if (buttons::text_button(ui, tr("Записать тест", "Record test"), true,
                                  "camera-test-record")
                 .clicked) {
    if (!calls_ui::media_actions::permission_valid(camera_permission_expires_at, now_unix()))
      pending_permission = MicrophoneAction::CameraTestCameraStep;
    else
      request_microphone_access(ctx.input().time, MicrophoneAction::CameraTest);
  }
  if (running &&
      buttons::text_button(ui, tr("Закрыть тест", "Close test"), true, "camera-test-close").clicked)
    stop_camera_test();
  if (running) ctx.request_repaint_after(0.033);
}

} // namespace app
