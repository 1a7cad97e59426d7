// "My profile", "Add account" and the customization window: their frames, the dimming layer, the
// profile editor's copy of the signed-in profile and the customization's snapshot and revert.
#include "screens/profile_windows.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "app/messenger_app.hpp"
#include "client_core/text.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"
#include "screens/birthday_picker.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/emoji_picker.hpp"
#include "screens/register_form.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/dropdown.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/form_fields.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/image_textures.hpp"
#include "ui/input_frame.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/profile_background.hpp"
#include "ui/theme.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"

namespace screens::profile_windows {

namespace fs = std::filesystem;
using ui::toolkit::Color32;
using ui::toolkit::Vec2;

ProfileEditor editor_from(const client_core::models::UserProfile &profile) {
  ProfileEditor e;
  e.first_name = profile.first_name;
  e.last_name = profile.last_name;
  e.username = profile.username;
  e.about = profile.about;
  const name_effect_ui::UsernamePaint paint =
      name_effect_ui::username_paint_from_value(profile.username_color);
  e.username_start_color = paint.start;
  if (paint.end) e.username_end_color = *paint.end;
  e.username_gradient = paint.end.has_value();
  e.username_effect = paint.effect;
  const auto bg = ui::profile_background::profile_background_from_value(profile.profile_background);
  e.profile_background_mode = bg.mode;
  e.profile_background_shape = bg.shape;
  e.profile_background_colors = bg.colors;
  e.profile_background_photo = profile.profile_background_photo;
  return e;
}

std::string ProfileEditor::username_color_value() const {
  return shared::name_effects::attach(
      name_effect_ui::username_color_value(
          username_start_color,
          username_gradient ? std::optional<Color32>(username_end_color) : std::nullopt),
      username_effect);
}

std::string ProfileEditor::profile_background_value() const {
  return ui::profile_background::profile_background_value(
      profile_background_mode, profile_background_shape, profile_background_colors);
}

namespace {

bool blank(const std::optional<std::string> &path) {
  return !path || common::utf8::is_blank(*path);
}

fs::path resolved(const std::string &path) {
  return screens::avatars::resolve_avatar_path(common::utf8::trim(path));
}

} // namespace

bool is_abandoned_draft_photo(const std::optional<std::string> &photo,
                              const std::optional<std::string> &kept) {
  if (blank(photo)) return false;
  const fs::path path = resolved(*photo);
  const std::string name = path.filename().string();
  if (!common::utf8::valid(name) || !name.starts_with("draft_bg_")) return false;
  std::error_code ec;
  // The name itself, never what a link points at.
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return false;
  const fs::path folder = fs::canonical(ui::backgrounds::background_directory(), ec);
  if (ec) return false;
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec || parent != folder) return false;
  if (!blank(kept)) {
    const fs::path keep = fs::weakly_canonical(resolved(*kept), ec);
    if (!ec && keep == parent / name) return false;
  }
  return true;
}

AppearanceSnapshot AppearanceSnapshot::capture(const State &state) {
  const ProfileEditor &e = state.profile_editor;
  AppearanceSnapshot snap;
  snap.target = state.customization_target;
  snap.username_start_color = e.username_start_color;
  snap.username_end_color = e.username_end_color;
  snap.username_gradient = e.username_gradient;
  const chat_appearance::Slot *slot =
      snap.target.kind == AppearanceTarget::NewChat ? &state.chat_looks.new_chat
      : snap.target.kind == AppearanceTarget::Chat  ? &state.chat_looks.chat
                                                    : nullptr;
  if (slot != nullptr) {
    snap.background = slot->background;
    snap.profile_background_photo = slot->profile_background_photo;
    snap.effect = slot->effect;
  } else {
    snap.background = e.profile_background();
    snap.profile_background_photo = e.profile_background_photo;
    snap.effect = e.username_effect;
  }
  return snap;
}

