// "My profile", "Add account" and the customization window: their frames, the dimming layer, the
// profile editor's copy of the signed-in profile and the customization's snapshot and revert.
#include "screens/profile_windows.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/register_form.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"
#include "ui/toolkit/containers.hpp"

namespace screens::profile_windows {

namespace fs = std::filesystem;
using ui::toolkit::Vec2;

ProfileEditor editor_from(const client_core::models::UserProfile &profile) {
  return {profile.first_name,
          profile.last_name,
          profile.username,
          profile.about,
          profile.username_color,
          profile.profile_background,
          profile.profile_background_photo};
}

std::set<std::string> draft_background_files() {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(ui::backgrounds::background_directory(), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("draft_bg_") && name.ends_with(".jpg")) names.insert(std::move(name));
  }
  return names;
}

AppearanceSnapshot AppearanceSnapshot::capture(const ProfileEditor &editor) {
  return {editor.username_color, editor.profile_background, editor.profile_background_photo,
          draft_background_files()};
}

void AppearanceSnapshot::restore(ProfileEditor &editor) const {
  editor.username_color = username_color;
  editor.profile_background = profile_background;
  editor.profile_background_photo = profile_background_photo;
  const fs::path folder = ui::backgrounds::background_directory();
  std::error_code ec;
  const fs::path kept =
      profile_background_photo
          ? fs::weakly_canonical(screens::avatars::resolve_avatar_path(*profile_background_photo),
                                 ec)
          : fs::path();
  for (const std::string &name : draft_background_files()) {
    if (drafts_before.contains(name)) continue;
    const fs::path path = folder / name;
    if (!kept.empty() && fs::weakly_canonical(path, ec) == kept) continue;
    fs::remove(path, ec);
  }
}

WindowBounds profile_window_bounds(Vec2 available) {
  WindowBounds b;
  b.max_size = {std::max(1.0f, available.x - 64.0f), std::max(1.0f, available.y - 96.0f)};
  b.default_size = {std::min(available.x - 80.0f, 520.0f), std::min(available.y - 80.0f, 520.0f)};
  b.default_size = {std::clamp(b.default_size.x, 1.0f, b.max_size.x),
                    std::clamp(b.default_size.y, 1.0f, b.max_size.y)};
  b.min_size = {std::min(180.0f, b.max_size.x), std::min(100.0f, b.max_size.y)};
  return b;
}

WindowBounds customization_window_bounds(Vec2 available) {
  return window_layer::window_bounds(available, {64.0f, 96.0f}, {430.0f, 560.0f}, {140.0f, 1.0f});
}

} // namespace screens::profile_windows

namespace app {

namespace ca = screens::chat_appearance;
namespace pw = screens::profile_windows;
namespace wl = screens::window_layer;
using client_core::models::UserProfile;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

constexpr std::string_view profile_key = "my-profile";
constexpr std::string_view child_account_key = "child-account";
constexpr std::string_view customization_key = "profile-customization";
constexpr Color32 error_red = Color32::from_rgb(0xD8, 0x4D, 0x4E);

Color32 colour_of(std::string_view hex, Color32 fallback) {
  if (hex.size() != 7 || hex[0] != '#') return fallback;
  unsigned value = 0;
  for (const char c : hex.substr(1)) {
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<unsigned>(c - 'A' + 10);
    else
      return fallback;
  }
  return Color32::from_rgb(static_cast<std::uint8_t>(value >> 16),
                           static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value));
}

// The first colour of a background value ("kind:form:#RRGGBB|…" or the older "kind:#RRGGBB").
Color32 background_colour(std::string_view value) {
  const auto hash = value.find('#');
  if (hash == std::string_view::npos) return Color32::from_rgb(0xC4, 0x7A, 0x38);
  return colour_of(value.substr(hash, 7), Color32::from_rgb(0xC4, 0x7A, 0x38));
}

void line(Ui &ui, std::string_view text, Color32 colour, float size) {
  const Rect r = ui.allocate_space({ui.available_size().x, size + 8.0f});
  ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text,
                    FontId{size, FontFamily::proportional()}, colour);
}

