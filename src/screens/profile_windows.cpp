// "My profile", "Add account" and the customization window: their frames, the dimming layer, the
// profile editor's copy of the signed-in profile and the customization's snapshot and revert.
#include "screens/profile_windows.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/register_form.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"
#include "ui/image_textures.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/profile_background.hpp"
#include "ui/theme.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/containers.hpp"

namespace screens::profile_windows {

namespace fs = std::filesystem;
using ui::toolkit::Color32;
using ui::toolkit::Vec2;

// Builds the editor's fields by decoding the stored colour and background strings into separate
// values, the reverse of username_color_value and profile_background_value. The username is copied
// as stored; sync_profile_editor replaces it afterwards with a form that has no leading "@".
ProfileEditor editor_from(const client_core::models::UserProfile &profile) {
  ProfileEditor e;
  e.first_name = profile.first_name;
  e.last_name = profile.last_name;
  e.username = profile.username;
  e.about = profile.about;
  const name_effect_ui::UsernamePaint paint =
      name_effect_ui::username_paint_from_value(profile.username_color);
  e.username_start_color = paint.start;
  // With no end colour stored, the field keeps the default ProfileEditor gives it, so the gradient
  // flag below, not this field, tells whether a gradient is in use.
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

// Packs start colour, optional end colour and effect into the one string the profile stores. The
// end colour goes in only while the gradient is on, so one left over in the editor from an earlier
// gradient is not saved.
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

// A path that is absent and one made of whitespace both count as no photo.
bool blank(const std::optional<std::string> &path) {
  return !path || common::utf8::is_blank(*path);
}

// Trims first, so a path stored with stray spaces resolves to the same file as the trimmed one.
fs::path resolved(const std::string &path) {
  return screens::avatars::resolve_avatar_path(common::utf8::trim(path));
}

} // namespace

// Decides whether a photo may be deleted when an edit is dropped, so every doubt about the photo
// itself ends in false. It must be a regular file, named with the draft_bg_ prefix, lying directly
// in the background folder, and not the photo being kept. For example, draft_bg_7.png in that
// folder passes when the kept photo is another file or none, while the same name in a subfolder or
// elsewhere on the disk fails.
bool is_abandoned_draft_photo(const std::optional<std::string> &photo,
                              const std::optional<std::string> &kept) {
  if (blank(photo)) return false;
  const fs::path path = resolved(*photo);
  const std::string name = path.filename().string();
  if (!common::utf8::valid(name) || !name.starts_with("draft_bg_")) return false;
  std::error_code ec;
  // The name itself, never what a link points at.
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return false;
  // Both folders are made canonical before they are compared, so links and ".." parts in either
  // spelling cannot make one folder look like two, or a foreign folder look like this one. A
  // folder that does not exist sets the error code and ends in false.
  const fs::path folder = fs::canonical(ui::backgrounds::background_directory(), ec);
  if (ec) return false;
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec || parent != folder) return false;
  if (!blank(kept)) {
    // The weak form accepts a kept path whose file is gone, where canonical would report an error.
    // The kept photo is compared as a resolved path, so another spelling of the same file is still
    // recognised and spared.
    const fs::path keep = fs::weakly_canonical(resolved(*kept), ec);
    if (!ec && keep == parent / name) return false;
  }
  return true;
}

