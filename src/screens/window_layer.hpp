// The window layer's own state and geometry: the chat and message menus' targets and anchors, the
// forward picker's candidates, the video-note capture, the device tests that the in-app camera
// and microphone permissions guard, and the pure placement rules of the menus and windows.
//
// The capture's life: idle -> opening (an opener worker runs) -> previewing (a recorder delivers
// pictures) -> after 4 s of pictures the recorder goes to a reopening worker -> recording. Any
// state goes back to idle through `MessengerApp::cancel_video_recording`, which hands the
// recorder to a thread of its own to shut it down. Interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls_ui/media_actions.hpp"
#include "client_core/media_player.hpp"
#include "client_core/models.hpp"
#include "client_core/video/video.hpp"
#include "client_core/voice.hpp"
#include "common/channel.hpp"
#include "screens/layer_window.hpp"
#include "ui/settings_page.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace screens::window_layer {

using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// ---- sizes ------------------------------------------------------------------------------------

inline constexpr float menu_row_height = 42.0f;
inline constexpr float chat_context_menu_width = 350.0f;
inline constexpr float chat_more_menu_width = 318.0f;
inline constexpr float message_menu_max_width = 300.0f;
inline constexpr Vec2 mute_submenu_size{286.0f, 244.0f};
// A click this soon after a menu opened is the opening click.
inline constexpr double menu_click_guard_seconds = 0.12;
inline constexpr double video_note_preview_seconds = 4.0;
inline constexpr std::chrono::seconds dark_camera_limit{20};

// The height of a menu of `rows` rows.
constexpr float menu_height(int rows) { return static_cast<float>(rows) * menu_row_height + 8.0f; }

// The rows of the two chat menus, by the chat's kind and whether "Clear history" is offered.
int chat_context_menu_rows(const client_core::models::Chat &chat);
int chat_more_menu_rows(const client_core::models::Chat &chat);

// The main menu panel's width on a screen this wide.
float main_menu_width(float screen_width);
// The panel at progress t: full height, sliding in from the left.
Rect main_menu_rect(Rect screen, float t);

// The mute submenu beside a menu at progress t: right of it when it fits, else left of it.
Rect mute_submenu_rect(Rect screen, Rect menu, float t);
// Whether the pointer has left the menu and its submenu (with 8 points around them).
bool pointer_left_submenu(Rect menu, Rect submenu, Vec2 pointer);

// ---- timed mutes ------------------------------------------------------------------------------

inline constexpr std::uint32_t custom_mute_min_minutes = 1;
inline constexpr std::uint32_t custom_mute_max_minutes = 1440;
inline constexpr std::uint32_t custom_mute_default_minutes = 60;
inline constexpr std::uint32_t short_mute_minutes = 30;
// The custom editor moves this many minutes per point of horizontal drag.
inline constexpr int custom_mute_minutes_per_point = 5;
// The label of a mute without end.
inline constexpr std::string_view endless_mute_label = "\u221E";

// Minutes kept in the custom editor's range (any value, even a negative one, lands inside).
std::uint32_t clamp_custom_mute_minutes(int64_t minutes);
// The editor's value when a drag that started at `minutes` has moved `points` sideways.
std::uint32_t dragged_custom_mute_minutes(std::uint32_t minutes, float points);
// "{}m" for a mute of that many minutes (at least 1).
std::string timed_mute_label(std::uint32_t minutes);

// The account's timed mutes as kept beside its database (its file name and this), so that one
// still ends after a restart: {"mutes":[{"chat_id":1,"label":"30m","ends_at":1800000000}]}.
inline constexpr std::string_view timed_mutes_file_suffix = "-timed-mutes.json";
inline constexpr std::size_t timed_mutes_file_limit = 256 * 1024;
struct TimedMute {
  std::string label;
  int64_t ends_at = 0; // Unix seconds
};
std::string encode_timed_mutes(const std::map<int64_t, TimedMute> &mutes);
// What a file holds; a file that is no such record holds none, an entry that is none is skipped.
std::map<int64_t, TimedMute> decode_timed_mutes(std::string_view text);

// The video-note overlay's square side on this screen.
float video_note_side(Rect screen);
// The countdown's number `elapsed` seconds after the first picture: 3, 2, 1, then 0.
int video_note_countdown(double elapsed);

// What the forward picker lists: chats that are not channels and may be written in, matching the
// trimmed, lower-cased query in their title or subtitle.
std::vector<client_core::models::Chat>
forward_candidates(const std::vector<client_core::models::Chat> &chats, std::string_view query);

// ---- state ------------------------------------------------------------------------------------

using VideoRecorderPtr = std::unique_ptr<client_core::voice::VideoRecorder>;
using VideoRecorderResult = std::expected<VideoRecorderPtr, std::string>;

struct VideoRecordingSession {
  bool active = false;
  int64_t chat_id = 0;
  std::optional<common::channel::Receiver<VideoRecorderResult>> opener;
  VideoRecorderPtr recorder;
  std::optional<std::uint64_t> preview_texture; // "video-note-camera"
  int preview_side = 0;                         // the texture's side in pixels
  std::optional<double> first_frame_at;         // toolkit time
  bool recording = false;
  std::chrono::steady_clock::time_point started_at;
  std::optional<std::string> camera_name;
  client_core::voice::VoiceAudioConfig audio;
  std::chrono::seconds max_duration{300}; // the strip shows this limit
  std::optional<int64_t> reply_to;        // the message the note answers
};