// The profile's header card in its current (possibly previewed) appearance.
void profile_header(MessengerApp &app, Ui &ui) {
  const pw::ProfileEditor &e = app.profile_windows.profile_editor;
  const Rect card = ui.allocate_space({ui.available_size().x, 96.0f});
  ui.painter().rect_filled(card, ui::toolkit::CornerRadius::same(std::uint8_t{14}),
                           background_colour(e.profile_background));
  const std::string full = e.first_name + " " + e.last_name;
  std::string name(common::utf8::trim(full));
  if (name.empty()) name = e.username;
  screens::avatars::paint_avatar_with_texture(ui.painter(), name, std::nullopt, false,
                                              {card.min.x + 48.0f, card.center().y}, 30.0f);
  ui.painter().text({card.min.x + 92.0f, card.center().y - 10.0f}, {0.0f, 0.5f}, name,
                    FontId{18.0f, FontFamily::proportional()},
                    colour_of(e.username_color, ui::toolkit::kWhite));
  std::string handle = "@";
  handle += std::string_view(e.username)
                .substr(std::min(e.username.find_first_not_of('@'), e.username.size()));
  ui.painter().text({card.min.x + 92.0f, card.center().y + 14.0f}, {0.0f, 0.5f}, handle,
                    FontId{13.0f, FontFamily::proportional()}, Color32::from_white_alpha(220));
}

void swatch_row(Ui &ui, std::string_view id_prefix, std::span<const std::string_view> values,
                std::string &current, bool background) {
  ui.horizontal([&](Ui &row) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Rect r = row.allocate_space({34.0f, 34.0f});
      const auto response =
          row.interact(r, row.id().with(id_prefix).with(i), ui::toolkit::Sense::click_only());
      const Color32 fill =
          background ? background_colour(values[i]) : colour_of(values[i], ui::toolkit::kWhite);
      row.painter().circle_filled(r.center(), 14.0f, fill);
      if (current == values[i])
        row.painter().circle_stroke(
            r.center(), 16.0f,
            {2.0f, row.visuals().dark_mode ? ui::toolkit::kWhite : Color32::from_rgb(16, 22, 31)});
      if (ui::probe::recording(row.ctx()))
        ui::probe::record(row.ctx(), std::string(id_prefix) + "#" + std::to_string(i), response);
      if (response.clicked) current = std::string(values[i]);
      row.add_space(4.0f);
    }
  });
}

// A chat target's preview: its background across the window's width, the chat's avatar and name.
void chat_background_preview(Ui &ui, ca::Target target, const ca::Slot &slot,
                             const std::string &title) {
  const bool fresh = target == ca::Target::new_chat;
  const float width = ui.available_size().x;
  const float height =
      std::clamp(width * 320.0f / 1040.0f, fresh ? 166.0f : 138.0f, fresh ? 230.0f : 190.0f);
  const Rect card = ui.allocate_space({width, height});
  ui.painter().rect_filled(card, ui::toolkit::CornerRadius::same(std::uint8_t{8}),
                           background_colour(slot.profile_background));
  screens::avatars::paint_avatar_with_texture(ui.painter(), title, std::nullopt, false,
                                              {card.min.x + 48.0f, card.center().y}, 30.0f);
  ui.painter().text({card.min.x + 92.0f, card.center().y}, {0.0f, 0.5f}, title,
                    FontId{18.0f, FontFamily::proportional()}, ui::toolkit::kWhite);
}

const client_core::models::Chat *loaded_chat(const MessengerApp &app,
                                             std::optional<int64_t> chat_id) {
  if (!chat_id) return nullptr;
  const auto found = std::ranges::find(app.chats, *chat_id, &client_core::models::Chat::id);
  return found == app.chats.end() ? nullptr : &*found;
}

std::string chat_preview_title(const MessengerApp &app, ca::Target target,
                               std::optional<int64_t> chat_id) {
  if (target == ca::Target::new_chat) return app.tr("Новый чат", "New chat");
  const auto *chat = loaded_chat(app, chat_id);
  return chat && !common::utf8::is_blank(chat->title) ? chat->title : app.tr("Чат", "Chat");
}

// Save by target: the own profile through the store; a new chat's values stay in its slot for
// the new-chat form to use; a chat's background through the chat's settings.
bool save_for(MessengerApp &app, ui::toolkit::Context &ctx, ca::Target target) {
  pw::State &p = app.profile_windows;
  switch (target) {
  case ca::Target::profile:
    return app.save_profile_customization();
  case ca::Target::new_chat:
    return true;
  case ca::Target::chat:
    break;
  }
  const std::optional<int64_t> chat_id = ca::state(ctx).chat_id;
  if (loaded_chat(app, chat_id) == nullptr) {
    p.customization_error = app.tr("Сначала выберите чат", "Choose a chat first");
    return false;
  }
  if (ca::save_chat_background(app, ctx, *chat_id)) return true;
  p.customization_error = app.status;
  return false;
}

} // namespace

