// The window layer's placement rules, the expiry of the in-app device permissions and the ends of
// the capture and the device tests.
#include "screens/window_layer.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "client_core/video/video.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/composer.hpp"
#include "ui/chat_rows.hpp"

namespace screens::window_layer {

using client_core::models::Chat;
using client_core::models::ChatKind;

// ---- geometry ---------------------------------------------------------------------------------

int chat_context_menu_rows(const Chat &chat) {
  // A direct chat whose history can be cleared has 6 + 1 = 7 rows, for which menu_height gives 7 *
  // 42 + 8 = 302.
  int rows = chat.is_system ? 2 : chat.kind == ChatKind::direct ? 6 : 5;
  return rows + (chat_rows::chat_can_clear_history(chat) ? 1 : 0);
}

int chat_more_menu_rows(const Chat &chat) {
  return (chat.is_system ? 4 : 6) + (chat_rows::chat_can_clear_history(chat) ? 1 : 0);
}

float main_menu_width(float screen_width) {
  // The limits take over below about 947 and above about 1171 points of screen width; a 1000 wide
  // screen gets 380.
  return std::clamp(screen_width * 0.38f, 360.0f, 445.0f);
}

Rect main_menu_rect(Rect screen, float t) {
  const float w = main_menu_width(screen.width());
  // At t = 0 the panel lies wholly beyond the left edge, and at t = 1 it is flush with it. Unlike
  // the submenu, t is not clamped here.
  const float left = screen.min.x - (1.0f - t) * w;
  return {{left, screen.min.y}, {left + w, screen.max.y}};
}

Rect mute_submenu_rect(Rect screen, Rect menu, float t) {
  const float c = std::clamp(t, 0.0f, 1.0f);
  // Cubic easing: 8 points at t = 0, 1 at t = 0.5 and 0 at t = 1. It is subtracted on the right
  // side and added on the left, so on both sides the submenu moves away from the menu.
  const float slide = 8.0f * (1.0f - c) * (1.0f - c) * (1.0f - c);
  const float w = mute_submenu_size.x;
  // Sliding in from the menu's side while it opens.
  const float x = menu.max.x + w + 8.0f <= screen.max.x ? menu.max.x + 6.0f - slide
                                                        : menu.min.x - w - 6.0f + slide;
  // On a screen too low for the range the top margin wins.
  const float y =
      std::max(screen.min.y + 8.0f,
               std::min(menu.min.y + 118.0f, screen.max.y - mute_submenu_size.y - 8.0f));
  // On a 400 high screen starting at 0, a menu at y = 100 asks for 218, but the 244 high submenu
  // has to end 8 above the bottom, so y becomes 148.
  return Rect::from_min_size({x, y}, mute_submenu_size);
}

bool pointer_left_submenu(Rect menu, Rect submenu, Vec2 pointer) {
  // The union is the rectangle around both, so the gap between them, and the empty area beside the
  // shorter one, still count as inside.
  return !menu.united(submenu).expanded(8.0f).contains(pointer);
}

std::uint32_t clamp_custom_mute_minutes(int64_t minutes) {
  // Clamped while still 64-bit and signed; narrowing first would turn a negative count into a huge
  // one.
  return static_cast<std::uint32_t>(
      std::clamp<int64_t>(minutes, custom_mute_min_minutes, custom_mute_max_minutes));
}

std::uint32_t dragged_custom_mute_minutes(std::uint32_t minutes, float points) {
  // A NaN or infinite drag counts as no movement; the starting value is still brought into range.
  if (!std::isfinite(points)) return clamp_custom_mute_minutes(minutes);
  // Bounded before the cast: a huge drag is just the range's end.
  const float moved =
      std::clamp(std::trunc(points * custom_mute_minutes_per_point), -4000.0f, 4000.0f);
  // Added as signed 64-bit, so a leftward drag can pass below zero before the clamp. From 60, a
  // drag of 10.5 points moves 52 minutes to 112, and one of -20 points gives -40, which becomes 1.
  return clamp_custom_mute_minutes(static_cast<int64_t>(minutes) + static_cast<int64_t>(moved));
}

std::string timed_mute_label(std::uint32_t minutes) {
  return std::to_string(std::max<std::uint32_t>(minutes, 1)) + "m";
}

std::string encode_timed_mutes(const std::map<int64_t, TimedMute> &mutes) {
  // Made an array explicitly, so that an empty map is written as an empty list and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto &[chat_id, mute] : mutes)
    list.push_back({{"chat_id", chat_id}, {"label", mute.label}, {"ends_at", mute.ends_at}});
  // Labels have to be valid UTF-8, since dump throws on other bytes.
  return nlohmann::json{{"mutes", std::move(list)}}.dump();
}

std::map<int64_t, TimedMute> decode_timed_mutes(std::string_view text) {
  std::map<int64_t, TimedMute> out;
  // Checked before parsing, so an oversized file costs no parse and reads as no mutes.
  if (text.size() > timed_mutes_file_limit) return out;
  const auto parsed = common::strict_json::parse(text, 4);
  if (!parsed || !parsed->is_object() || !parsed->contains("mutes") ||
      !(*parsed)["mutes"].is_array())
    return out;
  for (const nlohmann::json &entry : (*parsed)["mutes"]) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("chat_id");
    const auto label = entry.find("label");
    const auto ends = entry.find("ends_at");
    // Integers only: a chat id of 1.5 or "1" drops that entry, while the rest of the list is still
    // read.
    if (id == entry.end() || !id->is_number_integer() || label == entry.end() ||
        !label->is_string() || ends == entry.end() || !ends->is_number_integer())
      continue;
    std::string kept = common::utf8::trimmed(label->get<std::string>());
    // The limit counts bytes after trimming, not characters; the endless sign alone takes 3.
    if (!common::utf8::valid(kept) || kept.size() > 16) continue;
    // A later entry for the same chat replaces the earlier one. End times are not compared with
    // the clock here, so mutes that have already ended are returned too.
    out[id->get<int64_t>()] = {std::move(kept), ends->get<int64_t>()};
  }
  return out;
}

