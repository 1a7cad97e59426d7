// The signed-out screen: a glass card over two drifting glows and a light sweep, holding the mark,
// the subtitle, the tabs and one of the three forms, with the red and green lines under it; and
// the success overlay that follows a sign-in. Every motion is a function of the frame time.
#include "screens/auth_screen.hpp"

#include "app/messenger_app.hpp"
#include "client_core/crypto.hpp"
#include "common/utf8.hpp"
#include "ui/animation.hpp"
#include "ui/buttons.hpp"
#include "ui/glass.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace screens::auth {
namespace {

// clamp that prefers the lower bound when the range is empty.
float clamp_low(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
std::uint8_t alpha_of(double a) { return static_cast<std::uint8_t>(std::clamp(a, 0.0, 255.0)); }

} // namespace

Vec2 card_size(Vec2 screen, const CardBlends &b) {
  const float m = b.line_shown ? 34.0f : 0.0f;
  const float w0 = clamp_low(screen.x, 360.0f, 470.0f);
  const float w1 = clamp_low(screen.x, 420.0f, 560.0f);
  const float width = w0 + (w1 - w0) * b.registration;
  const float h1 = 446.0f + m;
  const float e = b.line_shown ? 356.0f : 326.0f;
  const float h2 = h1 + (e - h1) * b.login_challenge;
  const float h3 = h2 + ((468.0f + m) - h2) * b.registration;
  const float h4 = h3 + ((440.0f - 110.0f * b.reset_challenge) - h3) * b.password_reset;
  return {width, std::min(h4, std::max(screen.y - 20.0f, 320.0f))};
}

SuccessOverlay success_overlay(Rect area, double t) {
  t = std::max(0.0, t);
  const double q = 1.0 - clamp01(t / 0.62);
  const double g = 1.0 - q * q * q;
  const double f0 = 1.0 - clamp01((t - 0.18) / 0.72);
  const double f = f0 * f0 * f0;
  const double d = std::hypot(area.width(), area.height());
  SuccessOverlay out;
  out.outer_radius = static_cast<float>(0.58 * d * g);
  out.outer_width = static_cast<float>(3.0 + 8.0 * (1.0 - g));
  out.outer_alpha = alpha_of(130.0 * f);
  out.inner_radius = std::max(out.outer_radius - 24.0f, 0.0f);
  out.inner_alpha = alpha_of(105.0 * f);
  out.wash_alpha = alpha_of(82.0 * f * (1.0 - 0.55 * g));
  return out;
}

std::int64_t transfer_minutes(std::int64_t seconds) { return seconds / 60; }

void cut_secret(std::string &text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit && pos < text.size(); ++n)
    pos += common::utf8::char_length(text, pos);
  if (pos >= text.size()) return;
  client_core::crypto::wipe(text.data() + pos, text.size() - pos);
  text.resize(pos);
}

ui::toolkit::Response text_line(ui::toolkit::Ui &ui, std::string_view text, float size,
                                ui::toolkit::Color32 color) {
  const float wrap = std::isfinite(ui.available_size().x) ? ui.available_size().x : INFINITY;
  auto galley = ui.ctx().fonts().layout_text(text, ui::toolkit::FontId{size, {}}, color, wrap);
  const Rect r = ui.allocate_space(galley->size());
  ui::toolkit::Response response = ui.interact(r, ui.next_auto_id(), ui::toolkit::Sense::hover());
  ui.painter().galley(r.min, std::move(galley), color);
  return response;
}

} // namespace screens::auth

namespace app {

namespace auth = screens::auth;
using ui::toolkit::Color32;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

namespace {

constexpr Color32 accent_blue = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr Color32 amber = Color32::from_rgb(0xDA, 0x87, 0x0B);
constexpr Color32 success_green = Color32::from_rgb(0x20, 0x82, 0x52);

Color32 straight(Color32 c, int alpha) {
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b,
                                         static_cast<std::uint8_t>(std::clamp(alpha, 0, 255)));
}

Rect scaled(Rect r, float scale) {
  const Vec2 c = r.center();
  const Vec2 half{r.width() * 0.5f * scale, r.height() * 0.5f * scale};
  return Rect{{c.x - half.x, c.y - half.y}, {c.x + half.x, c.y + half.y}};
}

} // namespace