// sync_profile_editor is with the editor's save (src/screens/profile_editor.cpp).

void MessengerApp::profile_depth_layer(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  const float t = ctx.animate_bool(Id::from_text("my-profile-depth"), surfaces.profile_window);
  if (t <= 0.01f) return;
  const Rect screen = ctx.screen_rect();
  ui::toolkit::Area(Id::from_text("my-profile-depth-layer"))
      .order(ui::toolkit::Order::middle)
      .fixed_pos(screen.min)
      .interactable(false)
      .show(ctx, [&](Ui &area) {
        const int alpha = std::clamp(static_cast<int>(t * 18.0f), 0, 255);
        area.painter().rect_filled(
            screen, {},
            Color32::from_rgba_premultiplied(0x0A, 0x10, 0x18, static_cast<std::uint8_t>(alpha)));
        area.allocate_space(screen.size());
      });
}

void MessengerApp::profile_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  sync_profile_editor();
  if (!surfaces.profile_window) return;
  const pw::WindowBounds bounds = pw::profile_window_bounds(ctx.screen_rect().size());
  const std::string title = tr("Мой профиль", "My profile");
  bool profile_qr = false;
  const bool open = wl::show_layer_window(
      ctx,
      {.key = profile_key,
       .title = title,
       .width = bounds.default_size.x,
       .height = bounds.default_size.y,
       .resizable_height = true,
       .min_size = {bounds.default_size.x, bounds.min_size.y},
       .max_size = {bounds.default_size.x, bounds.max_size.y}},
      [&](Ui &inner) {
        ui::toolkit::ScrollArea::vertical()
            .id_salt("my-profile-body")
            .max_height(inner.available_size().y)
            .auto_shrink(false)
            .show(inner, [&](Ui &body) {
              profile_header(*this, body);
              body.add_space(10.0f);
              if (buttons::wide_text_button(body, tr("Оформление профиля", "Profile customization"),
                                            true, "profile-customize")
                      .clicked) {
                profile_windows.customization_mode = 0;
                profile_windows.profile_customization_open = true;
              }
              body.add_space(6.0f);
              profile_qr = buttons::wide_text_button(body, tr("QR профиля", "Profile QR"), true,
                                                     "profile-qr")
                               .clicked;
              body.add_space(12.0f);
              line(body, tr("Аккаунты", "Accounts"), body.visuals().weak_text(), 13.0f);
              linked_accounts_ui(body, true);
            });
      });
  if (!open) surfaces.profile_window = false;
  // After the window: the card of the signed-in user, when the server gave the profile its id.
  if (profile_qr && active_profile && active_profile->public_user_id)
    open_user_qr_code(ctx, *active_profile->public_user_id, active_profile->username_label(),
                      active_profile->avatar_path);
}

void MessengerApp::child_account_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  if (!child_account_open || !active_profile) return;
  const bool busy = security_job.running();
  const std::string title = tr("Добавить аккаунт", "Add account");
  const bool open = wl::show_layer_window(ctx,
                                          {.key = child_account_key,
                                           .title = title,
                                           .width = pw::child_account_window_size.x,
                                           .height = pw::child_account_window_size.y},
                                          [&](Ui &inner) { child_account_contents(inner, busy); });
  // While the creation runs the window cannot be closed.
  if (!open && !security_job.running()) {
    child_account_open = false;
    client_core::crypto::wipe(child_account_draft.password);
    child_account_draft = {};
    child_account_error.reset();
  }
}

bool MessengerApp::save_profile_customization() {
  if (!active_profile) {
    profile_windows.customization_error =
        tr("Не удалось сохранить: войдите в профиль", "Cannot save: sign in to your profile");
    return false;
  }
  if (!core) {
    profile_windows.customization_error = tr("Не удалось сохранить: хранилище профиля недоступно",
                                             "Cannot save: profile storage is unavailable");
    return false;
  }
  UserProfile edited = *active_profile;
  const pw::ProfileEditor &e = profile_windows.profile_editor;
  edited.username_color = e.username_color;
  edited.profile_background = e.profile_background;
  edited.profile_background_photo = e.profile_background_photo;
  auto saved = core->update_profile(edited);
  if (!saved) {
    profile_windows.customization_error = saved.error().to_string();
    return false;
  }
  active_profile = std::move(*saved);
  status = "Profile updated in SQLite.";
  return true;
}

