// The one gate of every media action: the discussion's rules, the in-app permission with its
// card, and the dispatcher that starts the call, the call camera, a voice message, a test or a
// video message once the permission holds. Interface thread, inside a frame.
#include <filesystem>
#include <system_error>

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "calls_ui/media_actions.hpp"

namespace app {
namespace {

namespace ma = calls_ui::media_actions;
namespace cc = client_core::calls;
namespace mc = media_protocol::media_command;
namespace wl = screens::window_layer;
using Action = ma::MicrophoneAction;

} // namespace

// Runs the action at once while the microphone permission holds; otherwise it leaves the action in
// pending_permission for grant_media_permission or deny_media_permission to pick up. The
// permission is judged by now_unix(), while `now` is merely passed on to the action.
void MessengerApp::request_microphone_access(double now, MicrophoneAction action) {
  // A discussion may forbid a message kind; no cached rules, or none readable, forbid nothing.
  const bool message = action == Action::VoiceMessage || action == Action::VideoMessageCameraStep ||
                       action == Action::VideoMessage;
  if (message && current_chat_id && core)
    if (auto info = core->store().discussion_info(*current_chat_id); info && *info) {
      // With rules.voice true and rules.video false, a voice message passes here and both video
      // kinds are refused. Calls and device tests skip this check.
      const bool allowed =
          action == Action::VoiceMessage ? (*info)->rules.voice : (*info)->rules.video;
      if (!allowed) {
        status = tr(ma::discussion_refusal.ru, ma::discussion_refusal.en);
        return;
      }
    }
  if (ma::permission_valid(microphone_permission_expires_at, now_unix())) {
    begin_microphone_action(action, now);
    return;
  }
  // The card asks from the next frame on; a test that holds the microphone stops meanwhile.
  pending_permission = action;
  stop_microphone_monitor();
  window_layer.audio_device_error.reset();
}

// A video message needs two permissions, the camera's first. While that one holds, the request
// moves on to the microphone's gate; otherwise the card waits on VideoMessageCameraStep, whose
// grant leads to the same gate.
void MessengerApp::request_camera_access(double now) {
  if (current_chat_id && core)
    if (auto info = core->store().discussion_info(*current_chat_id);
        info && *info && !(*info)->rules.video) {
      status = tr(ma::video_refusal.ru, ma::video_refusal.en);
      return;
    }
  if (ma::permission_valid(camera_permission_expires_at, now_unix())) {
    request_microphone_access(now, Action::VideoMessage);
    return;
  }
  stop_microphone_monitor();
  pending_permission = Action::VideoMessageCameraStep;
}

void MessengerApp::grant_media_permission(int days, double now) {
  if (!pending_permission) return;
  const Action action = *pending_permission;
  const int64_t expiry = ma::permission_expiry(now_unix(), days);
  if (ma::asks_camera(action)) {
    camera_permission_expires_at = expiry;
    install_options::save_camera_permission_expiry(expiry);
  } else {
    microphone_permission_expires_at = expiry;
    install_options::save_microphone_permission_expiry(expiry);
  }
  // Emptied before the action runs, because the action may ask for another card. With neither
  // permission held, granting VideoMessageCameraStep makes request_microphone_access set
  // VideoMessage as the next pending action; a reset after that would lose the second card.
  pending_permission.reset();
  begin_microphone_action(action, now);
  waker.request();
}

void MessengerApp::deny_media_permission() {
  // A refused call is no call waiting: a kept one would hold the user card's Call tile off.
  if (pending_permission == Action::VoiceCall) calls.ui.pending_action.reset();
  // Cleared after the comparison above, which still needs the value. No expiry is written, so the
  // next attempt asks again.
  pending_permission.reset();
}

// Relies on its callers for the microphone permission and does not check it. The camera has an
// expiry of its own, so the paths that open the camera test it themselves.
void MessengerApp::begin_microphone_action(MicrophoneAction action, double now) {
  calls_ui::CallsUi &c = calls.ui;
  wl::State &w = window_layer;
  switch (action) {
  case Action::VoiceCall: {
    stop_microphone_monitor();
    stop_camera_test();
    // The audio settings are sent before the waiting call action runs, so that the call starts
    // with the current devices.
    c.send({cc::call_command::AudioConfig{call_audio_config(audio)}});
    // The exchange empties pending_action before the action runs, so one waiting call cannot be
    // started twice.
    if (auto pending = std::exchange(c.pending_action, std::nullopt)) c.action(std::move(*pending));
    return;
  }
  case Action::CallCamera:
    begin_call_camera();
    return;
  case Action::VoiceMessage: {
    stop_outgoing_typing();
    if (auto previous = std::exchange(w.voice_note_recording, std::nullopt))
      if (previous->recorder) previous->recorder->cancel();
    // The composer's strip starts the recorder from this fresh session.
    w.voice_note_recording.emplace().created_at = now;
    return;
  }
  case Action::MicrophoneTest: {
    stop_camera_test();
    if (c.media_connected || c.media_connecting) {
      // The engine holds the microphone: the test shows the call's own level.
      w.microphone_test.emplace().call_level = c.microphone_level;
      w.audio_device_error.reset();
      return;
    }
    auto started = client_core::voice::MicrophoneLevelMonitor::start(call_audio_config(audio));
    if (!started) {
      w.audio_device_error = std::move(started.error());
      return;
    }
    w.microphone_test.emplace().monitor.emplace(std::move(*started));
    w.audio_device_error.reset();
    return;
  }
  case Action::VideoMessageCameraStep:
    request_microphone_access(now, Action::VideoMessage);
    return;
  case Action::CameraTestCameraStep:
    request_microphone_access(now, Action::CameraTest);
    return;
  case Action::CameraTest: {
    const bool sound_page =
        surfaces.settings_window && w.settings_page == screens::SettingsPage::sound_and_camera;
    // The card may have been open while the user left the sound settings. Without a page to show
    // it on, the test is dropped.
    if (!sound_page && !w.call_sound_settings_open) return;
    // A test that passed the microphone's gate can still lack the camera. The grant of
    // CameraTestCameraStep goes through request_microphone_access and comes back to this case.
    if (!ma::permission_valid(camera_permission_expires_at, now_unix())) {
      pending_permission = Action::CameraTestCameraStep;
      return;
    }
    stop_camera_test();
    cancel_video_recording();
    stop_microphone_monitor();
    w.camera_test_error.reset();
    // The camera opens on a worker, so the frame does not wait for it; poll_camera_test takes the
    // answer.
    w.camera_test_opening.emplace(wl::CameraTestOpening{
        wl::open_on_worker(w.open_video_recorder, audio.video_device, call_audio_config(audio),
                           true, nullptr, worker_done()),
        w.steady_now()});
    return;
  }
  case Action::VideoMessage: {
    // This cannot loop: request_camera_access comes back here only while the camera permission
    // holds, and otherwise stops at the card.
    if (!ma::permission_valid(camera_permission_expires_at, now_unix())) {
      request_camera_access(now);
      return;
    }
    if (!current_chat_id) return;
    stop_camera_test();
    w.video_note_error.reset();
    stop_outgoing_typing();
    stop_microphone_monitor();
    surfaces.attachment_menu = false;
    // No inline video keeps its sound under the note.
    reset_inline_video_previews();
    // The earlier recording is cancelled before the session is filled in; done later, it would
    // cancel the new note.
    cancel_video_recording();
    wl::VideoRecordingSession &note = w.video_note;
    note.active = true;
    // The chat, and the reply target below, are fixed at the start, so switching chats later does
    // not change what the note records.
    note.chat_id = *current_chat_id;
    note.camera_name = audio.video_device;
    note.audio.recording_device = audio.recording_device;
    note.audio.input_volume = audio.microphone_volume;
    note.audio.automatic_gain_control = audio.automatic_gain_control;
    note.audio.echo_cancellation = audio.echo_cancellation;
    note.started_at = w.steady_now();
    note.reply_to = reply_to_message_id;
    note.opener = wl::open_on_worker(w.open_video_recorder, note.camera_name, note.audio, false,
                                     nullptr, worker_done());
    return;
  }
  }
}

void MessengerApp::begin_call_camera() {
  calls_ui::CallsUi &c = calls.ui;
  // A call that is still connecting does not count: without connected media the request is dropped
  // silently.
  if (!c.media_connected) return;
  if (!ma::permission_valid(camera_permission_expires_at, now_unix())) return;
  stop_camera_test();
  cancel_video_recording();
  // The earlier capture, if any, has its flag raised as it is replaced.
  c.camera = calls.start_camera(audio.video_device, call_audio_config(audio),
                                c.context ? *c.context : Waker{});
  // Raised before sending, so the command names the new capture: a generation of 4 becomes 5 and
  // Camera{true, 5} goes out.
  ++c.camera_generation;
  c.send_media({mc::Camera{true, c.camera_generation}});
}

// Looks at the finishing recording first; while that one is pending, an opening camera is not
// polled.
void MessengerApp::poll_camera_test() {
  wl::State &w = window_layer;
  if (w.camera_test_finishing) {
    // Two results are nested here: the outer one tells whether the channel delivered, the inner
    // one whether the worker succeeded.
    auto answer = w.camera_test_finishing->try_recv();
    if (!answer && answer.error() == common::channel::TryRecvError::empty) return;
    // The answer is already held locally, so the test can be stopped before its error or playback
    // is stored.
    stop_camera_test();
    if (!answer)
      w.camera_test_error = "Video test worker stopped";
    else if (!*answer)
      w.camera_test_error = std::move(answer->error());
    else
      w.camera_test_playback = std::move(**answer);
    return;
  }
  if (!w.camera_test_opening) return;
  auto answer = w.camera_test_opening->opener.try_recv();
  if (!answer) {
    if (answer.error() == common::channel::TryRecvError::empty) return;
    w.camera_test_opening.reset();
    w.camera_test_error = "Camera test stopped before the camera opened";
    return;
  }
  w.camera_test_opening.reset();
  if (!*answer) {
    w.camera_test_error = std::move(answer->error());
    return;
  }
  // Stopping comes before storing; the other order would end the test that has just opened.
  stop_camera_test();
  w.camera_test = std::move(**answer);
}

} // namespace app