float video_note_side(Rect screen) {
  // A 1000 by 700 screen gives 380 and a 1000 by 500 one gives 320; the inner floors keep the side
  // at 1 or more on tiny screens.
  return std::min(
      {std::max(screen.width() - 32.0f, 1.0f), 380.0f, std::max(screen.height() - 180.0f, 1.0f)});
}

int video_note_countdown(double elapsed) {
  // The number changes on whole seconds: 0.9 still shows 3 and 1.0 shows 2. From 3.0 on it stays
  // 0, which covers the last second of the 4 second preview.
  return static_cast<int>(std::max(3.0 - std::floor(elapsed), 0.0));
}

std::vector<Chat> forward_candidates(const std::vector<Chat> &chats, std::string_view query) {
  const std::string q = common::text_case::to_lower(common::utf8::trim(query));
  std::vector<Chat> out;
  for (const Chat &chat : chats) {
    if (chat.kind == ChatKind::channel || !composer::can_write_chat(chat)) continue;
    // Title and subtitle are lower-cased like the query, and a match anywhere in either is enough.
    // A query of nothing but blanks trims to empty and filters nothing.
    if (!q.empty() && common::text_case::to_lower(chat.title).find(q) == std::string::npos &&
        common::text_case::to_lower(chat.subtitle).find(q) == std::string::npos)
      continue;
    out.push_back(chat);
  }
  return out;
}

common::channel::Receiver<VideoRecorderResult>
open_on_worker(const client_core::voice::VideoRecorderOpen &open, std::optional<std::string> camera,
               client_core::voice::VoiceAudioConfig audio, bool record, VideoRecorderPtr previous,
               std::function<void()> done) {
  auto [sender, receiver] = common::channel::Channel<VideoRecorderResult>::unbounded();
  try {
    // The thread owns copies of all it uses, including the opener function, so it depends on
    // nothing of the caller's once detached.
    std::thread([open, camera = std::move(camera), audio = std::move(audio), record,
                 previous = std::move(previous), sender = std::move(sender),
                 done = std::move(done)]() mutable {
      // The old camera has to be closed before the open below, which may ask for the same device.
      previous.reset();
      VideoRecorderResult result =
          open ? open(camera, audio, record)
               : std::unexpected(std::string("No camera recorder in this build"));
      (void)sender.send(std::move(result));
      // Runs after the send, so the window it wakes finds the result already in the channel.
      if (done) done();
    }).detach();
  } catch (const std::system_error &) {
    // The sending end went with the thread object.
  }
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(receiver);
}