void AppearanceSnapshot::restore(State &state) const {
  // The chat slot was handed to another chat meanwhile: this chat's values are not its own.
  if (target.kind == AppearanceTarget::Chat && state.chat_looks.chat_id != target.chat_id) return;
  chat_appearance::Slot *slot = chat_appearance::slot(state.chat_looks, target);
  ProfileEditor &e = state.profile_editor;
  std::optional<std::string> &photo =
      slot != nullptr ? slot->profile_background_photo : e.profile_background_photo;
  // A photo picked during the abandoned edit.
  if (is_abandoned_draft_photo(photo, profile_background_photo))
    attachment_files::delete_replaced_local_media(photo, profile_background_photo.value_or(""));
  photo = profile_background_photo;
  if (slot != nullptr) {
    slot->background = background;
    slot->effect = effect;
    return;
  }
  e.profile_background_mode = background.mode;
  e.profile_background_shape = background.shape;
  e.profile_background_colors = background.colors;
  e.username_start_color = username_start_color;
  e.username_end_color = username_end_color;
  e.username_gradient = username_gradient;
  e.username_effect = effect;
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

void apply_preset(ProfileEditor &editor, const UsernamePreset &preset) {
  editor.username_start_color = preset.start;
  editor.username_gradient = preset.end.has_value();
  if (preset.end) editor.username_end_color = *preset.end;
}

std::vector<ChannelChoice>
personal_channel_choices(std::span<const client_core::models::Chat> chats) {
  std::vector<ChannelChoice> choices;
  for (const client_core::models::Chat &chat : chats) {
    if (chat.kind != client_core::models::ChatKind::channel) continue;
    const std::string_view slug =
        chat.public_link_slug ? std::string_view(*chat.public_link_slug) : std::string_view();
    const std::string_view bare = slug.substr(std::min(slug.find_first_not_of('@'), slug.size()));
    if (chat.public_link_slug && !bare.empty()) {
      choices.push_back({"@" + std::string(bare), chat.title + " (@" + std::string(bare) + ")"});
    } else {
      choices.push_back({chat.remote_id.value_or(chat.title), chat.title});
    }
  }
  return choices;
}

void reconcile_personal_channel(std::string &key, std::span<const ChannelChoice> choices) {
  if (choices.empty()) {
    key.clear();
    return;
  }
  if (std::ranges::find(choices, key, &ChannelChoice::key) == choices.end())
    key = choices.front().key;
}

AboutLayout about_layout(std::string_view about) {
  const std::size_t n = common::utf8::char_count(about);
  if (about.find('\n') == std::string_view::npos && n <= 72) return {};
  const int rows = std::clamp(static_cast<int>((n + 63) / 64), 2, 5);
  return {true, rows, 20.0f * static_cast<float>(rows) + 10.0f};
}

bool cut_about(std::string &about) {
  if (common::utf8::char_count(about) <= about_limit) return false;
  client_core::text::graphemes::truncate(about, about_limit);
  return true;
}

std::string about_counter(std::string_view about) {
  return std::to_string(common::utf8::char_count(about)) + " / " + std::to_string(about_limit);
}

std::size_t banner_chars(float available_width, float font_size) {
  const float fits =
      std::floor(std::max(available_width, 0.0f) / std::max(0.55f * font_size, 1.0f));
  return std::max<std::size_t>(8, static_cast<std::size_t>(std::min(fits, 1.0e6f)));
}

std::optional<std::string> wallpaper_caption(std::string_view setting, bool english) {
  const std::string_view t = common::utf8::trim(setting);
  if (t.empty()) return std::nullopt;
  if (t.starts_with("builtin:"))
    return std::string(english ? "Built-in wallpaper" : "Встроенный фон");
  const std::string name = fs::path(std::string(t)).filename().string();
  return name.empty() ? std::string(t) : name;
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

void line(Ui &ui, std::string_view text, Color32 colour, float size) {
  const Rect r = ui.allocate_space({ui.available_size().x, size + 8.0f});
  ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text,
                    FontId{size, FontFamily::proportional()}, colour);
}

std::optional<screens::avatars::SizedTexture>
photo_texture(MessengerApp &app, Ui &ui, const std::optional<std::string> &photo) {
  if (!photo || common::utf8::is_blank(*photo)) return std::nullopt;
  return ui::image_textures::background_texture_from_cache(app.avatar_cache, ui.ctx(),
                                                           common::utf8::trimmed(*photo));
}

constexpr Color32 caption_grey = Color32::from_rgb(0x6C, 0x77, 0x84);
constexpr Color32 value_dark = Color32::from_rgb(0x10, 0x16, 0x1F);

void probe_of(Ui &ui, std::string_view id, const ui::toolkit::Response &response) {
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), std::string(id), response);
}