// Opens a camera on a worker thread that first drops `previous` (closing that camera), then sends
// the recorder or the error text and runs `done` (which wakes the window; whatever it holds is
// released with the thread). When no thread can be started the receiver reads as disconnected.
common::channel::Receiver<VideoRecorderResult>
open_on_worker(const client_core::voice::VideoRecorderOpen &open, std::optional<std::string> camera,
               client_core::voice::VoiceAudioConfig audio, bool record, VideoRecorderPtr previous,
               std::function<void()> done);

// A voice note from the record button: it counts in from `created_at`, then records.
struct VoiceRecordingSession {
  std::vector<float> levels; // recent input levels, oldest first, 0..1
  std::unique_ptr<client_core::voice::VoiceRecorder> recorder; // none while counting in
  double created_at = 0;                                       // interface clock, seconds
};

// The camera test's camera on its way: the opener's answer and when it was asked for.
struct CameraTestOpening {
  common::channel::Receiver<VideoRecorderResult> opener;
  std::chrono::steady_clock::time_point started_at;
};

// The camera test's clip played back; the draft keeps the file until the player has gone.
struct TestPlayback {
  client_core::video::VideoDraft draft;
  media_player::MediaPlayer player;
};
using TestPlaybackResult = std::expected<TestPlayback, std::string>;

// Finishes the test's recording on a worker thread and opens a player on its clip, playing; sends
// the playback or the error text, then runs `done`. A failure removes the clip; a result nobody
// takes any more goes with the thread. When no thread can be started the receiver reads as
// disconnected.
common::channel::Receiver<TestPlaybackResult>
finish_camera_test_on_worker(VideoRecorderPtr recorder, std::function<void()> done);

struct State {
  // Chat and message menus.
  std::optional<int64_t> context_menu_chat_id;
  Vec2 chat_context_menu_anchor;
  std::optional<int64_t> context_menu_message_id;
  Vec2 message_context_menu_anchor;
  Vec2 chat_more_menu_anchor;
  bool mute_submenu_open = false;
  bool mute_submenu_in_more_menu = false;
  double menu_opened_at = -1.0;
  // The "Custom time" editor's minutes, kept while the program runs.
  std::uint32_t custom_mute_minutes = custom_mute_default_minutes;
  // The minutes when the pointer went down on the editor, while it is held there.
  std::optional<std::uint32_t> custom_mute_drag_start;

  // The forward picker and the forward waiting in the composer.
  std::vector<int64_t> forward_candidate_ids;
  std::string forward_query;
  std::vector<int64_t> pending_forward_ids;
  std::string pending_forward_preview;

  // The video note and its error window.
  VideoRecordingSession video_note;
  std::optional<std::string> video_note_error;
  // How the capture opens a camera (the camera module's; tests give their own source).
  client_core::voice::VideoRecorderOpen open_video_recorder;
  std::function<std::chrono::steady_clock::time_point()> steady_now =
      std::chrono::steady_clock::now;

  // The sound settings' device tests and the voice note the permissions guard.
  VideoRecorderPtr camera_test;
  std::optional<CameraTestOpening> camera_test_opening;
  std::optional<common::channel::Receiver<TestPlaybackResult>> camera_test_finishing;
  std::optional<TestPlayback> camera_test_playback;
  std::optional<std::string> camera_test_error;
  std::optional<calls_ui::media_actions::MicrophoneTest> microphone_test;
  std::optional<std::string> audio_device_error;
  std::optional<VoiceRecordingSession> voice_note_recording;
  bool call_sound_settings_open = false;

  // The sound and camera page's devices: the last local scans and their errors. The scans block,
  // so they run only on the page's first showing outside a call and on "Refresh devices".
  std::vector<client_core::voice::AudioDeviceInfo> audio_devices;
  std::optional<std::string> camera_device_error;
  std::vector<client_core::video::CameraDevice> camera_devices;
  bool audio_devices_scanned = false;
  std::function<std::expected<std::vector<client_core::voice::AudioDeviceInfo>, std::string>()>
      scan_audio_devices = client_core::voice::VoicePipeline::audio_devices;
  std::function<std::expected<std::vector<client_core::video::CameraDevice>, std::string>()>
      scan_cameras = client_core::video::camera_devices;
  // The camera test's picture, "settings-camera-test", made with the first frame and replaced in
  // place; `camera_test_pictured` says whether the running test has shown one yet.
  std::optional<std::uint64_t> camera_test_texture;
  ui::toolkit::Vec2 camera_test_texture_size;
  bool camera_test_pictured = false;

  // What the main menu opens beside the surfaces' flags.
  screens::SettingsPage settings_page = screens::SettingsPage::main;
  bool contacts_open = false;
  bool call_contacts_open = false;
  // The contacts window's search text, one per mode.
  std::string contacts_query;
  std::string call_contacts_query;
  // A contact clicked once in the Contacts window: its card opens when no second click follows,
  // since the card would lie over the row the second click of a double click aims at.
  struct ClickedContact {
    int64_t public_user_id = 0;
    double at = 0.0;
  };
  std::optional<ClickedContact> clicked_contact;
};

} // namespace screens::window_layer
