// The window layer's placement rules, the expiry of the in-app device permissions and the ends of
// the capture and the device tests.
#include "screens/window_layer.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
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
  int rows = chat.is_system ? 2 : chat.kind == ChatKind::direct ? 6 : 5;
  return rows + (chat_rows::chat_can_clear_history(chat) ? 1 : 0);
}

int chat_more_menu_rows(const Chat &chat) {
  return (chat.is_system ? 4 : 6) + (chat_rows::chat_can_clear_history(chat) ? 1 : 0);
}

float main_menu_width(float screen_width) {
  return std::clamp(screen_width * 0.38f, 360.0f, 445.0f);
}

Rect main_menu_rect(Rect screen, float t) {
  const float w = main_menu_width(screen.width());
  const float left = screen.min.x - (1.0f - t) * w;
  return {{left, screen.min.y}, {left + w, screen.max.y}};
}

Rect mute_submenu_rect(Rect screen, Rect menu, float t) {
  const float c = std::clamp(t, 0.0f, 1.0f);
  const float ease = 1.0f - (1.0f - c) * (1.0f - c) * (1.0f - c);
  const float w = mute_submenu_size.x;
  const float x = menu.max.x + w + 8.0f <= screen.max.x ? menu.max.x + 6.0f + 8.0f * ease
                                                        : menu.min.x - w - 6.0f - 8.0f * ease;
  // On a screen too low for the range the top margin wins.
  const float y =
      std::max(screen.min.y + 8.0f,
               std::min(menu.min.y + 118.0f, screen.max.y - mute_submenu_size.y - 8.0f));
  return Rect::from_min_size({x, y}, mute_submenu_size);
}

bool pointer_left_submenu(Rect menu, Rect submenu, Vec2 pointer) {
  return !menu.united(submenu).expanded(8.0f).contains(pointer);
}

float video_note_side(Rect screen) {
  return std::min(
      {std::max(screen.width() - 32.0f, 1.0f), 380.0f, std::max(screen.height() - 180.0f, 1.0f)});
}

std::vector<Chat> forward_candidates(const std::vector<Chat> &chats, std::string_view query) {
  const std::string q = common::text_case::to_lower(common::utf8::trim(query));
  std::vector<Chat> out;
  for (const Chat &chat : chats) {
    if (chat.kind == ChatKind::channel || !composer::can_write_chat(chat)) continue;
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
    std::thread([open, camera = std::move(camera), audio = std::move(audio), record,
                 previous = std::move(previous), sender = std::move(sender),
                 done = std::move(done)]() mutable {
      previous.reset();
      VideoRecorderResult result =
          open ? open(camera, audio, record)
               : std::unexpected(std::string("No camera recorder in this build"));
      (void)sender.send(std::move(result));
      if (done) done();
    }).detach();
  } catch (const std::system_error &) {
    // The sending end went with the thread object.
  }
  return std::move(receiver);
}

// ---- pipeline handle --------------------------------------------------------------------------

PipelineHandle::PipelineHandle(void *element) : element_(element) {}
PipelineHandle::PipelineHandle(PipelineHandle &&other) noexcept
    : element_(std::exchange(other.element_, nullptr)) {}
PipelineHandle &PipelineHandle::operator=(PipelineHandle &&other) noexcept {
  if (this != &other) {
    PipelineHandle dropped(std::exchange(element_, std::exchange(other.element_, nullptr)));
  }
  return *this;
}
PipelineHandle::~PipelineHandle() {
  if (element_ == nullptr) return;
  auto *element = static_cast<GstElement *>(element_);
  gst_element_set_state(element, GST_STATE_NULL);
  gst_object_unref(element);
}

} // namespace screens::window_layer