// Copies the values the customization window can change, taken from where its target keeps them: a
// chat slot for the two chat targets, the profile editor for the own profile. It has to run before
// the window's controls, because they write straight into those places and the old values would be
// lost.
AppearanceSnapshot AppearanceSnapshot::capture(const State &state) {
  const ProfileEditor &e = state.profile_editor;
  AppearanceSnapshot snap;
  snap.target = state.customization_target;
  // The name colours are taken for each target, but restore writes them back only for the own
  // profile; a chat slot has no use for them.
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

// Writes the captured values back over the live ones, into the slot or the editor that capture
// read them from. Nothing else undoes an edit, since the controls change the live values directly.
void AppearanceSnapshot::restore(State &state) const {
  // The chat slot was handed to another chat meanwhile: this chat's values are not its own.
  if (target.kind == AppearanceTarget::Chat && state.chat_looks.chat_id != target.chat_id) return;
  chat_appearance::Slot *slot = chat_appearance::slot(state.chat_looks, target);
  ProfileEditor &e = state.profile_editor;
  // A reference to the live field, so it still holds the edited photo for the draft check and is
  // overwritten just after. Assigning the old path first would lose the name of the draft file.
  std::optional<std::string> &photo =
      slot != nullptr ? slot->profile_background_photo : e.profile_background_photo;
  // A photo picked during the abandoned edit.
  if (is_abandoned_draft_photo(photo, profile_background_photo))
    attachment_files::delete_replaced_local_media(photo, profile_background_photo.value_or(""));
  photo = profile_background_photo;
  if (slot != nullptr) {
    // For a chat target the work ends here, leaving the profile editor's colours and background
    // untouched.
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

// Derives the window's limits from the screen size. A 1280 by 800 screen gives a maximum of 1216
// by 704, a default of 520 by 520 and a minimum of 180 by 100. On 300 by 200 the maximum is 236 by
// 104, so the default of 220 by 120 is cut to 220 by 104.
WindowBounds profile_window_bounds(Vec2 available) {
  WindowBounds b;
  // The floor of 1 matters on tiny screens: std::clamp below needs its upper bound to be no less
  // than its lower one, and a width of 60 would otherwise give -4.
  b.max_size = {std::max(1.0f, available.x - 64.0f), std::max(1.0f, available.y - 96.0f)};
  b.default_size = {std::min(available.x - 80.0f, 520.0f), std::min(available.y - 80.0f, 520.0f)};
  b.default_size = {std::clamp(b.default_size.x, 1.0f, b.max_size.x),
                    std::clamp(b.default_size.y, 1.0f, b.max_size.y)};
  // The minimum is capped by the maximum, so the two cannot cross on a small screen.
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

// Takes a row of the full remaining width, 8 points taller than the text, and paints the text
// left-aligned and vertically centred in it. Size 13 gives a row 21 high.
void line(Ui &ui, std::string_view text, Color32 colour, float size) {
  const Rect r = ui.allocate_space({ui.available_size().x, size + 8.0f});
  ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text,
                    FontId{size, FontFamily::proportional()}, colour);
}

// An absent or blank path gives no texture, and the background painters are then called without a
// photo.
std::optional<screens::avatars::SizedTexture>
photo_texture(MessengerApp &app, Ui &ui, const std::optional<std::string> &photo) {
  if (!photo || common::utf8::is_blank(*photo)) return std::nullopt;
  return ui::image_textures::background_texture_from_cache(app.avatar_cache, ui.ctx(),
                                                           common::utf8::trimmed(*photo));
}

// The profile's header card in its current (possibly previewed) appearance.
void profile_header(MessengerApp &app, Ui &ui) {
  // Reads the editor, not the active profile, so changes show here while they are still unsaved.
  const pw::ProfileEditor &e = app.profile_windows.profile_editor;
  const Rect card = ui.allocate_space({ui.available_size().x, 96.0f});
  ui::profile_background::paint_profile_background(
      ui.painter(), card, e.profile_background(),
      photo_texture(app, ui, e.profile_background_photo),
      ui::toolkit::CornerRadius::same(std::uint8_t{14}));
  // With both names empty this is a single space, which trims to nothing, and the username stands
  // in. With one name missing, the trim removes the leftover space.
  const std::string full = e.first_name + " " + e.last_name;
  std::string name(common::utf8::trim(full));
  if (name.empty()) name = e.username;
  screens::avatars::paint_avatar_with_texture(ui.painter(), name, std::nullopt, false,
                                              {card.min.x + 48.0f, card.center().y}, 30.0f);
  name_effect_ui::UsernamePaint paint;
  paint.start = e.username_start_color;
  // The end colour is left unset while the gradient is off, matching what username_color_value
  // would save, so the preview and the saved value agree.
  if (e.username_gradient) paint.end = e.username_end_color;
  paint.effect = e.username_effect;
  const FontId font{18.0f, FontFamily::proportional()};
  name_effect_ui::banner_caption(ui.painter(),
                                 {name_effect_ui::Align::start, name_effect_ui::Align::center},
                                 name, font, paint, card.min.x + 92.0f, card.center().y - 10.0f);
  // Puts exactly one "@" before the username however many were typed: "@@ann" shows as "@ann". For
  // an empty username or one of nothing but "@", the search returns npos; the min turns that into
  // the length, because substr throws when it starts past the end.
  std::string handle = "@";
  handle += std::string_view(e.username)
                .substr(std::min(e.username.find_first_not_of('@'), e.username.size()));
  ui.painter().text({card.min.x + 92.0f, card.center().y + 14.0f}, {0.0f, 0.5f}, handle,
                    FontId{13.0f, FontFamily::proportional()}, Color32::from_white_alpha(220));
}

// The name colour presets: one colour each, the gradient turned off.
void name_colour_row(Ui &ui, pw::ProfileEditor &e) {
  ui.horizontal([&](Ui &row) {
    for (std::size_t i = 0; i < std::size(pw::username_color_presets); ++i) {
      const Color32 colour = ui::theme::color_from_hex(pw::username_color_presets[i]);
      const Rect r = row.allocate_space({34.0f, 34.0f});
      // The index is part of the id, so each swatch keeps its own click state.
      const auto response = row.interact(r, row.id().with("customize-name-colour").with(i),
                                         ui::toolkit::Sense::click_only());
      row.painter().circle_filled(r.center(), 14.0f, colour);
      // The ring marks a swatch when the name has that one colour. With the gradient on no swatch
      // is marked, even if the start colour matches one.
      if (!e.username_gradient && e.username_start_color == colour)
        row.painter().circle_stroke(
            r.center(), 16.0f,
            {2.0f, row.visuals().dark_mode ? ui::toolkit::kWhite : Color32::from_rgb(16, 22, 31)});
      if (ui::probe::recording(row.ctx()))
        ui::probe::record(row.ctx(), "customize-name-colour#" + std::to_string(i), response);
      // Handled after painting, so the ring moves to the new swatch on the next frame. The end
      // colour and the effect stay as they were in the editor.
      if (response.clicked) {
        e.username_start_color = colour;
        e.username_gradient = false;
      }
      row.add_space(4.0f);
    }
  });
}

// A chat target's preview: its background across the window's width, the chat's avatar and its
// title with the slot's effect.
void chat_background_preview(MessengerApp &app, Ui &ui, pw::AppearanceTarget target,
                             const ca::Slot &slot, const std::string &title) {
  const bool fresh = target.kind == pw::AppearanceTarget::NewChat;
  const float width = ui.available_size().x;
  // The height follows the width at a ratio of 320 to 1040, within limits that are taller for a
  // new chat. A width of 430 gives about 132, raised to 138 for a chat and 166 for a new chat; a
  // width of 800 gives about 246, cut to 190 and 230.
  const float height =
      std::clamp(width * 320.0f / 1040.0f, fresh ? 166.0f : 138.0f, fresh ? 230.0f : 190.0f);
  const Rect card = ui.allocate_space({width, height});
  ui::profile_background::paint_profile_background(
      ui.painter(), card, slot.background, photo_texture(app, ui, slot.profile_background_photo),
      ui::toolkit::CornerRadius::same(std::uint8_t{8}));
  screens::avatars::paint_avatar_with_texture(ui.painter(), title, std::nullopt, false,
                                              {card.min.x + 48.0f, card.center().y}, 30.0f);
  name_effect_ui::title(ui.painter(), {name_effect_ui::Align::start, name_effect_ui::Align::center},
                        title, FontId{18.0f, FontFamily::proportional()}, ui::toolkit::kWhite,
                        card.min.x + 92.0f, card.center().y, slot.value());
}

// Returns null both for no id and for an id not in the loaded list, so callers need a single
// check. The pointer leads into app.chats and must not be kept past a change to that list.
const client_core::models::Chat *loaded_chat(const MessengerApp &app,
                                             std::optional<int64_t> chat_id) {
  if (!chat_id) return nullptr;
  const auto found = std::ranges::find(app.chats, *chat_id, &client_core::models::Chat::id);
  return found == app.chats.end() ? nullptr : &*found;
}

// A new chat has no row yet, so its title comes from the form being filled in. A blank title, or a
// chat that is not loaded, gets a general label so the preview is not left without a name.
std::string chat_preview_title(const MessengerApp &app, pw::AppearanceTarget target,
                               std::optional<int64_t> chat_id) {
  if (target.kind == pw::AppearanceTarget::NewChat) {
    if (!common::utf8::is_blank(app.new_chat.title)) return app.new_chat.title;
    return app.tr("Новый чат", "New chat");
  }
  const auto *chat = loaded_chat(app, chat_id);
  return chat && !common::utf8::is_blank(chat->title) ? chat->title : app.tr("Чат", "Chat");
}

// Save by target: the own profile through the store; a new chat's values stay in its slot for
// the new-chat form to use; a chat's background through the chat's settings.
bool save_for(MessengerApp &app, pw::AppearanceTarget target) {
  pw::State &p = app.profile_windows;
  switch (target.kind) {
  case pw::AppearanceTarget::Profile:
    return app.save_profile_customization();
  case pw::AppearanceTarget::NewChat:
    return true;
  case pw::AppearanceTarget::Chat:
    break;
  }
  const std::optional<int64_t> chat_id = ca::state(app).chat_id;
  // Also guards the dereference of chat_id below, since loaded_chat returns null for an empty id.
  if (loaded_chat(app, chat_id) == nullptr) {
    p.customization_error = app.tr("Сначала выберите чат", "Choose a chat first");
    return false;
  }
  if (ca::save_chat_background(app, *chat_id)) return true;
  // The chat's save reports through the status text, so the reason is copied to where this window
  // displays it.
  p.customization_error = app.status;
  return false;
}

} // namespace

// sync_profile_editor is with the editor's save (src/screens/profile_editor.cpp).

void MessengerApp::profile_depth_layer(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  // Called on each run, also when the window is closed, so that the value can fall back gradually.
  // The layer therefore outlives the window for a moment and fades out; the check below ends the
  // work once the value is near zero.
  const float t = ctx.animate_bool(Id::from_text("my-profile-depth"), surfaces.profile_window);
  if (t <= 0.01f) return;
  const Rect screen = ctx.screen_rect();
  ui::toolkit::Area(Id::from_text("my-profile-depth-layer"))
      .order(ui::toolkit::Order::middle)
      .fixed_pos(screen.min)
      .interactable(false)
      .show(ctx, [&](Ui &area) {
        // The opacity peaks at 18 of 255, a faint tint: halfway through the animation it is 9.
        const int alpha = std::clamp(static_cast<int>(t * 18.0f), 0, 255);
        area.painter().rect_filled(
            screen, {},
            Color32::from_rgba_premultiplied(0x0A, 0x10, 0x18, static_cast<std::uint8_t>(alpha)));
        area.allocate_space(screen.size());
      });
}

void MessengerApp::profile_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  // Runs before the visibility check, so the editor follows sign-in and sign-out while this window
  // is closed. The customization window edits the same fields and can be open without this one.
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
                // Only the target and the flag are set here; the customization window takes its
                // snapshot when it next runs. If it is already open on a chat, the target in its
                // snapshot wins and this click does not switch it.
                profile_windows.customization_target = pw::AppearanceTarget::Profile;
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
  // Read once before the contents are drawn, so the whole form sees one value for the frame.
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
    // The password is wiped while the draft still owns its buffer. Once the draft is replaced, the
    // old characters could no longer be reached to overwrite them.
    client_core::crypto::wipe(child_account_draft.password);
    child_account_draft = {};
    child_account_error.reset();
  }
}

