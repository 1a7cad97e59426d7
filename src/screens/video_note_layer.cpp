// The video-note capture, driven every frame: the error window, the chat and Escape checks, the
// opener's result, the camera's pictures, the dark-camera limit, the switch to recording after
// four seconds of pictures, and the overlay in the middle of the window.
#include "app/messenger_app.hpp"
#include "screens/layer_window.hpp"
#include "screens/window_layer.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"

namespace app {

namespace wl = screens::window_layer;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Key;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

namespace {

constexpr std::string_view camera_worker_stopped = "Camera worker stopped";

// The overlay: the camera's picture in a black rounded square, the countdown over it, or a
// note while a camera is on its way.
void paint_video_note_overlay(Ui &ui, Rect square, const wl::VideoRecordingSession &note,
                              double now, bool russian) {
  ui::toolkit::Painter &painter = ui.painter();
  constexpr float radius = 28.0f;
  painter.rect_filled(square, CornerRadius::same(radius), Color32::from_rgb(0, 0, 0));
  if (note.preview_texture)
    ui::image_textures::paint_texture_fit_rounded(
        painter, {*note.preview_texture, note.preview_side, note.preview_side}, square,
        CornerRadius::same(radius), ui::toolkit::kWhite);
  // The countdown needs an accepted picture and ends once recording is set. While the recording
  // opener is still pending, the next branch therefore puts the connecting note over the last
  // picture.
  if (!note.recording && note.first_frame_at) {
    const int digit = wl::video_note_countdown(now - *note.first_frame_at);
    painter.circle_filled(square.center(), 43.0f, Color32::from_black_alpha(150));
    painter.text(square.center(), {0.5f, 0.5f}, std::to_string(digit),
                 FontId{56.0f, FontFamily::proportional()}, ui::toolkit::kWhite);
    ui::probe::record(ui.ctx(), "video-note-countdown:" + std::to_string(digit),
                      Id::from_text("video-note-countdown"),
                      Rect::from_center_size(square.center(), {86.0f, 86.0f}), true, false);
  } else if (note.opener || !note.preview_texture) {
    painter.text(square.center(), {0.5f, 0.5f},
                 russian ? "\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"
                           "\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 \xD0\xBA\xD0\xB0\xD0\xBC"
                           "\xD0\xB5\xD1\x80\xD1\x8B\xE2\x80\xA6" // Подключение камеры…
                         : "Connecting camera\xE2\x80\xA6",
                 FontId{18.0f, FontFamily::proportional()}, ui::toolkit::kWhite);
  }
  // The red dot waits for the recorder as well as the flag, because recording is set as soon as
  // the second opening is requested.
  if (note.recording && note.recorder)
    painter.circle_filled(
        {square.max.x - square.width() * 0.18f, square.min.y + square.width() * 0.18f}, 7.0f,
        Color32::from_rgb(235, 64, 64));
}

} // namespace

// Two clocks are in use: first_frame_at is compared with now, started_at with steady_now(). Keep
// each pair together, or the countdown and the dark-camera limit measure the wrong span.
void MessengerApp::video_recording_layer(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  wl::State &w = window_layer;
  const Rect screen = ui.max_rect();
  const bool escape = ctx.input().key_pressed(Key::escape);

  // Step 1: the error window.
  if (w.video_note_error) {
    const std::string title = tr("Ошибка записи видео", "Video recording error");
    const std::string text = *w.video_note_error;
    const auto content = [&](Ui &inner) {
      inner.label(tr("Не удалось запустить камеру или микрофон. Подробности ошибки:",
                     "Could not start the camera or microphone. Error details:"));
      // The height limit makes a long error scroll instead of pushing the copy button down.
      ui::toolkit::ScrollArea::vertical()
          .id_salt("video-recording-error-text")
          .max_height(240.0f)
          .show(inner, [&](Ui &area) { area.label(text); });
      const auto copy = inner.button(tr("Скопировать ошибку", "Copy error"));
      ui::probe::record(ctx, "video-recording-error-copy", copy);
      if (copy.clicked) ctx.copy_text(text);
    };
    const bool open = wl::show_layer_window(ctx,
                                            {.key = "video-recording-error",
                                             .title = title,
                                             .width = 480,
                                             .height = std::nullopt,
                                             .max_width = std::max(screen.width() - 32.0f, 1.0f)},
                                            content);
    if (!open || escape) w.video_note_error.reset();
  }

  // Step 2: the capture.
  wl::VideoRecordingSession &note = w.video_note;
  // Comes after the error window, so an error stays on screen when no capture is active.
  if (!note.active) return;
  // A capture belongs to the chat it was started in: leaving that chat cancels it just as Escape
  // does.
  if (!current_chat_id || *current_chat_id != note.chat_id || escape) {
    cancel_video_recording();
    return;
  }
  // try_recv doesn't wait. With nothing sent yet, neither branch runs and the opener stays for the
  // next frame. A received value is itself a recorder or an error, hence the second dereference; a
  // disconnected channel means the worker ended without sending either.
  if (note.opener) {
    auto received = note.opener->try_recv();
    if (received) {
      note.opener.reset();
      if (!*received) {
        show_video_recording_error(std::move(received->error()));
        return;
      }
      note.recorder = std::move(**received);
    } else if (received.error() == common::channel::TryRecvError::disconnected) {
      note.opener.reset();
      show_video_recording_error(std::string(camera_worker_stopped));
      return;
    }
  }
  if (note.recorder) {
    if (auto error = note.recorder->poll()) {
      show_video_recording_error(std::move(*error));
      return;
    }
    // A picture counts only when its buffer holds exactly side * side RGBA pixels: a side of 480
    // needs 921600 bytes. The cast makes the product size_t, so it can't overflow int.
    if (auto frame = note.recorder->take_frame();
        frame && frame->side > 0 &&
        frame->rgba.size() == static_cast<std::size_t>(frame->side) * frame->side * 4) {
      // Reuses the texture while update_texture succeeds; a first picture or a failed update
      // uploads a new one.
      if (!note.preview_texture ||
          !ui::icons::update_texture(ctx, *note.preview_texture, frame->side, frame->side,
                                     frame->rgba))
        note.preview_texture = ui::icons::upload_texture(ctx, "video-note-camera", frame->side,
                                                         frame->side, frame->rgba);
      note.preview_side = frame->side;
      // Set once, by the first accepted picture, so later pictures don't restart the countdown.
      if (!note.recording && !note.first_frame_at) note.first_frame_at = now;
    }
  }
  // Covers a camera that opens but sends no picture and an opener that never answers. After the
  // switch to recording first_frame_at is already set, so only a pending opener can trip it.
  if ((!note.first_frame_at || note.opener) &&
      w.steady_now() - note.started_at > wl::dark_camera_limit) {
    cancel_video_recording();
    show_toast(tr("Камера не передаёт изображение. Проверьте системное разрешение камеры.",
                  "No camera frames. Check camera access in system settings."),
               now);
    return;
  }
  if (!note.recording && note.first_frame_at &&
      now - *note.first_frame_at >= wl::video_note_preview_seconds) {
    // Hands the preview's recorder to a worker; the result comes back through the opener step
    // above in a later frame. Setting recording keeps this block from running twice, and the new
    // started_at gives the second opening the full limit again.
    note.opener = wl::open_on_worker(w.open_video_recorder, note.camera_name, note.audio, true,
                                     std::move(note.recorder), worker_done());
    note.recording = true;
    note.started_at = w.steady_now();
  }

  const float side = wl::video_note_side(screen);
  const Rect square = Rect::from_center_size(screen.center(), {side, side});
  ui::toolkit::Area area(Id::from_text("video-note-overlay"));
  area.order(ui::toolkit::Order::middle).fixed_pos(square.min).default_width(side);
  area.show(ctx, [&](Ui &inside) {
    // Claims the square in the area's layout, since painting alone takes up no space.
    inside.allocate_space({side, side});
    ui::probe::record(ctx, "video-note-overlay", Id::from_text("video-note-overlay-square"), square,
                      true, false);
    paint_video_note_overlay(inside, square, note, now, !english());
  });
  // Keeps frames coming without input, so the opener is checked and the pictures and countdown
  // advance. The early returns skip it because the capture has ended there.
  ctx.request_repaint_after(std::chrono::duration<double>(animation_frame).count());
}

} // namespace app