common::channel::Receiver<TestPlaybackResult>
finish_camera_test_on_worker(VideoRecorderPtr recorder, std::function<void()> done) {
  auto [sender, receiver] = common::channel::Channel<TestPlaybackResult>::unbounded();
  try {
    std::thread([recorder = std::move(recorder), sender = std::move(sender),
                 done = std::move(done)]() mutable {
      // Wrapped in a lambda called at once, so that each early return still reaches the one send
      // below. The recorder must not be null, as it is used unchecked.
      TestPlaybackResult result = [&]() -> TestPlaybackResult {
        auto file = recorder->finish();
        recorder.reset(); // the camera and the microphone are free before the clip plays
        if (!file) return std::unexpected(std::move(file.error()));
        const auto folder = client_core::video::draft_folder_of(*file);
        client_core::video::VideoDraft draft(*file, folder.value_or(std::filesystem::path()));
        auto player =
            media_player::MediaPlayer::open_location_with_quality_sources(file->string(), {}, true);
        if (!player) {
          // Without a draft folder the clip is removed by hand; otherwise it is left to the draft,
          // which is destroyed on this return.
          if (!folder) {
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);
          }
          return std::unexpected(std::move(player.error()));
        }
        // The draft is declared before the player in TestPlayback, and members are destroyed in
        // reverse order, so the player goes before the file it plays.
        return TestPlayback{std::move(draft), std::move(*player)};
      }();
      (void)sender.send(std::move(result));
      if (done) done();
    }).detach();
  } catch (const std::system_error &) {
    // The sending end went with the thread object.
  }
  return std::move(receiver);
}

} // namespace screens::window_layer