// Saves the appearance alone. It starts from the active profile and takes just the colour, the
// background and the photo from the editor, so a name or other text typed there but not yet saved
// stays out of the store. Failures go to customization_error, which the window shows, and leave
// both the editor and the active profile as they were.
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
  edited.username_color = e.username_color_value();
  edited.profile_background = e.profile_background_value();
  edited.profile_background_photo =
      e.profile_background_photo && !common::utf8::is_blank(*e.profile_background_photo)
          ? std::optional<std::string>(common::utf8::trimmed(*e.profile_background_photo))
          : std::nullopt;
  auto saved = core->update_profile(edited);
  if (!saved) {
    profile_windows.customization_error = saved.error().to_string();
    return false;
  }
  // The profile returned by the store becomes the active one. Its id matches the editor's source,
  // so sync_profile_editor does not refill the editor and unsaved text in the other fields
  // survives.
  active_profile = std::move(*saved);
  status = "Profile updated in SQLite.";
  return true;
}

// Ends an edit exactly once. The snapshot is the mark of an edit in progress: the first call takes
// it away and later calls return at once, which lets the window call this on every frame it is
// closed. When the values were applied, dropping the snapshot is all that is needed.
void MessengerApp::finish_customization(bool applied) {
  if (!profile_windows.appearance_snapshot) return;
  pw::AppearanceSnapshot snapshot = std::move(*profile_windows.appearance_snapshot);
  profile_windows.appearance_snapshot.reset();
  if (!applied) snapshot.restore(profile_windows);
}

