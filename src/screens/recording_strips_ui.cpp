// The voice recording strip in the composer's place: the count-in, then the level dot, the
// timer, cancel and pause. Interface thread, once per frame while a voice session exists.
#include "app/call_tick.hpp"
#include "app/messenger_app.hpp"
#include "screens/composer.hpp"
#include "screens/recording_strips.hpp"
#include "ui/buttons.hpp"
#include "ui/effects.hpp"
#include "ui/icons.hpp"
#include "ui/materials.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

namespace screens::recording_strips {

// The click is read before the look is chosen, so both forms share one rect and one id, and
// resizing the window changes the drawing but not the button's identity. The strict comparison
// means that a rect of exactly kNarrowCancel still gets the text form.
ui::toolkit::Response recording_cancel_button(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                                              std::string_view label, ui::toolkit::Id id) {
  const auto response = ui.interact(rect, id, ui::toolkit::Sense::click_only());
  if (rect.width() < kNarrowCancel)
    return buttons::paint_icon_button_response(ui, rect, response, ui::icons::AppIcon::close, label,
                                               false);
  return buttons::paint_text_button_response(ui, rect, response, label, true, id);
}

} // namespace screens::recording_strips

namespace app {

namespace rs = screens::recording_strips;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// Draws one frame from a snapshot: advance_voice_session moves the session on first, and
// everything below reads `state`. The buttons only set flags or call the recorder, so the effect
// of a pause shows in the next frame. Both ways out, sending and cancelling, empty the slot, after
// which the test below ends the strip.
void MessengerApp::voice_recording_strip(ui::toolkit::Ui &ui, Rect panel, Rect send, double now) {
  auto &session_slot = window_layer.voice_note_recording;
  if (!session_slot) return;
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const bool en = english();
  const std::string_view cancel_label = en ? "Cancel" : "Отмена";
  // The recorder is started from this callback, so advance_voice_session decides when that
  // happens. The settings are those of calls, except that the echo probe is dropped and the Opus
  // bitrate is set to 64000.
  const auto state = rs::advance_voice_session(*session_slot, now, [this] {
    client_core::voice::VoiceAudioConfig config = call_audio_config(audio);
    config.echo_probe.reset();
    config.opus_bitrate = 64000;
    return client_core::voice::VoiceRecorder::start(config);
  });
  // The text comes from `state`, not from the session, so the slot can be emptied first. With the
  // slot empty the next frame returns at the top, and the toast is raised once.
  if (state.error) {
    session_slot.reset();
    show_toast(*state.error, now);
    return;
  }
  // Asks for about sixty frames a second. Without it the digit, the dot and the timer would move
  // only when something else caused a repaint.
  ctx.request_repaint_after(0.016);
  // The last argument asks for room for the pause button. It is false during the count-in, and so
  // `g.pause` is tested before it is used below.
  const auto g = rs::strip_geometry(panel.min.x, send.min.x, panel.center().y, !state.counting_in);
  ui::materials::paint_glass_material_decoration(painter, g.strip, CornerRadius::same(12.0f),
                                                 ui::materials::GlassLayer::Panel, std::nullopt,
                                                 0.22f);
  // Premultiplied 165 in all four channels is white at 165/255, about 65 percent opacity.
  painter.rect_stroke(g.strip, CornerRadius::same(12.0f),
                      {1.0f, Color32::from_rgba_premultiplied(165, 165, 165, 165)});
  const Color32 ink = Color32::from_rgb(236, 246, 255);
  bool cancelled = false;
  if (state.counting_in) {
    // The digit is centred in the space left of the cancel button, not in the whole strip: with
    // the inner edge at 20 and the button at 220 it sits at 120.
    const float centre = (g.inner.min.x + g.cancel.min.x) / 2.0f;
    painter.text({centre, g.inner.center().y}, {0.5f, 0.5f}, std::to_string(state.digit),
                 ui::toolkit::FontId{25.0f, ui::toolkit::FontFamily::proportional()}, ink);
    // The id differs from the one used while recording, so the two phases have separate buttons.
    // The probe name is the same in both, and a test can press cancel without knowing the phase.
    const auto cancel = rs::recording_cancel_button(ui, g.cancel, cancel_label,
                                                    Id::from_text("voice-countdown-cancel"));
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-strip-cancel", cancel);
    cancelled = cancel.clicked;
  } else {
    // The newest level drives the dot. Before the first one arrives the list is empty and back()
    // would be undefined, so silence is assumed.
    const float level = session_slot->levels.empty() ? 0.0f : session_slot->levels.back();
    const Vec2 dot{g.inner.min.x + 10.0f, g.inner.center().y};
    // The square root makes quiet speech visible: level 0 gives a radius of 4, 0.25 gives 5.5 and
    // 1 gives 7.
    painter.circle_filled(dot, std::sqrt(level) * 3.0f + 4.0f,
                          state.paused ? Color32::from_rgb(108, 119, 132)
                                       : Color32::from_rgb(239, 104, 116));
    if (!state.paused) effects::audio(painter, dot, level, now);
    const std::string time_text = rs::recording_time_text(state.recorded);
    const Rect time_rect =
        painter.text({g.inner.min.x + 22.0f, g.inner.center().y}, {0.0f, 0.5f}, time_text,
                     ui::toolkit::FontId{13.0f, ui::toolkit::FontFamily::proportional()}, ink);
    // The time is in the id, so that a test can wait for a length of note.
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx, "voice-strip-time#" + time_text, Id::from_text("voice-recording-time"),
                        time_rect, true, false);
    const auto cancel = rs::recording_cancel_button(ui, g.cancel, cancel_label,
                                                    Id::from_text("voice-recording-cancel"));
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-strip-cancel", cancel);
    cancelled = cancel.clicked;
    if (g.pause) {
      const auto pause = ui.interact(*g.pause, Id::from_text("voice-recording-pause"),
                                     ui::toolkit::Sense::click_only());
      buttons::paint_icon_button_response(
          ui, *g.pause, pause, state.paused ? ui::icons::AppIcon::play : ui::icons::AppIcon::pause,
          state.paused ? (en ? "Resume recording" : "Продолжить запись")
                       : (en ? "Pause recording" : "Приостановить запись"),
          false);
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-strip-pause", pause);
      // The session may hold no recorder, hence the test. A refused pause or resume is only
      // reported; the session stays as it was and the strip goes on.
      if (pause.clicked && session_slot->recorder) {
        auto changed =
            state.paused ? session_slot->recorder->resume() : session_slot->recorder->pause();
        if (!changed) show_toast(changed.error(), now);
      }
    }
    const bool can_send = session_slot->recorder && rs::can_send_note(state.recorded);
    const auto send_response = screens::composer::send_button(
        ui, send, Id::from_text("voice-recording-send"), can_send,
        en ? "Send voice message" : "Отправить голосовое сообщение", "voice-strip-send");
    // Cancel wins if both buttons report a click in one frame. The return is needed because
    // send_voice_note has emptied the slot, so nothing after it may read the session.
    if (can_send && send_response.clicked && !cancelled) {
      send_voice_note(now);
      return;
    }
  }
  // Shared by both phases; during the count-in there may be no recorder to cancel yet. Moving the
  // session out leaves the slot occupied by an emptied value, so it needs its own reset, which is
  // done before the recorder is told to cancel.
  if (cancelled) {
    cancel_video_recording();
    pending_permission.reset();
    auto session = std::move(*session_slot);
    session_slot.reset();
    if (session.recorder) session.recorder->cancel();
    focus_composer = true;
    record_press.reset();
  }
}