// A caption at the row's left edge, vertically centred in `height`.
void caption(Ui &ui, std::string_view text, float size, Color32 colour, float height) {
  const Rect r = ui.allocate_space({ui.available_size().x, height});
  ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text,
                    FontId{size, FontFamily::proportional()}, colour);
}

// A read-only row: the label grey at the left, the value dark at the right end.
void profile_row(Ui &ui, std::string_view label, std::string_view value) {
  const Rect r = ui.allocate_space({ui.available_size().x, 24.0f});
  ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, label,
                    FontId{12.5f, FontFamily::proportional()}, caption_grey);
  ui.painter().text({r.max.x, r.center().y}, {1.0f, 0.5f}, value,
                    FontId{13.5f, FontFamily::proportional()}, value_dark);
}

// One single-line field of the shared look, `width` wide with its frame.
ui::toolkit::Response profile_field(Ui &ui, std::string &text, std::string_view hint, Id id,
                                    float width) {
  ui::toolkit::PlainBuffer buffer(text);
  auto edit = ui::toolkit::TextEdit::single_line(buffer).id(id).hint_text(std::string(hint));
  edit.desired_width(std::max(width - 2.0f * screens::input_frame::kMarginX, 1.0f));
  const auto response = screens::input_frame::unified_text_edit(ui, edit);
  ui::grapheme_edit::normalize_cursor(ui.ctx(), response.id, text);
  return response;
}

// A labelled field: the label above a full-width field below 360 points, else label and a
// 230-point field at the right end on one row. `trailing` points of the field's room stay for a
// button the caller adds after it (`after`).
ui::toolkit::Response profile_edit_row(
    Ui &ui, std::string_view label, std::string &text, std::string_view hint,
    std::string_view id_text, float trailing = 0.0f,
    ui::toolkit::FunctionRef<void(Ui &, const ui::toolkit::Response &)> after =
        [](Ui &, const ui::toolkit::Response &) {}) {
  const Id id = Id::from_text(id_text);
  const float width = ui.available_size().x;
  ui::toolkit::Response field;
  if (pw::stacks_label(width)) {
    caption(ui, label, 12.5f, caption_grey, 20.0f);
    ui.horizontal([&](Ui &row) {
      field = profile_field(row, text, hint, id,
                            width - trailing - (trailing > 0 ? row.spacing().item_spacing.x : 0));
      after(row, field);
    });
  } else {
    ui.horizontal([&](Ui &row) {
      // A trailing button takes its room from the field, so every row ends at one edge.
      const float gap = row.spacing().item_spacing.x;
      const float field_width = pw::edit_row_field_width - (trailing > 0 ? trailing + gap : 0.0f);
      const float label_width = std::max(width - pw::edit_row_field_width - gap, 1.0f);
      const Rect r = row.allocate_space({label_width, 30.0f});
      row.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, label,
                         FontId{12.5f, FontFamily::proportional()}, caption_grey);
      field = profile_field(row, text, hint, id, field_width);
      after(row, field);
    });
  }
  probe_of(ui, id_text, field);
  return field;
}

// The about text, cut to 280, with its caption, field and counter.
ui::toolkit::Response profile_about_editor(MessengerApp &app, Ui &ui, std::string &about) {
  pw::cut_about(about);
  caption(ui, app.tr("О себе", "About"), 12.5f, caption_grey, 22.0f);
  const pw::AboutLayout layout = pw::about_layout(about);
  const Id id = Id::from_text("profile-about");
  ui::toolkit::Response field;
  ui.horizontal([&](Ui &row) {
    const float width =
        std::max(row.available_size().x - 44.0f - row.spacing().item_spacing.x, 1.0f);
    ui::toolkit::PlainBuffer buffer(about);
    auto edit = layout.multi_line ? ui::toolkit::TextEdit::multi_line(buffer)
                                  : ui::toolkit::TextEdit::single_line(buffer);
    edit.id(id)
        .hint_text(app.tr("Краткий рассказ о себе", "Short bio"))
        .char_limit(pw::about_limit)
        .desired_width(std::max(width - 2.0f * screens::input_frame::kMarginX, 1.0f))
        .min_height(std::max(layout.height - 2.0f * screens::input_frame::kMarginY, 1.0f));
    if (layout.multi_line) edit.desired_rows(layout.rows);
    field = screens::input_frame::unified_text_edit(row, edit);
    ui::grapheme_edit::normalize_cursor(row.ctx(), field.id, about);
    emoji_field_button(row, "profile-about-emoji", app.emoji_picker, app.english(),
                       app.client_preferences.preferences.emoji, field, about, pw::about_limit);
  });
  probe_of(ui, "profile-about", field);
  const Rect counter = ui.allocate_space({ui.available_size().x, 16.0f});
  ui.painter().text({counter.max.x, counter.center().y}, {1.0f, 0.5f}, pw::about_counter(about),
                    FontId{11.5f, FontFamily::proportional()}, caption_grey);
  return field;
}

