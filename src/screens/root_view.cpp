// The root view: what the main window shows inside its root frame every frame. One screen per
// frame, chosen afresh from the state; over the main screen the attachment menu, the window layer,
// the drop overlay, the in-app cards, the toast, the sign-in overlay and the startup fade.
#include "screens/root_view.hpp"

#include "app/messenger_app.hpp"
#include "screens/clipboard_paste.hpp"
#include "ui/animation.hpp"
#include "ui/glass.hpp"
#include "ui/probe.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <cmath>

namespace screens::root_view {
namespace {

float clamp01(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }

// clamp that prefers the lower bound when the range is empty (a window below its minimum size).
float clamp_low(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

} // namespace

// The order of the tests is the precedence. A core error at 2.0 s still shows the splash, and
// first-run setup hides a core error until it is done.
Screen choose_screen(const ScreenInputs &in) {
  if (in.elapsed < splash_seconds) return Screen::splash;
  if (in.initial_setup) return Screen::initial_setup;
  if (in.core_error) return Screen::core_error;
  if (!in.signed_in) return Screen::signed_out;
  // Tested before the PIN, so a sign-in plays its 0.38 s transition first and the lock appears
  // after it: 0.2 s after signing in gives the transition, 0.4 s gives the lock or the main
  // screen.
  if (in.since_sign_in && *in.since_sign_in < sign_in_screen_seconds)
    return Screen::sign_in_transition;
  if (in.pin_enabled && !in.pin_unlocked) return Screen::pin_lock;
  return Screen::main;
}

// Linear between 2.42 s and 3.0 s: at 2.71 s half of the 0.58 s has passed and the opacity is 0.5.
// The clamp holds it at 1 before and 0 after.
float startup_fade_opacity(double elapsed) {
  return 1.0f - clamp01((elapsed - splash_seconds) / (startup_fade_end - splash_seconds));
}

MainLayout main_layout(Rect area, bool docked_info_shown) {
  const float x0 = area.min.x;
  const float x1 = area.max.x;
  MainLayout out;
  // The panel takes 360 but leaves at least 900 to the sidebar and chat, and never starts past the
  // window's edge. From x0 = 0, a width of 1600 gives 1240; 1100 gives 900 and a panel of 200; 800
  // gives 800 and a panel of no width.
  out.panel_left = docked_info_shown ? std::min(x1, std::max(x0 + 900.0f, x1 - 360.0f)) : x1;
  // The share is taken from the space left of the panel, so docking it can narrow the sidebar:
  // 1240 gives 384.4, while 900 gives 279, raised to 310.
  const float width = std::clamp(0.31f * (out.panel_left - x0), 310.0f, 390.0f);
  out.sidebar_right = x0 + width;
  out.sidebar = Rect{{x0, area.min.y}, {out.sidebar_right, area.max.y}};
  out.main = Rect{{out.sidebar_right, area.min.y}, {out.panel_left, area.max.y}};
  if (docked_info_shown) out.info_panel = Rect{{out.panel_left, area.min.y}, area.max};
  return out;
}

Reveal reveal(double t, float birth) {
  t = std::max(0.0, t);
  Reveal out;
  const double d = 1.0 - std::min(1.0, 2.0 * t);
  out.entrance = static_cast<float>(d * d * d);
  const double u = 1.0 - std::min(1.0, t / 0.72);
  // The larger of the two progresses wins: a finished `birth` puts both regions at rest at once,
  // whatever t says, though `entrance` still follows t.
  const double r = std::max(1.0 - u * u * u, static_cast<double>(std::min(birth, 1.0f)));
  const float es = ui::animation::ease_out_back(clamp01((r - 0.08) / 0.72));
  const float em = ui::animation::ease_out_back(clamp01((r - 0.2) / 0.7));
  // The back easing overshoots 1 before it settles, so the scale can briefly exceed 1 and the drop
  // turn negative; the floor keeps the size positive.
  out.sidebar_scale = std::max(0.01f, 0.972f + 0.028f * es);
  out.sidebar_drop = 18.0f * (1.0f - es);
  out.main_scale = std::max(0.01f, 0.976f + 0.024f * em);
  out.main_drop = 22.0f * (1.0f - em);
  return out;
}

// The result is a real layout rectangle, not a paint transform, so contents are laid out in the
// scaled size: a width of 1000 at 0.972 becomes 972, 14 less on each side.
Rect scaled_about_center(Rect rect, float scale, float drop) {
  const ui::toolkit::Vec2 c = rect.center();
  const ui::toolkit::Vec2 half{rect.width() * scale * 0.5f, rect.height() * scale * 0.5f};
  return Rect{{c.x - half.x, c.y - half.y + drop}, {c.x + half.x, c.y + half.y + drop}};
}

Rect attachment_anchor(Rect area, float sidebar_right) {
  return Rect::from_min_size({sidebar_right + 16.0f, area.max.y - 62.0f}, {38.0f, 38.0f});
}

// The menu's bottom edge sits 10 above the attach button. With the sidebar ending at 310 and the
// panel at 605, left would be 326 but is pulled to 323 to keep the margin of 8. In a window too
// small for both margins the left and top ones win, and the menu may then cover the button.
Rect attachment_menu_rect(Rect area, float sidebar_right, float panel_left) {
  constexpr float w = 274.0f;
  constexpr float h = 302.0f;
  const Rect anchor = attachment_anchor(area, sidebar_right);
  const float left = clamp_low(anchor.min.x, sidebar_right + 8.0f, panel_left - w - 8.0f);
  const float top =
      clamp_low(area.max.y - 62.0f - h - 10.0f, area.min.y + 8.0f, area.max.y - h - 8.0f);
  return Rect::from_min_size({left, top}, {w, h});
}

} // namespace screens::root_view

namespace app {

namespace rv = screens::root_view;
using ui::toolkit::Color32;
using ui::toolkit::Rect;

namespace {

// The error screen: a glass card with the heading and the core's error, as it is.
void core_error_screen(ui::toolkit::Ui &ui, Rect area, const std::string &error) {
  const Rect card = Rect::from_center_size(area.center(), {520.0f, 190.0f});
  ui::toolkit::Painter painter = ui.painter().with_clip_rect(area);
  ui::glass::paint_glass_panel(painter, card, ui::toolkit::CornerRadius::same(std::uint8_t{12}),
                               0.0);
  const Rect content = card.shrunk(24.0f);
  // Intersected with the area so that a long error is cut at the card's padding and still stays
  // inside the window when the card is larger than it.
  ui::toolkit::Painter inside = painter.with_clip_rect(content.intersected(area));
  ui::toolkit::Fonts &fonts = ui.ctx().fonts();
  const Color32 heading_color = Color32::from_rgb(16, 22, 31);
  const Color32 text_color = Color32::from_rgb(108, 119, 132);
  const auto heading =
      fonts.layout_text("Core startup failed", ui::toolkit::FontId{20.0f, {}}, heading_color);
  inside.galley(content.min, heading, heading_color);
  const auto body =
      fonts.layout_text(error, ui::toolkit::FontId{14.0f, {}}, text_color, content.width());
  // Placed by the heading's measured height, so it follows the font's real size.
  inside.galley({content.min.x, content.min.y + heading->size().y + 12.0f}, body, text_color);
}

} // namespace

void MessengerApp::show(FrameHost &host, ui::toolkit::Ui &ui) {
  ui::toolkit::Context &ctx = ui.ctx();
  const double now = host.now();
  const Rect area = ui.max_rect();
  // Turns the one-shot flag into a start time on this frame's clock. It must precede the inputs
  // below, so that the transition begins in this same frame with `since_sign_in` at 0.
  if (sign_in_succeeded) {
    sign_in_succeeded = false;
    auth_success_started_at = now;
  }

  if (selection_mode && ctx.input().key_pressed(ui::toolkit::Key::escape)) {
    selection_mode = false;
    selected_message_ids.clear();
  }

  // Time counts from the first drawn frame, so slow work before it takes nothing off the splash.
  if (!first_frame_time) first_frame_time = now;
  const double elapsed = now - *first_frame_time;
  schedule_repaint(host, now);

  const rv::ScreenInputs inputs{
      .elapsed = elapsed,
      .initial_setup = first_run_setup.has_value(),
      .core_error = core_error.has_value(),
      .signed_in = signed_in(),
      .since_sign_in = auth_success_started_at
                           ? std::optional<double>(now - *auth_success_started_at)
                           : std::nullopt,
      .pin_enabled = pin_state.enabled,
      .pin_unlocked = unlocked,
  };
  const rv::Screen screen = rv::choose_screen(inputs);
  // Only the main screen takes a paste or a drop: one under the PIN lock or the sign-in card
  // must not open a draft that waits for the chat shown after it.
  if (screen == rv::Screen::main)
    handle_paste_and_drop(ui, now);
  else
    (void)screens::clipboard_paste::take_dropped_files(ctx);

  paint_app_background(ui, area, now);
  // Called after a screen has drawn, so the fading animation lies over it. From 3.0 s it does
  // nothing.
  const auto startup_fade = [&](bool badge) {
    if (elapsed >= rv::startup_fade_end) return;
    const float o = rv::startup_fade_opacity(elapsed);
    startup_animation::paint(ui, area, elapsed, o);
    if (badge) paint_splash_version_badge(ui, area, o);
  };

  switch (screen) {
  case rv::Screen::splash:
    startup_animation::paint(ui, area, elapsed, 1.0f);
    paint_splash_version_badge(ui, area, 1.0f);
    return;
  case rv::Screen::initial_setup:
    if (initial_setup_screen(ui, now)) finish_initial_setup(host);
    return;
  case rv::Screen::core_error:
    // The dereference relies on `choose_screen` returning this value only when `core_error` is
    // set; the transition case below relies on `auth_success_started_at` in the same way.
    core_error_screen(ui, area, *core_error);
    startup_fade(false);
    return;
  case rv::Screen::signed_out:
    auth_screen(ui, now);
    startup_fade(false);
    return;
  case rv::Screen::sign_in_transition:
    auth_screen(ui, now);
    paint_auth_success_transition(ui, area, std::max(0.0, now - *auth_success_started_at));
    // The transition moves without any input, so each frame has to ask for the next.
    host.request_repaint();
    return;
  case rv::Screen::pin_lock: {
    const Rect card = Rect::from_center_size(area.center(), {420.0f, 270.0f});
    ui::toolkit::Painter painter = ui.painter();
    ui::glass::paint_glass_panel(painter, card, ui::toolkit::CornerRadius::same(std::uint8_t{16}),
                                 now);
    ui::toolkit::Ui inside = ui.child_ui(card.shrunk(28.0f), ui::toolkit::Layout::top_down(),
                                         ui::toolkit::Id::from_text("pin-lock-card"));
    pin_lock_screen(inside, now);
    return;
  }
  case rv::Screen::main:
    break;
  }

  main_screen(ui, area, now, elapsed);
  screens::chat_overlays::send_viewport_commands(*this, host);

  // The sign-in success overlay runs on over the revealed main screen until 0.92 s.
  if (auth_success_started_at) {
    // Here t normally runs from 0.38 to 0.92. After a PIN lock it may already be past the end, and
    // the first main frame then just clears the start time.
    const double t = std::max(0.0, now - *auth_success_started_at);
    if (t >= rv::sign_in_overlay_seconds) {
      auth_success_started_at.reset();
    } else {
      paint_auth_success_transition(ui, area, t);
      host.request_repaint();
    }
  }
  startup_fade(true);
}

void MessengerApp::main_screen(ui::toolkit::Ui &ui, Rect area, double now, double elapsed) {
  ui::toolkit::Context &ctx = ui.ctx();
  // An open but undocked chat info takes no room in the layout.
  const bool docked = surfaces.chat_info && chat_info.docked;
  const rv::MainLayout layout = rv::main_layout(area, docked);

  // The reveal starts when the main screen may first appear: 0.38 s into a sign-in, else at the
  // splash's end. Once the overlay's end clears the start time, this switches to the second base
  // without a visible jump, because 0.54 s into the reveal both regions are already at rest.
  const double t0 = auth_success_started_at
                        ? now - *auth_success_started_at - rv::sign_in_screen_seconds
                        : elapsed - rv::splash_seconds;
  const rv::Reveal reveal = rv::reveal(t0, ui::animation::birth_t(ctx, "main-depth-reveal"));

  {
    ui::toolkit::Ui sidebar_ui = ui.child_ui(
        rv::scaled_about_center(layout.sidebar, reveal.sidebar_scale, reveal.sidebar_drop),
        ui::toolkit::Layout::top_down(), ui::toolkit::Id::from_text("main-sidebar"));
    sidebar(sidebar_ui, now, reveal.entrance);
  }
  {
    ui::toolkit::Ui chat_ui =
        ui.child_ui(rv::scaled_about_center(layout.main, reveal.main_scale, reveal.main_drop),
                    ui::toolkit::Layout::top_down(), ui::toolkit::Id::from_text("main-chat-area"));
    chat_template(chat_ui, now, reveal.entrance);
  }
  if (layout.info_panel) {
    ui::toolkit::Ui info_ui = ui.child_ui(*layout.info_panel, ui::toolkit::Layout::top_down(),
                                          ui::toolkit::Id::from_text("main-chat-info"));
    chat_info_side_panel(info_ui, *layout.info_panel, now);
  }

  if (surfaces.attachment_menu) {
    // Built from the resting layout, not the scaled regions, so the menu does not move along with
    // the reveal.
    const Rect menu = rv::attachment_menu_rect(area, layout.sidebar_right, layout.panel_left);
    const Rect anchor = rv::attachment_anchor(area, layout.sidebar_right);
    const ui::toolkit::InputState &input = ctx.input();
    // Escape closes at once; an outside click has to wait 0.18 s, so the click that opened the
    // menu cannot also close it. Clicks on the attach button are not treated as outside. The
    // pointer may be absent, so it is checked before it is read.
    bool close = input.key_pressed(ui::toolkit::Key::escape);
    if (!close && now - attachment_menu_opened_at >= rv::attachment_menu_guard &&
        input.button_clicked(ui::toolkit::PointerButton::primary) && input.pointer &&
        !menu.contains(*input.pointer) && !anchor.contains(*input.pointer))
      close = true;
    if (close) {
      // Decided before drawing, so the menu is already gone in the frame that closes it.
      surfaces.attachment_menu = false;
    } else {
      const ui::toolkit::LayerId layer{ui::toolkit::Order::foreground,
                                       ui::toolkit::Id::from_text("attachment-menu")};
      ctx.set_layer_rect(layer, menu, true);
      if (ui::probe::recording(ctx))
        ui::probe::record(ctx, "attachment-menu", layer.id, menu, true, false);
      ui::toolkit::Ui menu_ui(ctx, layer, ui::toolkit::Id::from_text("attachment-menu"), menu,
                              menu);
      attachment_menu_contents(menu_ui, now);
    }
  }

  app_windows(ui, area, docked, now);

  const std::size_t hovered_files = screens::clipboard_paste::hovered_files(ctx);
  if (hovered_files > 0 && signed_in()) {
    // A foreground layer over the whole area, present only while files hover.
    ui::toolkit::Ui overlay(ctx,
                            ui::toolkit::LayerId{ui::toolkit::Order::foreground,
                                                 ui::toolkit::Id::from_text("file-drop-overlay")},
                            ui::toolkit::Id::from_text("file-drop-overlay"), area, area);
    attachment_drop_overlay(overlay, area, now, hovered_files);
  }

  in_app_notifications_layer(ui, area, now);
  toast_layer(ui, area, now);
}

} // namespace app