// Takes the session out of the slot before anything can fail, so every outcome ends the strip: no
// recorder ends quietly, a failed finish shows a toast, and a finished note is sent or deleted.
void MessengerApp::send_voice_note(double now) {
  auto &session_slot = window_layer.voice_note_recording;
  if (!session_slot) return;
  rs::VoiceRecordingSession session = std::move(*session_slot);
  session_slot.reset();
  record_press.reset();
  if (!session.recorder) return;
  // The recorder waits here for its file (at most ten seconds).
  auto finished = session.recorder->finish();
  if (!finished) {
    show_toast(finished.error(), now);
    return;
  }
  // By now the note exists as a file that no message refers to, so it is deleted, and a failure to
  // delete is ignored. The composer's text and reply are still untouched at this point.
  if (!current_chat_id) {
    std::error_code ignored;
    std::filesystem::remove(finished->path, ignored);
    return;
  }
  // Text typed earlier becomes the note's caption. Both exchanges empty their source, so the next
  // message does not repeat the caption or the reply.
  std::string caption = std::exchange(composer_text, {});
  const std::optional<int64_t> reply_to = std::exchange(reply_to_message_id, std::nullopt);
  send_voice_draft(std::move(*finished), *current_chat_id, std::move(caption), reply_to);
  keep_messages_at_newest = true;
  focus_composer = true;
  status = tr("Голосовое сообщение отправляется...", "Voice message is sending...");
}