// One centred banner line, cut to what fits, in the paint (an effect animates here).
void profile_banner_label(Ui &ui, std::string_view text, const FontId &font,
                          const name_effect_ui::UsernamePaint &paint) {
  const std::string cut =
      screens::chat_rows::trim_for_row(text, pw::banner_chars(ui.available_size().x, font.size));
  const Vec2 size = ui.ctx().fonts().layout_text(cut, font, paint.start)->size();
  const Rect r = ui.allocate_space(size);
  name_effect_ui::paint_name_on_surface(ui.painter(), cut, font, paint, std::nullopt, r.min.x,
                                        r.min.y);
}

std::string user_id_text(const UserProfile &profile) {
  return profile.public_user_id ? "USER_ID=" + std::to_string(*profile.public_user_id)
                                : std::string("USER_ID pending");
}

// The banner card: the stored background, the avatar, the name, the username and the id.
void profile_banner(MessengerApp &app, Ui &ui, const UserProfile &profile) {
  const Rect card = ui.allocate_space({ui.available_size().x, 164.0f});
  const auto radius = ui::toolkit::CornerRadius::same(std::uint8_t{18});
  ui::profile_background::paint_profile_background(
      ui.painter(), card,
      ui::profile_background::profile_background_from_value(profile.profile_background),
      photo_texture(app, ui, profile.profile_background_photo), radius);
  ui.painter().rect_stroke(card.shrunk(0.5f), radius,
                           {1.0f, Color32::from_rgba_unmultiplied(180, 190, 202, 78)},
                           ui::toolkit::StrokeKind::inside);
  const std::string name = profile.display_name();
  screens::avatars::paint_avatar_with_texture(
      ui.painter(), name,
      screens::avatars::avatar_texture_from_cache(app.avatar_cache, ui.ctx(), profile.avatar_path),
      false, {card.center().x, card.min.y + 49.0f}, 34.0f);
  const Rect column{{card.min.x + 18.0f, card.min.y + 86.0f},
                    {std::max(card.max.x - 18.0f, card.min.x + 19.0f), card.max.y - 16.0f}};
  Ui lines = ui.child_ui(column, ui::toolkit::Layout::top_down(ui::toolkit::Align::center),
                         Id::from_text("my-profile-banner"));
  lines.style_mut().spacing.item_spacing.y = 0.0f;
  name_effect_ui::UsernamePaint plain;
  plain.start = ui.visuals().text_color();
  profile_banner_label(lines, name, FontId{20.0f, FontFamily::proportional()}, plain);
  const std::string &typed = app.profile_windows.profile_editor.username;
  profile_banner_label(lines, common::utf8::is_blank(typed) ? profile.username_label() : typed,
                       FontId{13.25f, FontFamily::proportional()},
                       name_effect_ui::username_paint_from_value(profile.username_color));
  lines.add_space(4.0f);
  name_effect_ui::UsernamePaint weak;
  weak.start = ui.visuals().weak_text();
  profile_banner_label(lines, user_id_text(profile), FontId{12.5f, FontFamily::proportional()},
                       weak);
}