void MessengerApp::finish_customization(bool applied) {
  if (!profile_windows.appearance_snapshot) return;
  pw::AppearanceSnapshot snapshot = std::move(*profile_windows.appearance_snapshot);
  profile_windows.appearance_snapshot.reset();
  if (!applied) snapshot.restore(profile_windows.profile_editor);
}

void MessengerApp::profile_customization_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  pw::State &p = profile_windows;
  ca::State &chats_state = ca::state(ctx);
  if (!p.profile_customization_open) {
    // A window closed by other code is reverted too.
    if (p.appearance_snapshot) ca::finish(ctx, false);
    finish_customization(false);
    return;
  }
  if (!p.appearance_snapshot) {
    p.customization_error.reset();
    p.appearance_snapshot = pw::AppearanceSnapshot::capture(p.profile_editor);
    ca::capture(ctx, ca::target_of(p.customization_mode));
  }
  // The target the window opened on, even if the mode changed meanwhile.
  const ca::Target target = chats_state.open_target.value_or(ca::Target::profile);
  const std::string title =
      target == ca::Target::profile ? tr("Оформление профиля", "Profile customization")
      : target == ca::Target::new_chat ? tr("Оформление чата", "Chat profile customization")
                                       : tr("Фон чата", "Chat background");
  const pw::WindowBounds bounds = pw::customization_window_bounds(ctx.screen_rect().size());
  bool applied = false;
  bool cancelled = false;
  const bool open = wl::show_layer_window(
      ctx,
      {.key = customization_key,
       .title = title,
       .width = bounds.default_size.x,
       .height = bounds.default_size.y},
      [&](Ui &inner) {
        std::string *background = &p.profile_editor.profile_background;
        std::optional<std::string> *photo = &p.profile_editor.profile_background_photo;
        if (target == ca::Target::profile) {
          profile_header(*this, inner);
          inner.add_space(12.0f);
          line(inner, tr("Цвет имени", "Name colour"), inner.visuals().weak_text(), 13.0f);
          swatch_row(inner, "customize-name-colour", pw::username_color_presets,
                     p.profile_editor.username_color, false);
          inner.add_space(10.0f);
          line(inner, tr("Фон профиля", "Profile background"), inner.visuals().weak_text(), 13.0f);
        } else {
          ca::Slot &slot = ca::slot(chats_state, target);
          background = &slot.profile_background;
          photo = &slot.profile_background_photo;
          chat_background_preview(inner, target, slot,
                                  chat_preview_title(*this, target, chats_state.chat_id));
          inner.add_space(12.0f);
          line(inner, tr("Фон чата", "Chat background"), inner.visuals().weak_text(), 13.0f);
        }
        swatch_row(inner, "customize-background", pw::background_presets, *background, true);
        if (*photo && !common::utf8::is_blank(**photo)) {
          inner.add_space(8.0f);
          const std::string name = std::filesystem::path(**photo).filename().string();
          line(inner, name.empty() ? **photo : name, Color32::from_rgb(0x6C, 0x77, 0x84), 12.0f);
          if (buttons::text_button(inner, tr("Удалить фото", "Remove photo"), true,
                                   "profile-bg-remove")
                  .clicked)
            photo->reset();
        }
        inner.add_space(16.0f);
        bool save = false;
        inner.horizontal([&](Ui &row) {
          save = buttons::text_button(row, tr("Сохранить", "Save"), true, "customize-save").clicked;
          cancelled =
              buttons::text_button(row, tr("Отмена", "Cancel"), true, "customization-cancel")
                  .clicked;
        });
        if (save && save_for(*this, ctx, target)) {
          applied = true;
          p.profile_customization_open = false;
        }
        if (p.customization_error) line(inner, *p.customization_error, error_red, 13.0f);
      });
  if (!open || cancelled) p.profile_customization_open = false;
  if (!p.profile_customization_open) {
    ca::finish(ctx, applied);
    finish_customization(applied);
  }
}

} // namespace app