void MessengerApp::video_recording_strip(ui::toolkit::Ui &ui, Rect panel, Rect send, double now) {
  screens::window_layer::VideoRecordingSession &note = window_layer.video_note;
  if (!note.active) return;
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const bool en = english();
  ctx.request_repaint_after(0.033);
  // Null until recording has begun, so each use below tests it first. It is borrowed from the
  // session for this frame and is not touched after the cancel or finish calls at the end.
  client_core::voice::VideoRecorder *recorder = note.recording ? note.recorder.get() : nullptr;
  const double limit = std::chrono::duration<double>(note.max_duration).count();
  const double recorded =
      recorder ? std::chrono::duration<double>(recorder->duration()).count() : 0.0;
  // Either sign is enough: the recorder has stopped by itself, or the clock has reached the limit.
  // A stopped recorder also counts as paused, which turns the icon to play.
  const bool at_limit = recorder && (recorder->stopped() || recorded >= limit);
  const bool paused = recorder && (recorder->is_paused() || recorder->stopped());

  const auto g = rs::strip_geometry(panel.min.x, send.min.x, panel.center().y, true);
  ui::materials::paint_glass_material_decoration(painter, g.strip, CornerRadius::same(12.0f),
                                                 ui::materials::GlassLayer::Panel, std::nullopt,
                                                 0.22f);
  const Color32 ink = Color32::from_rgb(236, 246, 255);
  // Text may run to 3 points before the cancel button. With the inner edge at 20 and the button at
  // 100 that is 77; a button at 22 would give -1, which is raised to 0. The clip keeps longer text
  // off the button.
  const float room = std::max(g.cancel.min.x - 3.0f - g.inner.min.x, 0.0f);
  const Rect text_room{g.inner.min, {g.inner.min.x + room, g.inner.max.y}};
  painter.with_clip_rect(text_room.intersected(painter.clip_rect()))
      .text({g.inner.min.x + 4.0f, g.inner.center().y}, {0.0f, 0.5f},
            rs::video_time_text(recorded, limit, room),
            ui::toolkit::FontId{12.0f, ui::toolkit::FontFamily::proportional()}, ink);
  // The whole seconds recorded are in the id, so that a test can wait for a length of note.
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "video-strip-seconds#" + std::to_string(static_cast<int>(recorded)),
                      Id::from_text("video-recording-time"), text_room, recorder != nullptr, false);

  const auto cancel = rs::recording_cancel_button(ui, g.cancel, en ? "Cancel" : "Отмена",
                                                  Id::from_text("video-recording-cancel"));
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "video-strip-cancel", cancel);

  const bool can_pause = recorder && !at_limit;
  // The rect is dereferenced without a test because strip_geometry was asked for a pause button
  // above. Before recording starts and at the limit the button senses hovering only, so its hint
  // can still change while clicks do nothing.
  const auto pause =
      ui.interact(*g.pause, Id::from_text("video-recording-pause"),
                  can_pause ? ui::toolkit::Sense::click_only() : ui::toolkit::Sense::hover());
  buttons::paint_icon_button_response(
      ui, *g.pause, pause, paused ? ui::icons::AppIcon::play : ui::icons::AppIcon::pause,
      at_limit ? (en ? "5 minute limit reached" : "Достигнут предел 5 минут")
      : paused ? (en ? "Resume recording" : "Продолжить запись")
               : (en ? "Pause recording" : "Приостановить запись"),
      false);
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "video-strip-pause", pause.id, *g.pause, can_pause, pause.hovered);
  if (can_pause && pause.clicked)
    if (auto toggled = recorder->toggle_pause(); !toggled) show_toast(toggled.error(), now);

  // The limit plays no part here, so a note that has run to its full length can still be sent.
  const bool can_send = recorder && rs::can_send_note(recorded);
  const auto send_response = screens::composer::send_button(
      ui, send, Id::from_text("video-recording-send"), can_send,
      en ? "Send video message" : "Отправить видеосообщение", "video-strip-send");
  // Tested before send, so a frame that reports both clicks discards the note.
  if (cancel.clicked) {
    cancel_video_recording();
    return;
  }
  if (can_send && send_response.clicked) finish_video_recording();
}

} // namespace app
