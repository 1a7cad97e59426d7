// The window layer's three account windows, in their order: Blocked users, Login email and
// Change password. The layer shows each while it is open, closes it from its frame and, for the
// blocked users, carries out the unblock the contents ask for. The server calls here run on the
// interface thread and the frame waits for them.
#include <algorithm>

#include "app/messenger_app.hpp"
#include "client_core/crypto.hpp"
#include "screens/blocked_users.hpp"
#include "screens/layer_window.hpp"
#include "screens/secret_field.hpp"
#include "screens/window_layer.hpp"
#include "ui/toolkit/context.hpp"

namespace app {

namespace wl = screens::window_layer;
using ui::toolkit::Id;
using ui::toolkit::Ui;

namespace {

constexpr float blocked_width = 390.0f;
constexpr float blocked_height = 520.0f;
constexpr float blocked_min_height = 360.0f;
constexpr float email_width = 390.0f;
constexpr float password_width = 410.0f;

// The window's open animation; none when it is to be skipped this frame.
std::optional<float> shown_progress(ui::toolkit::Context &ctx, std::string_view id, bool open) {
  const float t = ctx.animate_bool_with_time(
      Id::from_text(id), open, open ? wl::window_open_seconds : wl::window_close_seconds);
  // Closing, the system layer fades out what the window last showed.
  if (!open || t <= 0.001f) return std::nullopt;
  return t;
}

} // namespace

void MessengerApp::blocked_users_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  const auto t = shown_progress(ctx, "blocked-users-open-progress", blocked_users_open);
  if (!t) return;
  const auto shown = screens::blocked_users::filtered(
      blocked_users, screens::blocked_users::normalized_query(blocked_users_query));
  const std::string title = tr("Заблокированные пользователи", "Blocked users");
  const float height =
      std::max(blocked_min_height, std::min(blocked_height, ctx.screen_rect().height() - 32.0f));
  std::optional<int64_t> unblock;
  const bool open = wl::show_layer_window(
      ctx, {.key = "blocked-users", .title = title, .width = blocked_width, .height = height},
      [&](Ui &inner) { blocked_users_contents(inner, *t, shown, unblock); });
  if (!open) {
    blocked_users_open = false;
    ctx.request_repaint();
  }
  if (unblock) unblock_user(*unblock);
}

void MessengerApp::unblock_user(int64_t public_user_id) {
  if (!core) return;
  auto token = core->auth_token();
  if (!token) {
    status = token.error().to_string();
    return;
  }
  auto done = core->endpoint().unblock_user(*token, public_user_id);
  client_core::crypto::wipe(*token);
  if (!done) {
    status = std::move(done.error());
    return;
  }
  std::erase_if(blocked_users, [&](const client_core::models::BlockedUser &user) {
    return user.public_user_id == public_user_id;
  });
}

void MessengerApp::refresh_blocked_users() {
  if (!core) return;
  auto token = core->auth_token();
  if (!token) {
    status = token.error().to_string();
    return;
  }
  auto fetched = core->endpoint().blocked_users(*token);
  client_core::crypto::wipe(*token);
  if (!fetched) {
    status = std::move(fetched.error());
    return;
  }
  blocked_users = std::move(*fetched);
}

void MessengerApp::email_change_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  const auto t = shown_progress(ctx, "email-change-open-progress", email_change_open);
  if (!t) return;
  const std::string title = tr("Почта для входа", "Login email");
  const bool open = wl::show_layer_window(
      ctx, {.key = "email-change", .title = title, .width = email_width, .height = std::nullopt},
      [&](Ui &inner) { email_change_contents(inner, *t, now); });
  if (!open) {
    // The fields stay until the security page opens the window again; the code is a secret.
    email_change_open = false;
    screens::secret_field::clear(email_change_code);
    ctx.request_repaint();
  }
}

void MessengerApp::password_change_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  const auto t = shown_progress(ctx, "password-change-open-progress", password_change_open);
  if (!t) return;
  const std::string title = tr("Смена пароля", "Change password");
  const bool open = wl::show_layer_window(
      ctx,
      {.key = "password-change", .title = title, .width = password_width, .height = std::nullopt},
      [&](Ui &inner) { password_change_contents(inner, *t, now); });
  if (!open) {
    password_change_open = false;
    clear_password_change();
    ctx.request_repaint();
  }
}

void MessengerApp::close_account_windows() {
  blocked_users_open = false;
  blocked_users_query.clear();
  blocked_users.clear();
  email_change_open = false;
  new_email_input.clear();
  screens::secret_field::clear(email_change_code);
  email_change_challenge.reset();
  email_change_error.reset();
  password_change_open = false;
  clear_password_change();
}

} // namespace app