namespace app {

namespace wl = screens::window_layer;

namespace {

// A camera pipeline or a player can take a while to stop; the interface thread does not wait.
template <typename Held> void shut_down_on_thread(Held held, const LiveThreads &live) {
  // Works for both a unique_ptr and an optional; an empty one starts no thread.
  if (!held) return;
  try {
    // The token is taken here on the calling thread, before the new one starts, and is kept until
    // the lambda is destroyed, so it outlasts the reset.
    std::thread([held = std::move(held), token = live.enter()]() mutable {
      held.reset();
    }).detach();
  } catch (const std::system_error &) {
    // The lambda went with the thread object, and the recorder with it, here.
  }
}

} // namespace

void MessengerApp::cancel_video_recording() {
  wl::VideoRecordingSession &note = window_layer.video_note;
  // Moved out before the session is cleared below; otherwise the assignment would destroy the
  // recorder on the interface thread.
  shut_down_on_thread(std::move(note.recorder), live_threads);
  const auto texture = note.preview_texture;
  note = {};
  note.preview_texture = texture; // the texture is kept for the next capture to update
}

void MessengerApp::finish_video_recording() {
  wl::VideoRecordingSession &note = window_layer.video_note;
  // Only a recorder that is really recording is taken. A previewing one stays in the session,
  // where the cancel below shuts it down and nothing is sent.
  wl::VideoRecorderPtr recorder = note.recording ? std::move(note.recorder) : nullptr;
  // The chat and the reply are copied now because the cancel resets the session.
  const int64_t chat_id = note.chat_id;
  const std::optional<int64_t> reply_to = note.reply_to;
  cancel_video_recording(); // the rest of the session: a preview or an opener still on its way
  if (!recorder) return;
  // Cleared only if it is still the message this note answers; a reply chosen in the meantime
  // stays.
  if (reply_to_message_id == reply_to) reply_to_message_id.reset();
  JobSlot<SendWorkerResult> slot;
  auto reply = slot.start();
  try {
    // The account target is taken on this thread, so the note goes to the account in use when
    // recording ended, even if it changes before the worker opens its own core.
    std::thread([recorder = std::move(recorder), chat_id, reply_to, reply = std::move(reply),
                 target = screens::account_guard::target_of(*this),
                 live = live_threads.enter()]() mutable {
      // Starts out as a failure for this chat, so the error branches only have to fill in the
      // message.
      SendWorkerResult result{"", chat_id, false};
      auto file = recorder->finish();
      // Released before the send, so the camera is not held while the note is being sent.
      recorder.reset();
      if (!file) {
        result.message = std::move(file.error());
      } else {
        if (auto core = screens::account_guard::open_for(target); !core) {
          result.message = std::move(core.error());
        } else if (auto sent = core->send_local_video_note(chat_id, *file, reply_to); !sent) {
          result.message = sent.error().to_string();
        } else {
          result = {"Video message sent", chat_id, true};
        }
        // The send keeps its own copy in the media cache; the camera's private folder goes too.
        std::error_code ignored;
        // Reached after a failed send as well as a successful one; errors in the removal do not
        // change the result.
        std::filesystem::remove(*file, ignored);
        if (auto folder = client_core::video::draft_folder_of(*file))
          std::filesystem::remove_all(*folder, ignored);
      }
      (void)reply.send(std::move(result));
    }).detach();
  } catch (const std::system_error &) {
    // The recorder went with the thread that never started; the frame reports the job stopped.
  }
  // Queued even when the thread did not start, so that the frame can find the dead job.
  send_workers.push_back(std::move(slot));
  keep_messages_at_newest = true;
  focus_composer = true;
  status = tr("Видеосообщение отправляется…", "Sending video message…");
}

std::function<void()> MessengerApp::worker_done() const {
  // Shared so that copies of the returned function hold one token, which lives until the last copy
  // is gone.
  auto token = std::make_shared<LiveThreads::Token>(live_threads.enter());
  // Captures its own copy of the waker and not the app, so a worker can call it without touching
  // app state.
  return [token = std::move(token), wake = waker] { wake.request(); };
}

void MessengerApp::show_video_recording_error(std::string text) {
  // Cancelling clears only the session; the error text lives beside it in the window state and is
  // set afterwards.
  cancel_video_recording();
  window_layer.video_note_error = std::move(text);
}

void MessengerApp::stop_camera_test() {
  // An opener still on its way drops its camera on its own thread when nobody takes it.
  window_layer.camera_test_opening.reset();
  // So does a finishing thread: its player and clip go with it.
  window_layer.camera_test_finishing.reset();
  shut_down_on_thread(std::move(window_layer.camera_test), live_threads);
  // Moving from an optional leaves it engaged with a moved-from value, so it is exchanged for an
  // empty one. The camera test above is a unique_ptr, which a move already leaves null.
  shut_down_on_thread(std::exchange(window_layer.camera_test_playback, std::nullopt), live_threads);
  window_layer.camera_test_pictured = false;
}

void MessengerApp::finish_camera_test() {
  wl::State &w = window_layer;
  // The recorder is moved out below, so a second call finds none and returns here instead of
  // replacing the finishing job.
  if (!w.camera_test) return;
  w.camera_test_finishing =
      wl::finish_camera_test_on_worker(std::move(w.camera_test), worker_done());
}

void MessengerApp::stop_microphone_monitor() { window_layer.microphone_test.reset(); }

void MessengerApp::expire_device_permissions(int64_t now_s) {
  wl::State &w = window_layer;
  namespace ma = calls_ui::media_actions;
  const bool camera = ma::permission_valid(camera_permission_expires_at, now_s);
  const bool microphone = ma::permission_valid(microphone_permission_expires_at, now_s);
  // The camera test records sound as well, so losing either permission ends it.
  if (!(camera && microphone)) stop_camera_test();
  if (w.video_note.active && !(camera && microphone)) cancel_video_recording();

  // Zero means there is no permission to expire. The stamp is set to zero here, so this cleanup
  // runs once per expiry and not on each call.
  if (microphone_permission_expires_at > 0 && !microphone) {
    microphone_permission_expires_at = 0;
    install_options::save_microphone_permission_expiry(0);
    stop_microphone_monitor();
    w.audio_device_error.reset();
    if (w.voice_note_recording) {
      cancel_video_recording();
      pending_permission.reset();
      // Taken out of the state before the recorder is cancelled, so the state no longer shows a
      // voice note by then. The recorder is null while the note is still counting in.
      wl::VoiceRecordingSession note = std::move(*w.voice_note_recording);
      w.voice_note_recording.reset();
      if (note.recorder) note.recorder->cancel();
      focus_composer = true;
    }
  }

  const bool sound_page =
      surfaces.settings_window && w.settings_page == screens::SettingsPage::sound_and_camera;
  // Runs whether or not the permissions still hold: the device tests end once neither the sound
  // page nor the call's sound settings are open. The microphone monitor is left alone while a
  // voice note is being recorded.
  if (!sound_page && !w.call_sound_settings_open) {
    stop_camera_test();
    if (!w.voice_note_recording) stop_microphone_monitor();
  }
  // The call camera's question means nothing once the call is gone.
  if (pending_permission == ma::MicrophoneAction::CallCamera && !calls.ui.current_call())
    pending_permission.reset();
}

void MessengerApp::close_chat_menus() {
  // Only the open flags are cleared; the menus' targets and anchors keep their last values.
  surfaces.chat_context_menu = false;
  surfaces.message_context_menu = false;
  surfaces.chat_more_menu = false;
  window_layer.mute_submenu_open = false;
}

} // namespace app
