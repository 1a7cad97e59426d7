// The video-note capture, driven every frame: the error window, the chat and Escape checks, the
// opener's result, the camera's pictures, the dark-camera limit, the switch to recording after
// four seconds of pictures, and the overlay in the middle of the window.
#include "app/messenger_app.hpp"
#include "screens/layer_window.hpp"
#include "screens/window_layer.hpp"
#include "ui/icons.hpp"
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

// The overlay's inside that exists so far: the camera's picture in a dark rounded square.
void paint_video_note_overlay(Ui &ui, Rect square, const wl::VideoRecordingSession &note, bool russian) {
  ui::toolkit::Painter &painter = ui.painter();
  const float side = square.width();
  painter.rect_filled(square, CornerRadius::same(side / 2), Color32::from_rgb(14, 19, 28));
  if (note.preview_texture && note.first_frame_at) {
    auto &mesh = painter.add_mesh(*note.preview_texture);
    mesh.vertices.clear();
    mesh.indices.clear();
    const Color32 white = ui::toolkit::kWhite.gamma_multiply(painter.opacity());
    constexpr int rim = 96;
    const ui::toolkit::Vec2 c = square.center();
    const float r = side / 2;
    mesh.vertices.push_back({c, {0.5f, 0.5f}, white});
    for (int i = 0; i <= rim; ++i) {
      const double a = i * 2.0 * 3.14159265358979 / rim;
      const float x = static_cast<float>(std::cos(a)), y = static_cast<float>(std::sin(a));
      mesh.vertices.push_back(
          {{c.x + x * r, c.y + y * r}, {0.5f + x * 0.5f, 0.5f + y * 0.5f}, white});
    }
    for (std::uint32_t i = 2; i <= rim + 1; ++i) {
      mesh.indices.push_back(0);
      mesh.indices.push_back(i - 1);
      mesh.indices.push_back(i);
    }
  } else {
    painter.text(square.center(), {0.5f, 0.5f},
                 russian
                     ? "\xD0\x9E\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD0\xB2\xD0\xB0\xD0\xB5\xD0\xBC "
                       "\xD0\xBA\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD1\x83..." // Открываем камеру...
                     : "Opening camera...",
                 FontId{14.0f, FontFamily::proportional()}, Color32::from_rgb(220, 228, 238));
  }
  if (note.recording && note.recorder)
    painter.circle_filled({square.max.x - side * 0.18f, square.min.y + side * 0.18f}, 7.0f,
                          Color32::from_rgb(235, 64, 64));
}

} // namespace

void MessengerApp::video_recording_layer(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  wl::State &w = window_layer;
  const Rect screen = ui.max_rect();
  const bool escape = ctx.input().key_pressed(Key::escape);

  // Step 1: the error window.
  if (w.video_note_error) {
    const std::string title = tr("Ошибка записи видео", "Video recording error");
    const std::string text = *w.video_note_error;
    const bool open = wl::show_layer_window(ctx,
                                            {.key = "video-recording-error",
                                             .title = title,
                                             .width = 480,
                                             .height = std::nullopt,
                                             .max_width = std::max(screen.width() - 32.0f, 1.0f)},
                                            [&](Ui &inner) { inner.label(text); });
    if (!open || escape) w.video_note_error.reset();
  }

  // Step 2: the capture.
  wl::VideoRecordingSession &note = w.video_note;
  if (!note.active) return;
  if (!current_chat_id || *current_chat_id != note.chat_id || escape) {
    cancel_video_recording();
    return;
  }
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
    if (auto frame = note.recorder->take_frame();
        frame && frame->side > 0 &&
        frame->rgba.size() == static_cast<std::size_t>(frame->side) * frame->side * 4) {
      if (!note.preview_texture ||
          !ui::icons::update_texture(ctx, *note.preview_texture, frame->side, frame->side,
                                     frame->rgba))
        note.preview_texture = ui::icons::upload_texture(ctx, "video-note-camera", frame->side,
                                                         frame->side, frame->rgba);
      if (!note.recording && !note.first_frame_at) note.first_frame_at = now;
    }
  }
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
    inside.allocate_space({side, side});
    paint_video_note_overlay(inside, square, note, !english());
  });
  ctx.request_repaint_after(std::chrono::duration<double>(animation_frame).count());
}

} // namespace app