namespace app {

namespace wl = screens::window_layer;

namespace {

// A camera pipeline can take a while to stop; the interface thread does not wait for it.
void shut_down_on_thread(wl::VideoRecorderPtr recorder, const LiveThreads &live) {
  if (!recorder) return;
  try {
    std::thread([recorder = std::move(recorder), token = live.enter()]() mutable {
      recorder.reset();
    }).detach();
  } catch (const std::system_error &) {
    // The lambda went with the thread object, and the recorder with it, here.
  }
}

} // namespace

void MessengerApp::cancel_video_recording() {
  wl::VideoRecordingSession &note = window_layer.video_note;
  shut_down_on_thread(std::move(note.recorder), live_threads);
  const auto texture = note.preview_texture;
  note = {};
  note.preview_texture = texture; // the texture is kept for the next capture to update
}

void MessengerApp::finish_video_recording() {
  wl::VideoRecordingSession &note = window_layer.video_note;
  wl::VideoRecorderPtr recorder = note.recording ? std::move(note.recorder) : nullptr;
  const int64_t chat_id = note.chat_id;
  const std::optional<int64_t> reply_to = note.reply_to;
  cancel_video_recording(); // the rest of the session: a preview or an opener still on its way
  if (!recorder) return;
  if (reply_to_message_id == reply_to) reply_to_message_id.reset();
  JobSlot<SendWorkerResult> slot;
  auto reply = slot.start();
  try {
    std::thread([recorder = std::move(recorder), chat_id, reply_to, reply = std::move(reply),
                 target = screens::account_guard::target_of(*this),
                 live = live_threads.enter()]() mutable {
      SendWorkerResult result{"", chat_id, false};
      auto file = recorder->finish();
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
        // The send keeps its own copy in the media cache.
        std::error_code ignored;
        std::filesystem::remove(*file, ignored);
      }
      (void)reply.send(std::move(result));
    }).detach();
  } catch (const std::system_error &) {
    // The recorder went with the thread that never started; the frame reports the job stopped.
  }
  send_workers.push_back(std::move(slot));
  keep_messages_at_newest = true;
  focus_composer = true;
  status = tr("Видеосообщение отправляется…", "Sending video message…");
}

std::function<void()> MessengerApp::worker_done() const {
  auto token = std::make_shared<LiveThreads::Token>(live_threads.enter());
  return [token = std::move(token), wake = waker] { wake.request(); };
}

void MessengerApp::request_camera_access() {
  if (!current_chat_id) return;
  // A discussion may forbid video messages; no cached rules, or none readable, forbid nothing.
  if (core)
    if (auto info = core->store().discussion_info(*current_chat_id);
        info && *info && !(*info)->rules.video) {
      status = tr("Видеосообщения запрещены в обсуждении",
                  "Video messages are disabled in this discussion");
      return;
    }
  cancel_video_recording();
  wl::VideoRecordingSession &note = window_layer.video_note;
  note.active = true;
  note.chat_id = *current_chat_id;
  note.camera_name = audio.video_device;
  note.audio.recording_device = audio.recording_device;
  note.audio.input_volume = audio.microphone_volume;
  note.audio.automatic_gain_control = audio.automatic_gain_control;
  note.audio.echo_cancellation = audio.echo_cancellation;
  note.started_at = window_layer.steady_now();
  note.reply_to = reply_to_message_id;
  note.opener = wl::open_on_worker(window_layer.open_video_recorder, note.camera_name, note.audio,
                                   false, nullptr, worker_done());
}

void MessengerApp::show_video_recording_error(std::string text) {
  cancel_video_recording();
  window_layer.video_note_error = std::move(text);
}

void MessengerApp::stop_camera_test() {
  shut_down_on_thread(std::move(window_layer.camera_test), live_threads);
}

void MessengerApp::stop_microphone_monitor() { window_layer.microphone_monitor.reset(); }

void MessengerApp::expire_device_permissions(int64_t now_s) {
  wl::State &w = window_layer;
  const bool camera = camera_permission_expires_at > now_s;
  const bool microphone = microphone_permission_expires_at > now_s;
  if (!(camera && microphone)) stop_camera_test();
  if (w.video_note.active && !(camera && microphone)) cancel_video_recording();

  if (microphone_permission_expires_at > 0 && !microphone) {
    microphone_permission_expires_at = 0;
    install_options::save_microphone_permission_expiry(0);
    stop_microphone_monitor();
    w.audio_device_error.reset();
    if (w.voice_note_recording) {
      cancel_video_recording();
      w.microphone_permission_requested = false;
      wl::VoiceRecordingSession note = std::move(*w.voice_note_recording);
      w.voice_note_recording.reset();
      if (note.recorder) note.recorder->cancel();
      focus_composer = true;
    }
  }

  const bool sound_page =
      surfaces.settings_window && w.settings_page == screens::SettingsPage::sound_and_camera;
  if (!sound_page && !w.call_sound_settings_open) {
    stop_camera_test();
    if (!w.voice_note_recording) stop_microphone_monitor();
  }
}

void MessengerApp::close_chat_menus() {
  surfaces.chat_context_menu = false;
  surfaces.message_context_menu = false;
  surfaces.chat_more_menu = false;
  window_layer.mute_submenu_open = false;
}

} // namespace app
