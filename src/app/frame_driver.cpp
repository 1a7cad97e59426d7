// The frame adapter: each frame the logic, then the drawing pass with the theme and the root view;
// the theme's style values; and when the next frame is due.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/system_windows.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

using ui::toolkit::Color32;
using ui::toolkit::Stroke;

// The four stored bytes of a colour, as the theme table gives them.
constexpr Color32 bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return Color32::from_rgba_premultiplied(r, g, b, a);
}

std::chrono::milliseconds whole_ms(double seconds) {
  return std::chrono::milliseconds(
      static_cast<long long>(std::ceil(std::clamp(seconds, 0.0, 86'400.0) * 1000.0)));
}

} // namespace

// ---- the repaint schedule ---------------------------------------------------------------------

std::optional<std::chrono::milliseconds> next_repaint_delay(const RepaintInputs &in) {
  std::optional<std::chrono::milliseconds> row;
  if (in.hidden_or_minimized) {
    // Nothing to draw; only a deadline or a wake-up brings the next frame.
  } else if (in.since_first_frame < start_animation_seconds || in.surface_open || in.toast_shown ||
             in.in_app_notifications || in.update_job || in.export_job ||
             in.desktop_notifications_waiting) {
    row = animation_frame;
  } else if (in.background_jobs) {
    row = job_poll_frame;
  }
  if (!in.next_deadline) return row;
  const auto deadline = whole_ms(*in.next_deadline);
  return row ? std::min(*row, deadline) : deadline;
}

RepaintInputs MessengerApp::repaint_inputs(double now) const {
  RepaintInputs in;
  in.hidden_or_minimized = hidden_in_tray || minimized;
  in.since_first_frame = first_frame_time ? now - *first_frame_time : 0.0;
  in.surface_open = surfaces.any();
  in.toast_shown = toast.has_value();
  in.in_app_notifications = !in_app_notifications.empty();
  in.desktop_notifications_waiting = !pending_message_notifications.empty();
  in.background_jobs = security_job.running() || chat_search_job.running() ||
                       sidebar_search.running.has_value() || !send_workers.empty() ||
                       !voice_transcription_workers.empty() || remote_sync_result.running() ||
                       incoming_sync_in_flight.has_value() || logout_job.running() ||
                       media_jobs.video_preload.has_value() || media_jobs.older_page.has_value() ||
                       !media_jobs.draft_sends.empty() || chat_manage_jobs_running() ||
                       !articles.publications.empty();
  // The download's banner animates; the other update jobs wake the window when they answer.
  in.update_job = update.download.running();
  // The export window's busy line turns while the export runs and the window shows it.
  in.export_job = export_job.has_value() && export_window.open;
  if (const auto due = update_check_deadline(now)) in.next_deadline = due;
  // The search field's pause ends without any input: the frame then starts the search.
  for (const auto due : {location_deadline(now), storage_deadline(now),
                         sidebar_search.wait_left(now), mute_deadline()})
    if (due) in.next_deadline = in.next_deadline ? std::min(*in.next_deadline, *due) : *due;
  for (const auto &[key, notice] : typing_notices) {
    const double left = std::max(notice.expires_at - now, 0.0);
    in.next_deadline = in.next_deadline ? std::min(*in.next_deadline, left) : left;
  }
  return in;
}

void MessengerApp::schedule_repaint(FrameHost &host, double now) const {
  if (const auto delay = next_repaint_delay(repaint_inputs(now)))
    host.request_repaint_after(*delay);
}

// ---- theme ------------------------------------------------------------------------------------

void configure_style_for_theme(ui::toolkit::Context &ctx, bool dark) {
  ui::toolkit::Style style = ctx.style();
  ui::toolkit::Visuals &v = style.visuals;
  v = dark ? ui::toolkit::Visuals::dark() : ui::toolkit::Visuals::light();
  if (dark) {
    v.selection_bg = bytes(218, 135, 11, 255);
    v.widgets.hovered.bg_stroke = Stroke{1.0f, bytes(218, 135, 11, 165)};
    v.widgets.hovered.bg_fill = bytes(56, 68, 82, 228);
    v.widgets.hovered.weak_bg_fill = bytes(48, 59, 72, 206);
    v.widgets.inactive.bg_fill = bytes(28, 36, 46, 190);
    v.window_fill = bytes(20, 27, 36, 255);
    v.window_stroke = Stroke{1.0f, bytes(92, 92, 92, 92)};
    v.window_shadow = {{0, 24}, 60, 0, bytes(0, 0, 0, 82)};
  } else {
    v.selection_bg = bytes(42, 139, 224, 255);
    v.widgets.hovered.bg_stroke = Stroke{1.0f, bytes(42, 139, 224, 155)};
    v.widgets.hovered.bg_fill = bytes(206, 231, 255, 218);
    v.widgets.hovered.weak_bg_fill = bytes(206, 231, 255, 188);
    v.widgets.inactive.bg_fill = bytes(255, 255, 255, 120);
    v.window_fill = bytes(248, 252, 255, 255);
    v.window_stroke = Stroke{1.0f, bytes(150, 150, 150, 150)};
    v.window_shadow = {{0, 22}, 54, 0, bytes(0, 0, 0, 32)};
  }
  style.spacing.item_spacing = {8, 8};
  style.spacing.scroll_bar_width = 9;
  style.spacing.floating_scroll_bar_width = 2;
  style.spacing.scroll_bar_margin = 2;
  style.spacing.scroll_fade = 18;
  style.scroll_points_per_second = 1450;
  style.scroll_min_duration = 0.14f;
  style.scroll_max_duration = 0.42f;
  ui::system_windows::apply_style(style);
  // Re-applied every frame: only a changed style is stored.
  if (!(style == ctx.style())) ctx.set_style(std::move(style));
}

bool sync_native_window_theme(ui::toolkit::Context &ctx, bool dark) {
  const auto id = ui::toolkit::Id::from_text("native-window-theme");
  if (const bool *last = ctx.get_temp<bool>(id); last != nullptr && *last == dark) return false;
  ctx.insert_temp(id, dark);
  return true;
}

bool root_window_minimized(const ViewportInfo &viewport) {
  return viewport.minimized.value_or(false);
}

bool should_dispatch_system_notification(const ViewportInfo &viewport, bool toolkit_focused) {
  if (root_window_minimized(viewport) || viewport.occluded.value_or(false)) return true;
  return !viewport.focused.value_or(toolkit_focused);
}

// ---- the frame adapter --------------------------------------------------------------------------

void LinuxMessengerApp::logic(FrameHost &host) {
  probe_.start_pass(host.ctx());
  ui::probe::begin_pass(host.ctx());
  pass_begun_ = true;
  app_->logic(host);
}

void LinuxMessengerApp::ui(FrameHost &host) {
  MessengerApp &app = *app_;
  if (app.hidden_in_tray && root_window_minimized(host.viewport())) return;
  ui::toolkit::Context &ctx = host.ctx();
  configure_style_for_theme(ctx, app.dark_mode);
  if (sync_native_window_theme(ctx, app.dark_mode)) host.send(command::SetTheme{app.dark_mode});

  // The root frame: the whole window, opaque, without margin, rounding, shadow or stroke.
  const Color32 fill =
      app.dark_mode ? Color32::from_rgb(13, 18, 25) : Color32::from_rgb(250, 252, 255);
  ui::toolkit::Ui screen(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), ctx.screen_rect(), ctx.screen_rect());
  screen.painter().rect_filled(ctx.screen_rect(), ui::toolkit::CornerRadius{}, fill);
  // Each frame's widgets replace the last frame's, also for tests that record in process.
  if (!std::exchange(pass_begun_, false)) {
    probe_.start_pass(ctx);
    ui::probe::begin_pass(ctx);
  }
  app.show(host, screen);
  // The live status window stays over every screen of the signed-in main view.
  if (app.signed_in() && (!app.pin_state.enabled || app.unlocked) && !app.hidden_in_tray)
    if (const auto stop = app.live_location_status(ctx)) app.stop_location(*stop);
  // Answering it changes the account's catalog: never past the PIN lock.
  if (!app.pin_state.enabled || app.unlocked)
    app.game_activity.show_proposal(ctx, host.viewport(), app.english(),
                                    app.hidden_in_tray || app.minimized);
  probe_.finish_pass(ctx);
}

} // namespace app
