// The voice recording strip in the composer's place: the count-in, then the level dot, the
// timer, cancel and pause. Interface thread, once per frame while a voice session exists.
#include "app/call_tick.hpp"
#include "app/messenger_app.hpp"
#include "screens/recording_strips.hpp"
#include "ui/buttons.hpp"
#include "ui/icons.hpp"
#include "ui/materials.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <cmath>

namespace screens::recording_strips {

ui::toolkit::Response recording_cancel_button(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                                              std::string_view label, ui::toolkit::Id id) {
  const auto response = ui.interact(rect, id, ui::toolkit::Sense::click_only());
  if (rect.width() < kNarrowCancel)
    return buttons::paint_icon_button_response(ui, rect, response, ui::icons::AppIcon::close,
                                                   label, false);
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

void MessengerApp::voice_recording_strip(ui::toolkit::Ui &ui, Rect panel, Rect send, double now) {
  auto &session_slot = window_layer.voice_note_recording;
  if (!session_slot) return;
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const bool en = english();
  const std::string_view cancel_label = en ? "Cancel" : "Отмена";
  const auto state = rs::advance_voice_session(*session_slot, now, [this] {
    client_core::voice::VoiceAudioConfig config = call_audio_config(audio);
    config.echo_probe.reset();
    config.opus_bitrate = 64000;
    return client_core::voice::VoiceRecorder::start(config);
  });
  if (state.error) {
    session_slot.reset();
    show_toast(*state.error, now);
    return;
  }
  ctx.request_repaint_after(0.016);
  const auto g = rs::strip_geometry(panel.min.x, send.min.x, panel.center().y, !state.counting_in);
  ui::materials::paint_glass_material_decoration(painter, g.strip, CornerRadius::same(12.0f),
                                                 ui::materials::GlassLayer::Panel, std::nullopt,
                                                 0.22f);
  painter.rect_stroke(g.strip, CornerRadius::same(12.0f),
                      {1.0f, Color32::from_rgba_premultiplied(165, 165, 165, 165)});
  const Color32 ink = Color32::from_rgb(236, 246, 255);
  bool cancelled = false;
  if (state.counting_in) {
    const float centre = (g.inner.min.x + g.cancel.min.x) / 2.0f;
    painter.text({centre, g.inner.center().y}, {0.5f, 0.5f}, std::to_string(state.digit),
                 ui::toolkit::FontId{25.0f, ui::toolkit::FontFamily::proportional()}, ink);
    const auto cancel = rs::recording_cancel_button(ui, g.cancel, cancel_label,
                                                    Id::from_text("voice-countdown-cancel"));
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-strip-cancel", cancel);
    cancelled = cancel.clicked;
  } else {
    const float level = session_slot->levels.empty() ? 0.0f : session_slot->levels.back();
    painter.circle_filled(
        {g.inner.min.x + 10.0f, g.inner.center().y}, std::sqrt(level) * 3.0f + 4.0f,
        state.paused ? Color32::from_rgb(108, 119, 132) : Color32::from_rgb(239, 104, 116));
    painter.text({g.inner.min.x + 22.0f, g.inner.center().y}, {0.0f, 0.5f},
                 rs::recording_time_text(state.recorded),
                 ui::toolkit::FontId{13.0f, ui::toolkit::FontFamily::proportional()}, ink);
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
      if (pause.clicked && session_slot->recorder) {
        auto changed =
            state.paused ? session_slot->recorder->resume() : session_slot->recorder->pause();
        if (!changed) show_toast(changed.error(), now);
      }
    }
  }
  if (cancelled) {
    cancel_video_recording();
    window_layer.microphone_permission_requested = false;
    auto session = std::move(*session_slot);
    session_slot.reset();
    if (session.recorder) session.recorder->cancel();
    focus_composer = true;
    record_press.reset();
  }
}

} // namespace app