void MessengerApp::auth_screen(ui::toolkit::Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  const Rect screen = ui.max_rect();

  double success = 0;
  if (auth_success_started_at) {
    const double q = std::clamp((now - *auth_success_started_at) / 0.38, 0.0, 1.0);
    success = 1.0 - (1.0 - q) * (1.0 - q) * (1.0 - q);
  }
  const auto blend = [&](std::string_view key, bool on) {
    return ctx.animate_bool(ui::toolkit::Id::from_text(key), on);
  };
  auth::CardBlends blends;
  blends.line_shown = sign_in_error.has_value() || sign_in_notice.has_value();
  blends.registration = blend("auth-registration-shown", auth_mode == AuthMode::registration);
  blends.password_reset = blend("auth-password-reset-shown", auth_mode == AuthMode::password_reset);
  blends.reset_challenge = blend("auth-reset-challenge", password_reset_challenge.has_value());
  blends.login_challenge = blend("auth-login-challenge", login_challenge.has_value());
  const float g =
      std::clamp(ui::animation::birth_t(ctx, "auth-card-depth-modal"), 0.0f, 1.0f);
  const float o = static_cast<float>(1.0 - success) * g;

  const float W = screen.width();
  const float H = screen.height();
  const Vec2 size = auth::card_size({W, H}, blends);
  Rect card = Rect::from_center_size(screen.center(), size);
  const float entry = 1.0f - (1.0f - g) * (1.0f - g) * (1.0f - g);
  card = scaled(card, std::max(0.94f + 0.06f * entry, 0.01f));
  card = card.translated({0.0f, 18.0f * (1.0f - g)});
  if (const auto pointer = ctx.input().pointer) {
    const float dx = std::clamp((pointer->x - screen.center().x) / std::max(W, 1.0f), -0.5f, 0.5f);
    const float dy = std::clamp((pointer->y - screen.center().y) / std::max(H, 1.0f), -0.5f, 0.5f);
    card = card.translated({8.0f * g * dx, 5.0f * g * dy});
  }
  card = card.translated({0.0f, -14.0f * static_cast<float>(success)});
  card = scaled(card, std::max(1.0f - 0.055f * static_cast<float>(success), 0.01f));

  ui::toolkit::Painter painter = ui.painter().with_clip_rect(screen);
  const double phase = 0.42 * now;
  const Vec2 blue_centre{card.min.x + 42.0f + 34.0f * static_cast<float>(std::cos(phase)),
                         card.min.y + 74.0f + 28.0f * static_cast<float>(std::sin(0.83 * phase))};
  const Vec2 amber_centre{card.max.x - 44.0f + 38.0f * static_cast<float>(std::sin(0.71 * phase)),
                          card.max.y - 62.0f + 24.0f * static_cast<float>(std::cos(phase))};
  for (int n = 5; n >= 1; --n) {
    const float radius = 34.0f + 24.0f * static_cast<float>(n);
    const int a = static_cast<int>(std::min(static_cast<float>(9 - n) * o, 24.0f));
    painter.circle_filled(blue_centre, radius, straight(accent_blue, a));
    painter.circle_filled(amber_centre, 0.9f * radius, straight(amber, std::max(a - 2, 0)));
  }
  const float sweep_x =
      screen.min.x + W * static_cast<float>(std::clamp(0.5 + 0.5 * std::sin(0.055 * now), 0.0, 1.0));
  painter.line_segment({sweep_x - 90.0f, screen.min.y}, {sweep_x + 90.0f, screen.max.y},
                       ui::toolkit::Stroke{1.0f, Color32::from_white_alpha(static_cast<std::uint8_t>(
                                                     std::clamp(18.0f * o, 0.0f, 255.0f)))});
  const auto corner = ui::toolkit::CornerRadius::same(std::uint8_t{16});
  ui::glass::paint_glass_panel(painter, card, corner, now);
  painter.rect_filled(card, corner,
                      Color32::from_rgba_premultiplied(
                          248, 251, 255,
                          static_cast<std::uint8_t>(std::clamp(214.0f * o, 0.0f, 255.0f))));

  const Rect content{{card.min.x + 26.0f, card.min.y + 22.0f}, {card.max.x - 26.0f, card.max.y - 22.0f}};
  ui::toolkit::Ui inside = ui.child_ui(content, ui::toolkit::Layout::top_down(ui::toolkit::Align::center),
                                       ui::toolkit::Id::from_text("auth-card"));
  inside.set_clip_rect(content.intersected(screen));
  // The gaps between the card's lines are its own; only buttons in a row keep a little air.
  inside.style_mut().spacing.item_spacing = {8.0f, 0.0f};
  inside.painter().multiply_opacity(o);

  inside.horizontal([&](ui::toolkit::Ui &row) {
    const Rect logo = row.allocate_space({34.0f, 34.0f});
    const float pulse = 15.5f + 0.5f * static_cast<float>(std::sin(2.2 * now));
    row.painter().circle_filled(logo.center(), pulse, straight(accent_blue, 220));
    row.painter().text(logo.center(), {0.5f, 0.5f}, "V", ui::toolkit::FontId{17.0f, {}},
                       Color32::from_rgb(255, 255, 255));
    auth::text_line(row, "Velmora", 22.0f, auth::ink);
  });
  auth::text_line(inside,
                  tr("Войдите или создайте аккаунт, чтобы получить USER_ID.",
                     "Sign in or create an account to receive a USER_ID."),
                  13.0f, auth::muted);
  inside.add_space(14.0f);

  inside.scope([&](ui::toolkit::Ui &form) {
    // While a worker runs nothing here takes input, so no second one can start.
    if (security_job.running()) {
      form.set_enabled(false);
      form.painter().multiply_opacity(0.55f);
    }
    if (auth_mode == AuthMode::password_reset) {
      form.add_space(2.0f);
      password_reset_form(form);
      return;
    }
    form.horizontal([&](ui::toolkit::Ui &tabs) {
      const bool sign_in = buttons::text_button(tabs, tr("Войти", "Sign in"), true, "auth-login-tab").clicked;
      const bool reg =
          buttons::text_button(tabs, tr("Регистрация", "Register"), true, "auth-register-tab").clicked;
      if (sign_in || reg) {
        auth_mode = sign_in ? AuthMode::sign_in : AuthMode::registration;
        sign_in_error.reset();
        sign_in_notice.reset();
      }
    });
    form.add_space(10.0f);
    if (auth_mode == AuthMode::registration)
      register_form(form);
    else
      login_form(form);
  });

  if (sign_in_error) {
    inside.add_space(8.0f);
    auth::text_line(inside, *sign_in_error, 12.5f, auth::error_red);
  }
  if (sign_in_notice) {
    inside.add_space(8.0f);
    auth::text_line(inside, *sign_in_notice, 12.5f, success_green);
  }
}

void paint_auth_success_transition(ui::toolkit::Ui &ui, Rect area, double t) {
  const auth::SuccessOverlay s = auth::success_overlay(area, t);
  ui::toolkit::Painter painter = ui.painter().with_clip_rect(area);
  const Vec2 centre = area.center();
  painter.circle_stroke(centre, s.outer_radius,
                        ui::toolkit::Stroke{s.outer_width, straight(accent_blue, s.outer_alpha)});
  painter.circle_stroke(centre, s.inner_radius,
                        ui::toolkit::Stroke{1.5f, straight(amber, s.inner_alpha)});
  painter.rect_filled(area, ui::toolkit::CornerRadius{}, Color32::from_white_alpha(s.wash_alpha));
}

} // namespace app