// The chat wallpaper preview: the chosen picture covering it, or the program's background.
void wallpaper_preview(MessengerApp &app, Ui &ui, double now) {
  const float width = ui.available_size().x;
  const Rect r = ui.allocate_space({width, std::clamp(width / 1.7777778f, 128.0f, 220.0f)});
  const auto radius = ui::toolkit::CornerRadius::same(std::uint8_t{12});
  if (app.chat_wallpaper_texture) {
    const auto &w = *app.chat_wallpaper_texture;
    ui::image_textures::paint_texture_cover_rounded(
        ui.painter(), {w.texture, static_cast<int>(w.size.x), static_cast<int>(w.size.y)}, r,
        radius, ui::toolkit::kWhite);
  } else {
    Ui under = ui.child_ui(r, ui::toolkit::Layout::top_down(), Id::from_text("wallpaper-preview"));
    under.set_clip_rect(r.intersected(ui.clip_rect()));
    paint_app_background(under, r, now);
  }
  if (ui.visuals().dark_mode)
    ui.painter().rect_filled(r, radius, Color32::from_rgba_premultiplied(4, 8, 13, 142));
  ui.painter().rect_stroke(r.shrunk(0.5f), radius,
                           {1.0f, Color32::from_rgba_premultiplied(118, 118, 118, 118)},
                           ui::toolkit::StrokeKind::inside);
}

void separated(Ui &ui) {
  ui.add_space(8.0f);
  ui.separator();
}

// "My profile"'s body; true when "Profile QR" was pressed.
bool profile_window_contents(MessengerApp &app, Ui &ui, double now) {
  const UserProfile &profile = *app.active_profile;
  pw::ProfileEditor &e = app.profile_windows.profile_editor;
  bool profile_qr = false;
  ui.add_space(8.0f);
  profile_banner(app, ui, profile);
  ui.add_space(14.0f);
  if (app.game_activity.local_card(ui, app.english(), false)) ui.add_space(8.0f);
  app.linked_accounts_ui(ui, true);
  ui.add_space(8.0f);

  profile_edit_row(ui, app.tr("Имя", "First name"), e.first_name, app.tr("Анна", "Ann"),
                   "profile-first-name");
  profile_edit_row(ui, app.tr("Фамилия", "Last name"), e.last_name, app.tr("Иванова", "Smith"),
                   "profile-last-name");
  profile_edit_row(ui, "Username", e.username, "@username", "profile-username", 44.0f,
                   [&](Ui &row, const ui::toolkit::Response &field) {
                     emoji_field_button(row, "profile-username-emoji", app.emoji_picker,
                                        app.english(), app.client_preferences.preferences.emoji,
                                        field, e.username, std::nullopt);
                   });
  profile_edit_row(ui, "Email", app.profile_email, "name@example.com", "profile-email");
  profile_edit_row(ui, app.tr("Телефон", "Phone"), app.profile_phone, "+7 000 000 00 00",
                   "profile-phone");
  ui.add_space(8.0f);
  profile_about_editor(app, ui, e.about);
  separated(ui);

  caption(ui, app.tr("Аватар профиля", "Profile avatar"), 12.5f, caption_grey, 22.0f);
  ui.horizontal([&](Ui &row) {
    if (buttons::text_button(row, app.tr("Выбрать файл", "Choose file"), true, "profile-avatar")
            .clicked)
      app.pick_and_attach_profile_avatar();
    if (profile.avatar_path && !common::utf8::is_blank(*profile.avatar_path)) {
      const std::string label =
          screens::avatars::avatar_display_label(*profile.avatar_path, !app.english());
      row.colored_label(caption_grey, label).on_hover_text(*profile.avatar_path);
    }
  });
  separated(ui);

  caption(ui, app.tr("Фон в чатах", "Chat wallpaper"), 12.5f, caption_grey, 22.0f);
  wallpaper_preview(app, ui, now);
  ui.add_space(6.0f);
  if (buttons::text_button(ui, app.tr("Выбрать фон чата", "Choose chat wallpaper"), true,
                           "chat-wallpaper")
          .clicked)
    app.open_wallpaper_gallery(ui.ctx());
  if (const auto shown = pw::wallpaper_caption(app.chat_wallpaper.value_or(""), app.english()))
    ui.colored_label(caption_grey, *shown).on_hover_text(*app.chat_wallpaper);
  separated(ui);

  const std::vector<pw::ChannelChoice> choices = pw::personal_channel_choices(app.chats);
  ui.horizontal([&](Ui &row) {
    const float button = buttons::text_button_width(app.tr("Создать", "Create"));
    const Rect r = row.allocate_space(
        {std::max(row.available_size().x - button - row.spacing().item_spacing.x, 1.0f), 34.0f});
    row.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f},
                       app.tr("Личный канал", "Personal channel"),
                       FontId{12.5f, FontFamily::proportional()}, caption_grey);
    if (buttons::text_button(row, app.tr("Создать", "Create"), true, "profile-channel-create")
            .clicked) {
      app.new_chat.link_suffix = app.new_chat_link_suffix();
      app.new_chat.link_edited = false;
      app.refresh_new_chat_public_link();
      app.new_chat.kind = client_core::models::ChatKind::channel;
      app.surfaces.new_chat_form = true;
    }
  });
  pw::reconcile_personal_channel(app.profile_personal_channel, choices);
  if (choices.empty()) {
    caption(ui, app.tr("У вас пока нет каналов", "You do not have any channels yet"), 12.5f,
            caption_grey, 22.0f);
  } else {
    std::vector<std::pair<std::string, std::string>> options;
    std::string current = app.tr("Выберите канал", "Select a channel");
    for (const pw::ChannelChoice &c : choices) {
      options.emplace_back(c.key, c.label);
      if (c.key == app.profile_personal_channel) current = c.label;
    }
    const auto response = ui::dropdown::animated_dropdown(ui, "profile-personal-channel",
                                                          app.profile_personal_channel, current,
                                                          options, ui.available_size().x);
    probe_of(ui, "profile-personal-channel", response);
  }
  ui.add_space(10.0f);
  ui.horizontal([&](Ui &row) {
    if (buttons::text_button(row, app.tr("Оформление профиля", "Profile customization"), true,
                             "profile-customize")
            .clicked) {
      app.profile_windows.customization_target = pw::AppearanceTarget::Profile;
      app.profile_windows.profile_customization_open = true;
    }
    profile_qr =
        buttons::text_button(row, app.tr("QR профиля", "Profile QR"), true, "profile-qr").clicked;
  });
  birthday_picker::birthday_field(ui, app.profile_birthday, app.english());
  separated(ui);

  profile_row(ui, "User ID", user_id_text(profile));
  profile_row(ui, app.tr("Почта на сервере", "Server email"), profile.email);
  profile_row(ui, app.tr("Телефон на сервере", "Server phone"),
              profile.phone && !common::utf8::is_blank(*profile.phone)
                  ? *profile.phone
                  : app.tr("не указан", "not provided"));
  ui.add_space(8.0f);
  ui.horizontal([&](Ui &row) {
    const bool free = !app.security_job.running();
    if (buttons::text_button(row, app.tr("Сохранить", "Save"), free, "profile-save").clicked &&
        free) {
      // A hand-over to the passkey worker takes the slot; anything else false is a failure.
      if (!app.try_save_profile_edits(true) && !app.security_job.running())
        app.show_toast(app.status, now);
    }
    if (buttons::text_button(row, app.tr("Выйти", "Sign out"), true, "profile-logout").clicked)
      app.logout();
  });
  return profile_qr;
}