// Runs one edit from snapshot to finish. The first open frame captures the old values, the
// controls then change the live ones so that previews follow at once, and closing either keeps
// them after a save or puts the snapshot back.
void MessengerApp::profile_customization_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  pw::State &p = profile_windows;
  if (!p.profile_customization_open) {
    // A window closed by other code, or a snapshot left over, is reverted too.
    finish_customization(false);
    return;
  }
  // No snapshot means this is the first frame of a new opening, so an error from the previous one
  // is cleared. Capturing here, ahead of the controls, is what makes the snapshot hold the values
  // from before the edit.
  if (!p.appearance_snapshot) {
    p.customization_error.reset();
    p.appearance_snapshot = pw::AppearanceSnapshot::capture(p);
  }
  // The target the window opened on, even if the target changed meanwhile.
  const pw::AppearanceTarget target = p.appearance_snapshot->target;
  // Other code may have set a new target while the window was open. Writing the old one back keeps
  // the shared target in step with the slot being edited and with the one a revert will write to.
  p.customization_target = target;
  const std::string title = target.kind == pw::AppearanceTarget::Profile
                                ? tr("Оформление профиля", "Profile customization")
                            : target.kind == pw::AppearanceTarget::NewChat
                                ? tr("Оформление чата", "Chat profile customization")
                                : tr("Фон чата", "Chat background");
  const pw::WindowBounds bounds = pw::customization_window_bounds(ctx.screen_rect().size());
  const bool english = language == client_core::localization::AppLanguage::English;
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
            .show(inner, [&](Ui &body) {
              // Null stands for the own profile, whose values live in the editor; the two chat
              // targets have a slot. The pointer below then lets one piece of code show and remove
              // the photo for either.
              ca::Slot *slot = ca::slot(p.chat_looks, target);
              pw::ProfileEditor &e = p.profile_editor;
              std::optional<std::string> *photo = &e.profile_background_photo;
              if (slot == nullptr) {
                profile_header(*this, body);
                body.add_space(12.0f);
                line(body, tr("Цвет имени", "Name colour"), body.visuals().weak_text(), 13.0f);
                name_colour_row(body, e);
                body.add_space(10.0f);
                line(body, tr("Фон профиля", "Profile background"), body.visuals().weak_text(),
                     13.0f);
                ui::profile_background::profile_background_controls(
                    body, e.profile_background_mode, e.profile_background_shape,
                    e.profile_background_colors, english);
              } else {
                photo = &slot->profile_background_photo;
                chat_background_preview(*this, body, target, *slot,
                                        chat_preview_title(*this, target, p.chat_looks.chat_id));
                body.add_space(12.0f);
                line(body, tr("Фон чата", "Chat background"), body.visuals().weak_text(), 13.0f);
                ui::profile_background::profile_background_controls(
                    body, slot->background.mode, slot->background.shape, slot->background.colors,
                    english);
              }
              if (*photo && !common::utf8::is_blank(**photo)) {
                body.add_space(8.0f);
                const std::string name = std::filesystem::path(**photo).filename().string();
                // A path that ends in a separator has no file name, so the whole path is shown
                // instead of an empty line.
                line(body, name.empty() ? **photo : name, Color32::from_rgb(0x6C, 0x77, 0x84),
                     12.0f);
                if (buttons::text_button(body, tr("Удалить фото", "Remove photo"), true,
                                         "profile-bg-remove")
                        .clicked)
                  photo->reset();
              }
              body.add_space(10.0f);
              name_effect_editor(body);
            });
        // Save and Cancel stay in view under the scrolled body.
        inner.add_space(8.0f);
        bool save = false;
        inner.horizontal([&](Ui &row) {
          save = buttons::text_button(row, tr("Сохранить", "Save"), true, "customize-save").clicked;
          cancelled =
              buttons::text_button(row, tr("Отмена", "Cancel"), true, "customization-cancel")
                  .clicked;
        });
        // A failed save changes neither flag, so the window stays open with the edits in place,
        // and the error line below appears in the same frame.
        if (save && save_for(*this, target)) {
          applied = true;
          p.profile_customization_open = false;
        }
        if (p.customization_error) line(inner, *p.customization_error, error_red, 13.0f);
      });
  if (!open || cancelled) p.profile_customization_open = false;
  // Finishing in the frame that closes the window passes on whether the save succeeded. If it were
  // left to the next frame, the branch at the top would find the snapshot and revert values that
  // had just been saved.
  if (!p.profile_customization_open) finish_customization(applied);
}

} // namespace app