const client_core::models::Chat *loaded_chat(const MessengerApp &app,
                                             std::optional<int64_t> chat_id) {
  if (!chat_id) return nullptr;
  const auto found = std::ranges::find(app.chats, *chat_id, &client_core::models::Chat::id);
  return found == app.chats.end() ? nullptr : &*found;
}

// Save by target: the own profile through the store; a new chat's values stay in its slot for
// the new-chat form to use; a chat's background through the chat's settings.
bool save_for(MessengerApp &app, pw::AppearanceTarget target) {
  pw::State &p = app.profile_windows;
  switch (target.kind) {
  case pw::AppearanceTarget::Profile:
    if (app.save_profile_appearance()) return true;
    p.customization_error = app.status;
    return false;
  case pw::AppearanceTarget::NewChat:
    return true;
  case pw::AppearanceTarget::Chat:
    break;
  }
  const std::optional<int64_t> chat_id = ca::state(app).chat_id;
  if (loaded_chat(app, chat_id) == nullptr) {
    p.customization_error = app.tr("Сначала выберите чат", "Choose a chat first");
    return false;
  }
  if (ca::save_chat_background(app, *chat_id)) return true;
  p.customization_error = app.status;
  return false;
}

// A section card of the customization window.
ui::toolkit::Frame section_card() {
  ui::toolkit::Frame card;
  card.inner_margin = {12.0f, 12.0f, 10.0f, 10.0f};
  card.fill = Color32::from_rgba_premultiplied(250, 252, 255, 116);
  card.stroke = {1.0f, Color32::from_rgba_premultiplied(118, 118, 118, 118)};
  card.corner_radius = ui::toolkit::CornerRadius::same(std::uint8_t{12});
  return card;
}

void section_heading(Ui &ui, std::string_view text) {
  const auto galley = ui.ctx().fonts().layout_text(
      text, FontId{13.0f, FontFamily::named(ui::emoji_fonts::kSansBold)}, value_dark);
  const Rect r = ui.allocate_space({ui.available_size().x, galley->size().y});
  ui.painter().galley(r.min, galley, value_dark);
}

// A colour chip in its white frame.
void framed_chip(Ui &ui, std::string_view label, Color32 &colour) {
  ui::toolkit::Frame chip;
  chip.inner_margin = {9.0f, 9.0f, 7.0f, 7.0f};
  chip.corner_radius = ui::toolkit::CornerRadius::same(std::uint8_t{8});
  chip.fill = ui::toolkit::kWhite;
  chip.show(ui, [&](Ui &inside) { username_color_chip(inside, label, colour); });
}

void username_color_card(MessengerApp &app, Ui &ui) {
  pw::ProfileEditor &e = app.profile_windows.profile_editor;
  section_card().show(ui, [&](Ui &card) {
    section_heading(card, app.tr("Цвет username", "Username color"));
    card.add_space(8.0f);
    card.horizontal([&](Ui &row) {
      for (std::size_t i = 0; i < std::size(pw::username_presets); ++i) {
        const pw::UsernamePreset &preset = pw::username_presets[i];
        const std::string label = app.tr(preset.russian, preset.english);
        const auto response =
            preset.end ? pills::gradient_preset_button(row, label, preset.start, *preset.end)
                       : pills::preset_button(row, label, preset.start);
        probe_of(row, "username-preset#" + std::to_string(i), response);
        if (response.clicked) pw::apply_preset(e, preset);
      }
    });
    card.add_space(8.0f);
    probe_of(
        card, "username-gradient",
        toggle_rows::glass_checkbox(card, e.username_gradient, app.tr("Градиент", "Gradient")));
    card.horizontal([&](Ui &row) {
      framed_chip(row, app.tr("Начало", "Start"), e.username_start_color);
      if (e.username_gradient) framed_chip(row, app.tr("Конец", "End"), e.username_end_color);
    });
    name_effect_ui::UsernamePaint paint;
    paint.start = e.username_start_color;
    if (e.username_gradient) paint.end = e.username_end_color;
    username_color_preview(card, app.customization_preview_name(), paint);
  });
  ui.add_space(10.0f);
}

void customization_contents(MessengerApp &app, Ui &ui, pw::AppearanceTarget target) {
  pw::State &p = app.profile_windows;
  const bool own = target.kind == pw::AppearanceTarget::Profile;
  ca::Slot *slot = ca::slot(p.chat_looks, target);
  pw::ProfileEditor &e = p.profile_editor;
  if (own) username_color_card(app, ui);
  app.name_effect_editor(ui);
  ui.add_space(10.0f);
  section_card().show(ui, [&](Ui &card) {
    section_heading(card, own ? app.tr("Фон профиля", "Profile background")
                              : app.tr("Фон чата", "Chat background"));
    card.add_space(8.0f);
    if (own)
      ui::profile_background::profile_background_controls(
          card, e.profile_background_mode, e.profile_background_shape, e.profile_background_colors,
          app.english());
    else
      ui::profile_background::profile_background_controls(card, slot->background.mode,
                                                          slot->background.shape,
                                                          slot->background.colors, app.english());
  });
  ui.add_space(10.0f);
  std::optional<std::string> &photo =
      own ? e.profile_background_photo : slot->profile_background_photo;
  section_card().show(ui, [&](Ui &card) {
    const std::string value = own ? e.profile_background_value() : slot->value();
    const float width = card.available_size().x;
    const float height = own ? std::clamp(width * 360.0f / 1200.0f, 128.0f, 170.0f)
                         : target.kind == pw::AppearanceTarget::NewChat
                             ? std::clamp(width * 320.0f / 1040.0f, 166.0f, 230.0f)
                             : std::clamp(width * 320.0f / 1040.0f, 138.0f, 190.0f);
    const Rect r = card.allocate_space({width, height});
    ui::profile_background::paint_profile_background(
        card.painter(), r, ui::profile_background::profile_background_from_value(value),
        photo_texture(app, card, photo),
        ui::toolkit::CornerRadius::same(static_cast<std::uint8_t>(own ? 18 : 8)));
    card.add_space(8.0f);
    card.horizontal([&](Ui &row) {
      if (buttons::text_button(row, app.tr("Фото", "Photo"), true, "profile-bg-photo").clicked) {
        if (own)
          app.pick_profile_background_photo();
        else if (target.kind == pw::AppearanceTarget::NewChat)
          app.pick_new_chat_background_photo();
        else
          app.pick_chat_background_photo(target.chat_id);
      }
      if (buttons::text_button(row, app.tr("Удалить фото", "Remove photo"), true,
                               "profile-bg-remove")
              .clicked)
        photo.reset();
    });
    if (photo && !common::utf8::is_blank(*photo)) {
      const std::string name = std::filesystem::path(*photo).filename().string();
      line(card, name.empty() ? *photo : name, caption_grey, 12.0f);
    }
  });
  ui.add_space(10.0f);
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

void MessengerApp::profile_window(Ui &ui, double now) {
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
            .show(inner, [&](Ui &outer) {
              const float width = std::min(outer.available_size().x, 520.0f);
              Ui body = outer.child_ui(
                  Rect::from_min_size(outer.cursor().min, {width, outer.available_size().y}),
                  ui::toolkit::Layout::top_down(), Id::from_text("my-profile-column"));
              if (!active_profile) {
                caption(body, tr("Профиль не загружен", "Profile is not loaded"), 13.0f,
                        caption_grey, 24.0f);
              } else {
                profile_qr = profile_window_contents(*this, body, now);
              }
              outer.allocate_space({width, body.min_rect().height()});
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

void MessengerApp::finish_customization(bool applied) {
  if (!profile_windows.appearance_snapshot) return;
  pw::AppearanceSnapshot snapshot = std::move(*profile_windows.appearance_snapshot);
  profile_windows.appearance_snapshot.reset();
  if (!applied) snapshot.restore(profile_windows);
}

void MessengerApp::profile_customization_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  pw::State &p = profile_windows;
  if (!p.profile_customization_open) {
    // A window closed by other code, or a snapshot left over, is reverted too.
    finish_customization(false);
    return;
  }
  if (!p.appearance_snapshot) {
    p.customization_error.reset();
    p.appearance_snapshot = pw::AppearanceSnapshot::capture(p);
  }
  // The target the window opened on, even if the target changed meanwhile.
  const pw::AppearanceTarget target = p.appearance_snapshot->target;
  p.customization_target = target;
  const std::string title = target.kind == pw::AppearanceTarget::Profile
                                ? tr("Оформление профиля", "Profile customization")
                            : target.kind == pw::AppearanceTarget::NewChat
                                ? tr("Оформление чата", "Chat profile customization")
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
        ui::toolkit::ScrollArea::vertical()
            .id_salt("profile-customization-body")
            .max_height(std::max(inner.available_size().y - 64.0f, 40.0f))
            .auto_shrink(false)
            .show(inner, [&](Ui &body) { customization_contents(*this, body, target); });
        inner.add_space(8.0f);
        bool save = false;
        inner.horizontal([&](Ui &row) {
          save = buttons::text_button(row, tr("Сохранить", "Save"), true, "customization-done")
                     .clicked;
          cancelled =
              buttons::text_button(row, tr("Отмена", "Cancel"), true, "customization-cancel")
                  .clicked;
        });
        if (save && save_for(*this, target)) {
          applied = true;
          p.profile_customization_open = false;
        }
        if (p.customization_error) line(inner, *p.customization_error, error_red, 13.0f);
      });
  if (!open || cancelled) p.profile_customization_open = false;
  if (!p.profile_customization_open) finish_customization(applied);
}

} // namespace app
